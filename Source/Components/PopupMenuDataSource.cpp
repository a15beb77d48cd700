/*
 * Shows a preset list in a submenu with a fixed number of rows that scrolls through the list by an
 * offset. Each row asks the source for its text and arrow state using its row index plus that
 * offset. The source keeps raw pointers to its live rows: a row unregisters itself when destroyed,
 * and the source's destructor nulls each row's back pointer. Hovering the end rows (hover timer)
 * or turning the wheel moves the offset, and each move refreshes every row.
 */
#include "PopupMenuDataSource.h"
#include "ImageSelector.h"
#include "Presets/PresetFormat.h"

template <typename PresetFormat>
PopupMenuDataSource<PresetFormat>::MenuItemComponent::MenuItemComponent (PopupMenuDataSource* sourceToUse, int rowIndex)
    : juce::PopupMenu::CustomComponent (false),   // chosen by mouseUp, so that an arrow row never is
      row (rowIndex),
      source (sourceToUse)
{
}

template <typename PresetFormat>
PopupMenuDataSource<PresetFormat>::MenuItemComponent::~MenuItemComponent()
{
    // Unregistering keeps the source from touching a deleted row; when the last row goes, the
    // hover timer stops.
    if (source != nullptr)
        source->rowGone (this);
}

template <typename PresetFormat>
void PopupMenuDataSource<PresetFormat>::MenuItemComponent::updateFromDataSource()
{
    if (source == nullptr)
        return;

    text = source->getText (row);
    setEnabled (source->getArrow (row) == Arrow::none);   // an arrow is no preset to choose
    repaint();
}

template <typename PresetFormat>
void PopupMenuDataSource<PresetFormat>::MenuItemComponent::getIdealSize (int& width, int& height)
{
    width = rowWidth;
    height = rowHeight;
}

template <typename PresetFormat>
void PopupMenuDataSource<PresetFormat>::MenuItemComponent::paint (juce::Graphics& g)
{
    const auto arrow = source != nullptr ? source->getArrow (row) : Arrow::none;
    // The source is only dereferenced here when arrow is up or down, which requires a non-null
    // source.
    const auto& picture = arrow == Arrow::up   ? source->scrollUpImage
                        : arrow == Arrow::down ? source->scrollDownImage
                                               : juce::Image();

    // An arrow row draws no text, only its picture centred at half its pixel size: a 40 x 20 image
    // is drawn at 20 x 10.
    getLookAndFeel().drawPopupMenuItem (g, getLocalBounds(), false, true, isItemHighlighted(), false, false,
                                        arrow == Arrow::none ? text : juce::String(), {}, nullptr, nullptr);

    if (picture.isValid())
    {
        const auto size = juce::Point<float> ((float) picture.getWidth(), (float) picture.getHeight()) * 0.5f;
        const auto area = juce::Rectangle<float> (size.x, size.y).withCentre (getLocalBounds().toFloat().getCentre());
        g.drawImage (picture, area, juce::RectanglePlacement::stretchToFit);
    }
}

template <typename PresetFormat>
void PopupMenuDataSource<PresetFormat>::MenuItemComponent::mouseUp (const juce::MouseEvent& e)
{
    const auto* item = getItem();

    if (isEnabled() && item != nullptr && item->isEnabled && getLocalBounds().contains (e.getPosition()))
        triggerMenuItem();
}

template <typename PresetFormat>
void PopupMenuDataSource<PresetFormat>::MenuItemComponent::mouseWheelMove (const juce::MouseEvent&,
                                                                           const juce::MouseWheelDetails& wheel)
{
    if (source != nullptr)
        source->wheelMoved (wheel);
}

//==============================================================================
template <typename PresetFormat>
PopupMenuDataSource<PresetFormat>::PopupMenuDataSource (const List& listToShow)
    : list (listToShow),
      scrollUpImage (ImageSelector::select (Images::Scroll_Up)),
      scrollDownImage (ImageSelector::select (Images::Scroll_Down))
{
}

template <typename PresetFormat>
PopupMenuDataSource<PresetFormat>::~PopupMenuDataSource()
{
    stopTimer (hoverTimer);
    stopTimer (wheelTimer);

    for (auto* row : items)
        row->source = nullptr;
}

template <typename PresetFormat>
void PopupMenuDataSource<PresetFormat>::addSubMenu (juce::PopupMenu& menu, juce::String name, int rows,
                                                    std::function<void (int row)> onRowChosen)
{
    juce::PopupMenu submenu;
    // Each submenu starts at the top of the list. It shows rows rows, but never more than the list
    // holds and never fewer than zero.
    offset = 0;
    numRows = juce::jmax (0, juce::jmin (rows, list.size()));

    for (int r = 0; r < numRows; ++r)
    {
        auto* row = new MenuItemComponent (this, r);
        items.addIfNotAlreadyThere (row);

        // The hover timer starts with the first row and keeps running while any row is registered.
        if (! isTimerRunning (hoverTimer))
            startTimer (hoverTimer, hoverIntervalMs);

        row->updateFromDataSource();

        juce::PopupMenu::Item item (row->text);
        item.customComponent = row;

        if (onRowChosen != nullptr)
            item.action = [onRowChosen, r] { onRowChosen (r); };

        submenu.addItem (std::move (item));
    }

    menu.addSubMenu (name, submenu, ! list.isEmpty());
}

template <typename PresetFormat>
void PopupMenuDataSource<PresetFormat>::adjustOffset (int delta)
{
    const int n = list.size();
    const int v = items.size();

    if (n == 0 || n < v || delta == 0)
        return;

    // The offset stays within 0..n - v. With 50 presets, 10 rows and offset 38, a delta of 5 gives
    // 40, and a delta of -45 gives 0.
    const int newOffset = delta < 0 ? juce::jmax (offset - std::abs (delta), 0) : juce::jmin (offset + delta, n - v);

    if (newOffset == offset)
        return;

    offset = newOffset;

    for (int i = items.size(); --i >= 0;)
        items.getUnchecked (i)->updateFromDataSource();
}

template <typename PresetFormat>
juce::String PopupMenuDataSource<PresetFormat>::getText (int row) const
{
    if (auto* preset = list[offset + row])
        return preset->getName();

    return {};
}

template <typename PresetFormat>
const PresetFormat* PopupMenuDataSource<PresetFormat>::getPreset (int row) const
{
    // Rows outside the submenu and arrow rows give no preset; otherwise row 3 at offset 10 is list
    // entry 13.
    if (! juce::isPositiveAndBelow (row, numRows) || getArrow (row) != Arrow::none)
        return nullptr;

    return list[offset + row];
}

template <typename PresetFormat>
typename PopupMenuDataSource<PresetFormat>::Arrow PopupMenuDataSource<PresetFormat>::getArrow (int row) const
{
    // With 8 rows over 20 presets at offset 12, row 0 is an up arrow and row 7 is none, since 12 +
    // 8 reaches 20. At offset 0, only row 7 is an arrow, pointing down.
    if (row == 0 && offset > 0)
        return Arrow::up;

    if (row == numRows - 1 && offset + numRows < list.size())
        return Arrow::down;

    return Arrow::none;
}

template <typename PresetFormat>
void PopupMenuDataSource<PresetFormat>::wheelMoved (const juce::MouseWheelDetails& wheel)
{
    if (wheel.deltaY == 0.0f)
        return;

    int step = 0;

    if (wheel.isSmooth)
    {
        float whole = 0.0f;
        // Smooth deltas are scaled by 20 and accumulated, and only whole steps move the list. For
        // example, deltaY 0.06 adds 1.2, scrolls up one row and keeps 0.2; the timer discards that
        // remainder if no further event comes in time.
        wheelRemainder = std::modf (wheelRemainder + wheel.deltaY * 20.0f, &whole);
        startTimer (wheelTimer, wheelRemainderMs);
        step = -(int) whole;
    }
    else
    {
        // A notched wheel moves at least one row, about 60 per unit of deltaY: deltaY -0.1 gives
        // +6, which scrolls down.
        const int size = juce::jmax (1, juce::roundToInt (std::abs (wheel.deltaY) * 60.0f));
        step = wheel.deltaY < 0.0f ? size : -size;
    }

    if (step > 0)
        step = juce::jmin (step, 2 * items.size() / 3);

    adjustOffset (step);
}

template <typename PresetFormat>
void PopupMenuDataSource<PresetFormat>::timerCallback (int timerId)
{
    if (timerId == wheelTimer)
    {
        wheelRemainder = 0.0f;
        stopTimer (wheelTimer);
        return;
    }

    // Hover scrolling needs at least three rows and moves one row per tick while the first or last
    // row is highlighted.
    if (timerId != hoverTimer || items.size() < 3)
        return;

    if (items.getFirst()->isItemHighlighted())
        adjustOffset (-1);
    else if (items.getLast()->isItemHighlighted())
        adjustOffset (1);
}

template <typename PresetFormat>
void PopupMenuDataSource<PresetFormat>::rowGone (MenuItemComponent* row)
{
    items.removeFirstMatchingValue (row);

    if (items.isEmpty())
        stopTimer (hoverTimer);
}

template class PopupMenuDataSource<PresetFormat>;
