/*
 * Builds a dialog panel from a title, an attributed message, owned extra components and a bottom
 * row of buttons, and lays them out by hand from the box's size whenever a part is added or the
 * box is resized. components with componentRows, and buttons with buttonActions, are parallel
 * arrays kept the same length by the add and delete calls; layout and clicks look them up by
 * index. showQuestion and showMessage build ready-made boxes on a DialogHost, and a click runs a
 * copy of the button's function, since that function may close the host and delete the box.
 */
#include "AlertBoxComponent.h"

AlertBoxComponent::AlertBoxComponent (const juce::String& title, const juce::String& message)
{
    titleLabel.setText (title, juce::dontSendNotification);
    titleLabel.setFont (getLookAndFeel().getAlertWindowTitleFont());
    titleLabel.setJustificationType (juce::Justification::centred);
    addChildComponent (titleLabel);
    // Added hidden and shown only for a non-empty title, because updateLayout reserves title space
    // and the wider margin only when the label is visible.
    titleLabel.setVisible (title.isNotEmpty());

    messageLabel.setText (message);
    addAndMakeVisible (messageLabel);
}

AlertBoxComponent::~AlertBoxComponent()
{
    delay.stopTimer();
}

namespace
{
    juce::Rectangle<int> questionBounds (const DialogHost& host)
    {
        const auto& owner = host.getOwner();
        // The owner's width less 37 and a third of its height plus 3, placed by host.centred: on a
        // 600 by 300 owner, a 563 by 103 box.
        return host.centred (owner.getWidth() - 37, owner.getHeight() / 3 + 3);
    }
}

void AlertBoxComponent::showQuestion (DialogHost& host, const juce::String& title, const juce::String& message,
                                      std::function<void()> onOk)
{
    auto box = std::make_unique<AlertBoxComponent> (title, message);
    box->addButton (juce::translate ("OK"),
                    [&host, onOk = std::move (onOk)]
                    {
                        auto ok = onOk;   // the box, and this function with it, goes first
                        host.close();

                        if (ok != nullptr)
                            ok();
                    });
    box->addButton (juce::translate ("Cancel"), host.closer());
    host.show (std::move (box), questionBounds (host));
}

void AlertBoxComponent::showMessage (DialogHost& host, const juce::String& title, const juce::String& message)
{
    auto box = std::make_unique<AlertBoxComponent> (title, message);
    box->addButton (juce::translate ("OK"), host.closer());
    host.show (std::move (box), questionBounds (host));
}

template <typename ComponentType>
ComponentType* AlertBoxComponent::addExtra (std::unique_ptr<ComponentType> component, Row row)
{
    auto* added = component.get();
    // The component and its row are appended together, so an index into components is also an
    // index into componentRows.
    components.add (component.release());
    componentRows.push_back (row);
    addAndMakeVisible (added);
    updateLayout();
    repaint();
    return added;
}

juce::TextButton* AlertBoxComponent::addButton (const juce::String& name, std::function<void()> onClick)
{
    auto* button = buttons.add (new juce::TextButton (name));
    buttonActions.push_back (std::move (onClick));
    // Buttons never take keyboard focus, so a text editor in the box keeps it when a button is
    // clicked.
    button->setWantsKeyboardFocus (false);
    button->setMouseClickGrabsKeyboardFocus (false);
    button->setToggleState (true, juce::dontSendNotification);
    button->addListener (this);
    addAndMakeVisible (button);
    updateLayout();
    repaint();
    return button;
}

void AlertBoxComponent::deleteAllButtons()
{
    buttons.clear();
    buttonActions.clear();
    updateLayout();
    repaint();
}

void AlertBoxComponent::deleteAllComponents()
{
    components.clear();
    componentRows.clear();
    // The buttons and their actions go as well, keeping the two arrays in step.
    buttons.clear();
    buttonActions.clear();
    updateLayout();
    repaint();
}

juce::TextEditor* AlertBoxComponent::addTextEditor (const juce::String& text, int maxLength)
{
    auto editor = std::make_unique<juce::TextEditor> (text);
    editor->setSelectAllWhenFocused (true);
    editor->setEscapeAndReturnKeysConsumed (true);
    editor->setColour (juce::TextEditor::outlineColourId, findColour (juce::ComboBox::outlineColourId));
    editor->setFont (getLookAndFeel().getAlertWindowFont());
    editor->setText (text, false);
    editor->setCaretPosition (0);

    if (maxLength > 0)
        editor->setInputRestrictions (maxLength);

    editor->addListener (this);
    auto* added = addExtra (std::move (editor));

    if (isShowing())
        added->grabKeyboardFocus();

    return added;
}

juce::ComboBox* AlertBoxComponent::addComboBox (const juce::String& name, const juce::StringArray& items,
                                                int selectedIndex)
{
    auto box = std::make_unique<juce::ComboBox> (name);
    // Item IDs start at 1, since ComboBox keeps 0 for no selection, so item i has ID i + 1; the
    // selection is set by index.
    box->addItemList (items, 1);
    box->setSelectedItemIndex (selectedIndex, juce::dontSendNotification);
    box->addListener (this);
    return addExtra (std::move (box));
}

juce::Label* AlertBoxComponent::addLabel (const juce::String& text, Row row)
{
    auto label = std::make_unique<juce::Label> (juce::String(), text);
    label->setFont (getLookAndFeel().getAlertWindowFont());
    return addExtra (std::move (label), row);
}

juce::ToggleButton* AlertBoxComponent::addToggleButton (const juce::String& text, bool state)
{
    auto toggle = std::make_unique<juce::ToggleButton> (text);
    toggle->setClickingTogglesState (true);
    toggle->setToggleState (state, juce::dontSendNotification);
    toggle->addListener (this);
    return addExtra (std::move (toggle));
}

juce::Component* AlertBoxComponent::addComponent (std::unique_ptr<juce::Component> component, Row row)
{
    return addExtra (std::move (component), row);
}

void AlertBoxComponent::setRow (juce::Component& component, Row row)
{
    if (const auto index = components.indexOf (&component); index >= 0)
        componentRows[(size_t) index] = row;
}

AlertBoxComponent::Row AlertBoxComponent::getRow (const juce::Component& component) const
{
    const auto index = components.indexOf (const_cast<juce::Component*> (&component));
    return index >= 0 ? componentRows[(size_t) index] : Row();
}

juce::ProgressBar* AlertBoxComponent::addProgressBar (double& value)
{
    return addExtra (std::make_unique<juce::ProgressBar> (value));
}

void AlertBoxComponent::setMessage (const juce::String& text, int rows)
{
    messageLabel.setText (text);
    messageRows = rows;
}

//==============================================================================
void AlertBoxComponent::updateLayout()
{
    const int W = getWidth(), H = getHeight();
    const bool titleShown = titleLabel.isVisible();
    // Margin: 8 when compact, else 25 with a title or 10 without, capped at a tenth of the height;
    // a 150-high box with a title gets 15.
    const int m = compact ? 8 : juce::jmin (titleShown ? 25 : 10, H / 10);
    const int x0 = W / 10;
    const int cw = juce::jmax (W - 2 * (W / 10), 0);
    int fh = juce::jmax (H - 2 * m, 0);
    // fh is the content height: the box height less a margin above, below and once more before the
    // buttons, never negative.
    fh = fh < m ? 0 : fh - m;

    const int buttonHeight = getLookAndFeel().getAlertWindowButtonHeight();

    if (const int n = buttons.size(); n > 0)
    {
        const int bh = juce::jmin (buttonHeight, fh);
        const int top = m + fh - bh;
        // The gap g at each end is a fifth of an equal share; the rest is split evenly, each
        // button inset 5 pixels on either side. With cw 500 and two buttons: g is 50, uw 400, and
        // each button is 190 wide, at x0 + 55 and x0 + 255.
        const int g = cw / (5 * n);
        const int uw = juce::jmax (cw - 2 * g, 0);
        const int s = uw / n;
        int x = x0 + g, r = uw;

        for (auto* button : buttons)
        {
            const int t = juce::jmin (r, s);
            button->setBounds (x + 5, top, juce::jmax (t - 10, 0), bh);
            x += t;
            r -= t;
        }

        fh -= bh;

        if (! compact)
            fh = fh < buttonHeight / 4 ? 0 : fh - buttonHeight / 4;
    }

    const auto rowsOf = [] (const Row& row) { return row.rows == 0 ? 1 : row.rows; };
    int total = messageRows;

    for (size_t i = 0; i < componentRows.size(); ++i)
    {
        // A component with a split shares its row with the next one, which is skipped here so the
        // pair counts once; a rows value of 0 counts as 1.
        total += rowsOf (componentRows[i]);

        if (componentRows[i].split != 0.0)
            ++i;
    }

    int y = m;

    if (titleShown)
    {
        const int th = juce::jmin (fh / 4, 40, fh);
        titleLabel.setBounds (x0, m, cw, th);
        y = m + th;
        fh -= th;
    }

    // rh is one row's height: the height left shared by the message rows and every component's
    // rows, so 240 pixels over 4 rows gives 60 each.
    const int rh = total > 0 ? fh / total : 0;
    const int messageHeight = juce::jmin (fh, messageRows * rh);
    messageLabel.setBounds (x0, y, cw, messageHeight);
    y += messageHeight;
    int remaining = fh - messageHeight;

    for (int i = 0; i < components.size(); ++i)
    {
        auto* c = components[i];
        const auto& row = componentRows[(size_t) i];
        const int k = rowsOf (row);
        const int band = juce::jmin (remaining, k * rh);
        // A one-row component is at most 30 pixels high and centred vertically in its band; taller
        // spans fill theirs.
        const int ch = k == 1 ? juce::jmin (k * rh, 30) : k * rh;
        const int top = y + (band - ch) / 2;
        const int pw = (int) (row.width * cw);
        // The width fraction is centred in the content width: 0.75 of a 400-pixel cw is 300 wide,
        // starting 50 pixels in.
        const int left = x0 + (cw - pw) / 2;

        if (row.split != 0.0)
        {
            const int a = juce::jmin ((int) (row.split * pw), pw);
            c->setBounds (left, top, a, ch);

            // The partner takes what the first leaves of pw; components[i + 1] is null past the
            // end, so a split on the last component places it alone.
            if (auto* next = components[i + 1])
                next->setBounds (left + a, top, pw - a, ch);

            ++i;
        }
        else
        {
            c->setBounds (left, top, pw, ch);
        }

        y += band;
        remaining -= band;
    }
}

juce::Colour AlertBoxComponent::getBackgroundColour() const
{
    // Falls back to black when neither this box nor its look and feel sets the alert background
    // colour.
    return isColourSpecified (juce::AlertWindow::backgroundColourId)
                || getLookAndFeel().isColourSpecified (juce::AlertWindow::backgroundColourId)
             ? findColour (juce::AlertWindow::backgroundColourId)
             : juce::Colours::black;
}

void AlertBoxComponent::paint (juce::Graphics& g)
{
    const auto background = getBackgroundColour();
    const float W = (float) getWidth(), H = (float) getHeight();
    g.fillAll (background);

    g.setColour (background.brighter (0.3f));
    g.drawRect (getLocalBounds(), 1);
    g.drawRoundedRectangle (1.0f, 1.0f, juce::jmax (W - 2.0f, 0.0f), juce::jmax (H - 2.0f, 0.0f), 2.0f, 1.0f);

    g.setColour (findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (6.3f, 6.3f, juce::jmax (W - 10.6f, 0.0f), juce::jmax (H - 10.6f, 0.0f), 4.0f, 2.0f);
}

//==============================================================================
void AlertBoxComponent::buttonClicked (juce::Button* button)
{
    // dynamic_cast gives null for a toggle button, which indexOf then does not find.
    const auto index = buttons.indexOf (dynamic_cast<juce::TextButton*> (button));

    if (index < 0)
        return;   // a toggle

    // A copy: the action may delete the button, or this box. Nothing after it.
    if (auto action = buttonActions[(size_t) index])
        action();
}

void AlertBoxComponent::callAfterDelay (int delayMs, std::function<void()> action)
{
    delay.action = std::move (action);
    delay.startTimer (delayMs);
}

void AlertBoxComponent::Delay::timerCallback()
{
    // Stopped first so the action runs once; exchange clears it before the call, so an action that
    // calls callAfterDelay leaves its new action pending rather than erased.
    stopTimer();

    // May delete the box and this with it: nothing after it.
    if (auto once = std::exchange (action, nullptr))
        once();
}

void AlertBoxComponent::visibilityChanged()
{
    // Hiding the box stops the countdown, so the delayed action does not fire while it is hidden.
    if (! isVisible())
        delay.stopTimer();
}
