#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A long preset list shown in a drop-down submenu of a fixed number of rows whose contents
    scroll through the list: by the mouse wheel over a row, or by resting the mouse on the first
    or last row while it shows its arrow (one preset every 125 ms). A row showing an arrow cannot
    be chosen.

    addSubMenu() builds the submenu each time a menu opens, starting at the top of the list; row r
    shows the preset at getOffset() + r, and choosing it calls the submenu's action with r. The rows are kept by the
    menu and leave `items` when the menu goes; the source outlives them (its owner, the editor,
    closes its menus before it goes) and a row left behind by a source that went does nothing.

    Message thread only: the timers and the menu's callbacks run there.
*/
template <typename PresetFormat>
class PopupMenuDataSource : public juce::MultiTimer
{
public:
    using List = juce::OwnedArray<PresetFormat, juce::DummyCriticalSection>;

    enum TimerIds
    {
        hoverTimer = 0,
        wheelTimer = 1
    };
    static constexpr int hoverIntervalMs = 125;
    static constexpr int wheelRemainderMs = 2000;
    static constexpr int rowWidth = 148, rowHeight = 27;

    enum class Arrow
    {
        none,
        up,
        down
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void updateFromDataSource() = 0;
    };

    /** One row of the submenu. The menu does not choose it by itself: a mouse button released
        over a row that shows a preset does, so that clicking an arrow leaves the menu open. */
    class MenuItemComponent : public juce::PopupMenu::CustomComponent,
                              public Listener
    {
    public:
        MenuItemComponent (PopupMenuDataSource* source, int row);
        ~MenuItemComponent() override;

        void updateFromDataSource() override;
        void getIdealSize (int& width, int& height) override;
        void paint (juce::Graphics&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

        juce::String text;
        const int row;
        PopupMenuDataSource* source;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuItemComponent)
    };

    explicit PopupMenuDataSource (const List& list);
    ~PopupMenuDataSource() override;

    /** Adds the list to menu as the submenu name: min (rows, list size) rows, each calling
        onRowChosen with its row when chosen (read the preset it showed with getPreset());
        disabled when the list is empty. The rows are drawn with the look of the menu the
        submenu opens from. */
    void addSubMenu (juce::PopupMenu& menu, juce::String name, int rows, std::function<void (int row)> onRowChosen);

    /** Scrolls by delta presets (negative: up), within the list; every row then shows its new preset. */
    void adjustOffset (int delta);

    /** The "name" of the preset that row shows ("" past the end of the list). */
    juce::String getText (int row) const;

    /** The preset that row of the last submenu built shows, or nullptr when that row shows an
        arrow or lies past the list. */
    const PresetFormat* getPreset (int row) const;

    /** What row shows in place of a preset: the up arrow on the first row when the list goes on
        above it, the down arrow on the last row when it goes on below (the up arrow wins on a
        single row). */
    Arrow getArrow (int row) const;

    /** A wheel turned over one of the rows. */
    void wheelMoved (const juce::MouseWheelDetails& wheel);

    void timerCallback (int timerId) override;

    int getOffset() const noexcept { return offset; }
    /** The rows of the last submenu built (whether or not it is still open). */
    // clang-format off
    int getNumRows() const noexcept                                 { return numRows; }
    const juce::Array<MenuItemComponent*>& getItems() const noexcept { return items; }
    float getWheelRemainder() const noexcept                        { return wheelRemainder; }
    // clang-format on

private:
    void rowGone (MenuItemComponent* row);

    juce::Array<MenuItemComponent*> items;
    const List& list;
    int offset = 0;
    int numRows = 0;
    juce::Image scrollUpImage, scrollDownImage;
    float wheelRemainder = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopupMenuDataSource)
};

class PresetFormat;
extern template class PopupMenuDataSource<PresetFormat>;
