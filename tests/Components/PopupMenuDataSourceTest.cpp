#include "MessageThreadTest.h"
#include "Components/PopupMenuDataSource.h"
#include "Presets/PresetFormat.h"

// The scrolling submenu over a preset list, without a window: the menu is built and kept, its
// rows are asked what they show, and the wheel and the hover timer are driven by hand. The
// editor's tests drive the same rows with the mouse in open menus.

namespace
{
    using Source = PopupMenuDataSource<PresetFormat>;
    using Arrow = Source::Arrow;

    juce::OwnedArray<PresetFormat> presets (int n)
    {
        juce::OwnedArray<PresetFormat> list;

        for (int i = 0; i < n; ++i)
            list.add (new PresetFormat (juce::var(), "Preset " + juce::String (i)));

        return list;
    }

    juce::StringArray shown (const Source& source)
    {
        juce::StringArray texts;

        for (auto* row : source.getItems())
            texts.add (row->text);

        return texts;
    }

    juce::MouseWheelDetails wheel (float deltaY, bool smooth)
    {
        juce::MouseWheelDetails w;
        w.deltaX = 0.0f;
        w.deltaY = deltaY;
        w.isReversed = false;
        w.isSmooth = smooth;
        w.isInertial = false;
        return w;
    }

    /** The submenu the source added to menu, and whether it is enabled. */
    const juce::PopupMenu::Item& submenuItem (const juce::PopupMenu& menu)
    {
        juce::PopupMenu::MenuItemIterator it (menu);
        EXPECT_TRUE (it.next());
        return it.getItem();
    }
}

class PopupMenuDataSourceTest : public MessageThreadTest
{
protected:
    void build (int listSize, int rows = 12)
    {
        menu.reset();
        source.reset();
        list = presets (listSize);
        source = std::make_unique<Source> (list);
        menu = std::make_unique<juce::PopupMenu>();
        source->addSubMenu (*menu, "Marrowfield", rows, [this] (int row) { chosen.add (row); });
    }

    void TearDown() override
    {
        menu.reset();
        source.reset();
    }

    juce::OwnedArray<PresetFormat> list;
    std::unique_ptr<Source> source;
    std::unique_ptr<juce::PopupMenu> menu;
    juce::Array<int> chosen;   // the rows whose items were chosen, in order
};

TEST_F (PopupMenuDataSourceTest, RowsShowTheTopOfTheListEachChoosingItsRowAndADownArrowWhenItGoesOn)
{
    build (30);
    const auto& item = submenuItem (*menu);
    EXPECT_EQ (item.text, "Marrowfield");
    EXPECT_TRUE (item.isEnabled);
    ASSERT_NE (item.subMenu, nullptr);

    int rows = 0;
    for (juce::PopupMenu::MenuItemIterator it (*item.subMenu); it.next(); ++rows)
    {
        ASSERT_NE (it.getItem().action, nullptr);
        it.getItem().action();
    }

    EXPECT_EQ (rows, 12);
    EXPECT_EQ (chosen, juce::Array<int> ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }));
    EXPECT_EQ (shown (*source)[0], "Preset 0");
    EXPECT_EQ (shown (*source)[11], "Preset 11");
    EXPECT_TRUE (source->isTimerRunning (Source::hoverTimer));

    EXPECT_EQ (source->getArrow (0), Arrow::none);
    EXPECT_EQ (source->getArrow (11), Arrow::down);
    EXPECT_FALSE (source->getItems()[11]->isEnabled());   // an arrow is no preset to choose
    EXPECT_EQ (source->getPreset (11), nullptr);
    EXPECT_EQ (source->getPreset (3), list[3]);
}

TEST_F (PopupMenuDataSourceTest, ScrollingStopsAtBothEndsOfTheList)
{
    build (30);

    struct Step
    {
        int delta, offset;
        Arrow first, last;
    };
    for (auto step : { Step { 5, 5, Arrow::up, Arrow::down }, Step { 100, 18, Arrow::up, Arrow::none },
                       Step { 1, 18, Arrow::up, Arrow::none }, Step { -3, 15, Arrow::up, Arrow::down },
                       Step { -100, 0, Arrow::none, Arrow::down }, Step { 0, 0, Arrow::none, Arrow::down } })
    {
        SCOPED_TRACE (step.delta);
        source->adjustOffset (step.delta);
        EXPECT_EQ (source->getOffset(), step.offset);
        EXPECT_EQ (source->getArrow (0), step.first);
        EXPECT_EQ (source->getArrow (11), step.last);
        EXPECT_EQ (shown (*source)[1], "Preset " + juce::String (step.offset + 1));
        EXPECT_EQ (source->getItems()[0]->isEnabled(), step.first == Arrow::none);
    }

    // At the end, row 11 shows the last preset and can be chosen.
    source->adjustOffset (100);
    EXPECT_EQ (shown (*source)[11], "Preset 29");
    EXPECT_EQ (source->getPreset (11), list[29]);
    EXPECT_EQ (source->getPreset (0), nullptr);
    EXPECT_EQ (source->getPreset (3), list[21]);
}

TEST_F (PopupMenuDataSourceTest, AListShorterThanTheRowsShowsItAllAndNeverScrolls)
{
    build (4);
    EXPECT_EQ (source->getItems().size(), 4);
    EXPECT_EQ (source->getNumRows(), 4);

    source->adjustOffset (2);
    source->wheelMoved (wheel (-0.5f, false));
    EXPECT_EQ (source->getOffset(), 0);

    for (int row = 0; row < 4; ++row)
    {
        EXPECT_EQ (source->getArrow (row), Arrow::none);
        EXPECT_EQ (source->getPreset (row), list[row]);
    }

    EXPECT_EQ (source->getPreset (4), nullptr);
    EXPECT_EQ (source->getPreset (-1), nullptr);
}

TEST_F (PopupMenuDataSourceTest, AnEmptyListIsADisabledSubmenuWithNoRowsAndNoTimer)
{
    build (0);
    EXPECT_FALSE (submenuItem (*menu).isEnabled);
    EXPECT_TRUE (source->getItems().isEmpty());
    EXPECT_FALSE (source->isTimerRunning (Source::hoverTimer));

    source->adjustOffset (1);
    source->wheelMoved (wheel (-1.0f, false));
    source->timerCallback (Source::hoverTimer);
    EXPECT_EQ (source->getOffset(), 0);
    EXPECT_EQ (source->getPreset (0), nullptr);
    EXPECT_EQ (source->getText (0), "");
}

TEST_F (PopupMenuDataSourceTest, TheWheelScrollsByItsStepsCappedGoingDown)
{
    build (60);   // 12 rows: a downward step is at most 8

    struct Turn
    {
        float deltaY;
        int offset;
    };
    for (auto turn : { Turn { -0.05f, 3 },    // ordinary wheel: |delta| x 60 presets, downwards for a negative delta
                       Turn { -0.001f, 4 },   // at least one
                       Turn { -0.5f, 12 },    // 30, capped at 8
                       Turn { 0.1f, 6 },      // upwards: 6, not capped
                       Turn { 0.5f, 0 },      // 30 upwards, stopped at the top
                       Turn { 0.0f, 0 } })
    {
        SCOPED_TRACE (turn.deltaY);
        source->wheelMoved (wheel (turn.deltaY, false));
        EXPECT_EQ (source->getOffset(), turn.offset);
    }
}

TEST_F (PopupMenuDataSourceTest, SmoothScrollingCarriesFractionsUntilTheyAreForgotten)
{
    build (30);

    source->wheelMoved (wheel (-0.03f, true));   // 0.6 of a preset: nothing yet
    EXPECT_EQ (source->getOffset(), 0);
    EXPECT_NEAR (source->getWheelRemainder(), -0.6f, 1.0e-4f);
    EXPECT_TRUE (source->isTimerRunning (Source::wheelTimer));

    source->wheelMoved (wheel (-0.03f, true));   // 1.2: one preset down, 0.2 kept
    EXPECT_EQ (source->getOffset(), 1);
    EXPECT_NEAR (source->getWheelRemainder(), -0.2f, 1.0e-4f);

    source->timerCallback (Source::wheelTimer);   // two seconds later the fraction is forgotten
    EXPECT_EQ (source->getWheelRemainder(), 0.0f);
    EXPECT_FALSE (source->isTimerRunning (Source::wheelTimer));

    source->wheelMoved (wheel (-0.04f, true));   // 0.8 from nothing: still nothing
    EXPECT_EQ (source->getOffset(), 1);
    source->wheelMoved (wheel (0.1f, true));   // -0.8 + 2 = 1.2 up: one preset up
    EXPECT_EQ (source->getOffset(), 0);
}

TEST_F (PopupMenuDataSourceTest, HoveringTheFirstOrLastRowScrollsOneStepPerTick)
{
    build (30);
    auto* first = source->getItems().getFirst();
    auto* last = source->getItems().getLast();

    last->setHighlighted (true);   // as the menu does under the mouse
    for (int tick = 0; tick < 25; ++tick)
        source->timerCallback (Source::hoverTimer);

    EXPECT_EQ (source->getOffset(), 18);   // stops when row 12 shows preset 30
    EXPECT_EQ (shown (*source)[11], "Preset 29");
    EXPECT_EQ (source->getArrow (0), Arrow::up);

    last->setHighlighted (false);
    first->setHighlighted (true);
    source->timerCallback (Source::hoverTimer);
    source->timerCallback (Source::hoverTimer);
    EXPECT_EQ (source->getOffset(), 16);

    // Two rows do not scroll by hovering.
    first->setHighlighted (false);
    build (30, 2);
    source->getItems().getLast()->setHighlighted (true);
    source->timerCallback (Source::hoverTimer);
    EXPECT_EQ (source->getOffset(), 0);
}

TEST_F (PopupMenuDataSourceTest, EachBuildStartsAtTheTopAndRowsLeaveWithTheirMenu)
{
    build (30);
    source->adjustOffset (7);

    // The editor builds the menu anew each time it opens.
    menu = std::make_unique<juce::PopupMenu>();
    EXPECT_TRUE (source->getItems().isEmpty());
    EXPECT_FALSE (source->isTimerRunning (Source::hoverTimer));

    source->addSubMenu (*menu, "Marrowfield", 12, {});
    EXPECT_EQ (source->getOffset(), 0);
    EXPECT_EQ (source->getItems().size(), 12);
    EXPECT_EQ (shown (*source)[0], "Preset 0");

    // A menu that outlives its source keeps rows that do nothing.
    source.reset();
    juce::PopupMenu::MenuItemIterator it (*menu);
    ASSERT_TRUE (it.next());
    juce::PopupMenu::MenuItemIterator rows (*it.getItem().subMenu);
    ASSERT_TRUE (rows.next());
    auto* row = dynamic_cast<Source::MenuItemComponent*> (rows.getItem().customComponent.get());
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->source, nullptr);
    row->updateFromDataSource();
    EXPECT_EQ (row->text, "Preset 0");
}
