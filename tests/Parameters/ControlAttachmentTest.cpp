/*
 * Checks SliderAttachment and ButtonAttachment, which bind a knob or button on a headless window
 * to a parameter of the tree. Changes from the host, a pedal or a program move the controls
 * without returning to the host as gestures. User input on a control reaches the host as one
 * gesture of begin, values and end, with each value sent once and the first one held back. A
 * HostRecorder keeps the host's events, of kinds b, v and e, per parameter index, and a
 * RecordingTreeListener keeps the tree's reports. Destroyed attachments must leave their controls
 * and parameters alone.
 */
#include "ProcessorTestBase.h"
#include "HostRecorder.h"
#include "Parameters/ButtonAttachment.h"
#include "Parameters/SliderAttachment.h"
#include "HeadlessWindow.h"
#include <cstring>
#include <thread>

namespace
{
    /** Room for one object that stays in place after the object is destroyed and is zeroed then:
        anything still holding a pointer to the object crashes on its next virtual call instead of
        quietly running on stale memory. */
    template <typename ObjectType>
    class Remains
    {
    public:
        // Builds the object with placement new in the fixed storage, so the object's address is
        // the storage's address for as long as the Remains lives.
        template <typename... Args>
        ObjectType& create (Args&&... args)
        {
            return *new (bytes) ObjectType (std::forward<Args> (args)...);
        }

        // The destructor runs here and nowhere else. Zeroing afterwards also wipes whatever the
        // object's virtual calls go through.
        void destroy (ObjectType& object)
        {
            object.~ObjectType();
            std::memset (bytes, 0, sizeof (bytes));
        }

    private:
        // Aligned for ObjectType, so that the placement new in create is valid.
        alignas (ObjectType) unsigned char bytes[sizeof (ObjectType)];
    };

    // A 40 by 40 image filled with one colour. SetUp gives one to each button state and sizes the
    // button to 40 by 40.
    juce::Image opaqueImage (juce::Colour colour)
    {
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        juce::Graphics (image).fillAll (colour);
        return image;
    }
}

/** The pedal face in small: two knobs and the tone-bypass image button in a window, on a
    processor whose host gestures are recorded. The first value of a gesture is held back, as
    inside the plug-in wrappers. */
class ControlAttachmentTest : public ProcessorTestBase
{
protected:
    void SetUp() override
    {
        ProcessorTestBase::SetUp();
        // With the hold on, a gesture's first value and its end reach the host only after the
        // hold, so the tests wait for them with pumpUntil.
        tree().getTracker().setHoldEnabled (true);
        processor->addListener (&host);
        tree().addListener (&reports);

        for (auto* knob : { &volKnob, &tonKnob })
        {
            knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            knob->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        }

        // Without this, a click would fire the button but leave its toggle state unchanged, and
        // the attachment would see no change.
        bypassButton.setClickingTogglesState (true);
        bypassButton.setImages (false, true, true, opaqueImage (juce::Colours::darkgrey), 1.0f, {},
                                opaqueImage (juce::Colours::grey), 1.0f, {}, opaqueImage (juce::Colours::orange), 1.0f,
                                {});

        // Real bounds in the window, so presses and clicks at a control's centre land on that
        // control.
        volKnob.setBounds (20, 20, 80, 80);
        tonKnob.setBounds (120, 20, 80, 80);
        bypassButton.setBounds (220, 40, 40, 40);

        for (auto* c : std::initializer_list<juce::Component*> { &volKnob, &tonKnob, &bypassButton })
            window.addAndMakeVisible (c);
    }

    void TearDown() override
    {
        // Listeners come off in the reverse of SetUp's order, before the base tear-down.
        tree().removeListener (&reports);
        processor->removeListener (&host);
        ProcessorTestBase::TearDown();
    }

    // The index under which HostRecorder files this parameter's events.
    int indexOf (const char* id) { return param (id).getParameterIndex(); }

    // Dereferences the result of findState, so use it only for a parameter the tracker keeps a
    // state for; adcL, for one, has none.
    GestureTracker::GestureState& gestureOf (const char* id) { return *tree().getTracker().findState (&param (id)); }

    // True when every tracked state is idle, and also when there are no states at all.
    bool allGesturesClosed()
    {
        for (auto* s : tree().getTracker().getStates())
            if (! s->idle)
                return false;
        return true;
    }

    HostRecorder host;
    RecordingTreeListener reports;
    HeadlessWindow window;
    juce::Slider volKnob, tonKnob;
    juce::ImageButton bypassButton;
};

using Report = RecordingTreeListener::Report;

TEST_F (ControlAttachmentTest, ControlsShowTheValuesTheTreeHoldsWhenAttached)
{
    // Set before the attachments exist, so attaching must read 90 and the switch's 1 from the
    // tree.
    param ("vol").set (90, GestureTracker::sourceProgram);
    param ("tonBypass").set (1, GestureTracker::sourceProgram);

    SliderAttachment vol (tree(), "vol", volKnob);
    ButtonAttachment bypass (tree(), "tonBypass", bypassButton);

    EXPECT_EQ (volKnob.getValue(), 90.0);
    EXPECT_EQ (volKnob.getMinimum(), 0.0);
    EXPECT_EQ (volKnob.getMaximum(), 127.0);
    EXPECT_EQ (volKnob.getInterval(), 1.0);
    EXPECT_TRUE (bypassButton.getToggleState());
}

TEST_F (ControlAttachmentTest, HostAutomationMovesTheControlWithoutCallingBackIntoTheParameter)
{
    SliderAttachment vol (tree(), "vol", volKnob);
    ButtonAttachment bypass (tree(), "tonBypass", bypassButton);

    // As a host does it: the framework's setValue on its own thread, picked up by the tree's timer.
    std::thread automation (
        [this]
        {
            hostSet (param ("vol"), 100);
            hostSet (param ("tonBypass"), 1);
        });
    automation.join();

    // The controls move only once the tree's timer has picked up the host's values on the message
    // thread. The extra 100 ms would catch a late echo.
    ASSERT_TRUE (pumpUntil ([&] { return volKnob.getValue() == 100.0 && bypassButton.getToggleState(); }, 1500));
    pump (100);

    EXPECT_EQ (reports.reports, (std::vector<Report> { { "vol", 100, 85 }, { "tonBypass", 1, 108 } }));
    EXPECT_TRUE (host.events.empty()) << "an echo from a control would reach the host as a gesture and a value";
    EXPECT_TRUE (allGesturesClosed());
}

TEST_F (ControlAttachmentTest, DraggingAKnobIsOneGestureThatReportsEachValueOnce)
{
    SliderAttachment vol (tree(), "vol", volKnob);
    // Set from the program after attaching, to check that the knob follows. The events this causes
    // are then cleared, so only the drag is counted.
    param ("vol").set (10, GestureTracker::sourceProgram);
    ASSERT_EQ (volKnob.getValue(), 10.0);
    host.events.clear();
    reports.reports.clear();
    const int index = indexOf ("vol");

    auto at = volKnob.getLocalBounds().getCentre().toFloat();
    window.press (volKnob, at);
    EXPECT_EQ (host.kinds (index), "b") << "the gesture begins at mouse down";
    // The user holds the knob a moment before moving it: past the hold of the gesture's first value.
    ASSERT_TRUE (pumpUntil ([&] { return ! gestureOf ("vol").holding; }, 1000));

    // Upwards one pixel at a time: about half a step per move, so most values come twice.
    for (int moves = 0; volKnob.getValue() < 20.0 && moves < 100; ++moves)
    {
        at.y -= 1.0f;
        window.dragTo (volKnob, at);
        pump (2);
    }

    ASSERT_EQ (volKnob.getValue(), 20.0);
    // Ten values for ten steps, 11 to 20, although the drag produced most of them twice: a repeat
    // of the value the parameter already holds sends nothing.
    EXPECT_EQ (host.kinds (index), "bvvvvvvvvvv") << "no end before mouse up";

    window.release (volKnob, at);
    EXPECT_EQ (host.kinds (index), "bvvvvvvvvvve");

    // Host values are normalised. Converting them through the parameter's range and rounding gives
    // back the integers, e.g. 11/127 on the 0 to 127 range gives 11.
    std::vector<int> hostValues, expected;
    for (auto& e : host.events)
        if (e.kind == 'v')
            hostValues.push_back (juce::roundToInt (param ("vol").getNormalisableRange().convertFrom0to1 (e.value)));

    std::vector<Report> expectedReports;
    for (int v = 11; v <= 20; ++v)
    {
        expected.push_back (v);
        expectedReports.push_back ({ "vol", v, 85 });
    }

    EXPECT_EQ (hostValues, expected);
    EXPECT_EQ (reports.reports, expectedReports);
    EXPECT_EQ (param ("vol").get(), 20);
    EXPECT_TRUE (allGesturesClosed());
}

TEST_F (ControlAttachmentTest, ClickingTheToneBypassButtonTogglesItInsideAGesture)
{
    ButtonAttachment bypass (tree(), "tonBypass", bypassButton);
    const int index = indexOf ("tonBypass");

    // The first click switches the bypass on from 0 and the second switches it back off. Each time
    // the host gets b at once, and v and e only after the hold.
    for (const int expected : { 1, 0 })
    {
        SCOPED_TRACE (expected);
        host.events.clear();

        window.click (bypassButton);

        EXPECT_EQ (bypassButton.getToggleState(), expected == 1);
        EXPECT_EQ (host.kinds (index), "b") << "the value and the end wait for the hold";

        ASSERT_TRUE (pumpUntil ([&] { return host.first ('e', index) != nullptr; }, 1000));
        EXPECT_EQ (host.kinds (index), "bve");
        // A switch's normalised value is 0 or 1, so it equals the expected state.
        EXPECT_EQ (host.first ('v', index)->value, (float) expected);
        EXPECT_EQ (param ("tonBypass").get(), expected);
    }

    EXPECT_EQ (reports.reports, (std::vector<Report> { { "tonBypass", 1, 108 }, { "tonBypass", 0, 108 } }));
}

TEST_F (ControlAttachmentTest, APedalChangeMovesTheKnobAndLeavesTheGestureToThePedal)
{
    SliderAttachment ton (tree(), "ton", tonKnob);
    const int index = indexOf ("ton");

    // A pedal change: the knob follows on a later tick, and the gesture's end comes later still,
    // from the pedal side.
    param ("ton").set (40, GestureTracker::sourcePedal);

    ASSERT_TRUE (pumpUntil ([&] { return tonKnob.getValue() == 40.0; }, 1000));
    EXPECT_EQ (gestureOf ("ton").gestureSource, GestureTracker::sourcePedal)
        << "an editor source would stop the pedal's time-out and leave the gesture open";

    ASSERT_TRUE (pumpUntil ([&] { return host.first ('e', index) != nullptr; }, 1000));
    EXPECT_EQ (host.kinds (index), "bve");
    EXPECT_EQ (reports.reports, (std::vector<Report> { { "ton", 40, 88 } }));
}

//==============================================================================
/** Changes that no mouse up follows still give the host a closed gesture. */
struct InputWithoutMouseUp
{
    // name labels the case in test names and printouts. startValue is set from the program before
    // act runs, and expectedValue is what the parameter must reach.
    const char* name;
    const char* parameterId;
    int startValue;
    std::function<void (HeadlessWindow&, juce::Slider&, juce::ImageButton&)> act;
    int expectedValue;
};

// Lets googletest print a case by its name rather than as raw bytes.
void PrintTo (const InputWithoutMouseUp& c, std::ostream* os)
{
    *os << c.name;
}

class ControlInputWithoutMouseUpTest : public ControlAttachmentTest,
                                       public ::testing::WithParamInterface<InputWithoutMouseUp>
{
};

TEST_P (ControlInputWithoutMouseUpTest, IsAGestureOfItsOwn)
{
    const auto& c = GetParam();
    SliderAttachment vol (tree(), "vol", volKnob);
    ButtonAttachment bypass (tree(), "tonBypass", bypassButton);
    param (c.parameterId).set (c.startValue, GestureTracker::sourceProgram);
    host.events.clear();

    c.act (window, volKnob, bypassButton);

    const int index = indexOf (c.parameterId);
    // Waits for both the value and every gesture to close, since no mouse up ends these gestures.
    ASSERT_TRUE (
        pumpUntil ([&] { return param (c.parameterId).get() == c.expectedValue && allGesturesClosed(); }, 1000))
        << host.kinds (index);

    const auto kinds = host.kinds (index);
    // Every begin has its end, and the last gesture is a plain begin, value, end.
    EXPECT_EQ (std::count (kinds.begin(), kinds.end(), 'b'), std::count (kinds.begin(), kinds.end(), 'e')) << kinds;
    EXPECT_EQ (kinds.substr (kinds.size() - 3), "bve") << kinds;
}

INSTANTIATE_TEST_SUITE_P (
    Inputs, ControlInputWithoutMouseUpTest,
    ::testing::Values (InputWithoutMouseUp { "ReturnKeyOnTheFocusedButton", "tonBypass", 0,
                                             [] (HeadlessWindow& w, juce::Slider&, juce::ImageButton& button)
                                             {
                                                 // Return on the focused button clicks it, taking
                                                 // tonBypass from 0 to 1 with no mouse events.
                                                 button.grabKeyboardFocus();
                                                 w.getPeer()->handleKeyPress (
                                                     juce::KeyPress (juce::KeyPress::returnKey));
                                             },
                                             1 },
                       InputWithoutMouseUp { "DoubleClickReturnsTheKnobToItsDefault", "vol", 90,
                                             [] (HeadlessWindow& w, juce::Slider& knob, juce::ImageButton&)
                                             {
                                                 // Two clicks make a double click, which sends the
                                                 // knob from 90 back to its default of 63.
                                                 knob.setDoubleClickReturnValue (true, 63.0);
                                                 w.click (knob);
                                                 w.click (knob);
                                             },
                                             63 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (ControlAttachmentTest, ControlsThatOutliveTheirAttachmentsAreLeftAlone)
{
    Remains<SliderAttachment> volRemains;
    Remains<ButtonAttachment> bypassRemains;
    // Each attachment is built and destroyed at once, with its storage zeroed, so any callback it
    // left on a control or the tree would crash instead of passing.
    volRemains.destroy (volRemains.create (tree(), "vol", volKnob));
    bypassRemains.destroy (bypassRemains.create (tree(), "tonBypass", bypassButton));

    // User input on the controls, then program changes of the parameters: none of it may reach
    // the attachments' remains.
    auto at = volKnob.getLocalBounds().getCentre().toFloat();
    // Drag, click and return key: the controls react, but nothing reaches the parameters or the
    // host.
    window.press (volKnob, at);
    for (int i = 0; i < 10; ++i)
        window.dragTo (volKnob, at.translated (0.0f, (float) -i));
    window.release (volKnob, at);
    window.click (bypassButton);
    bypassButton.grabKeyboardFocus();
    window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    pump (150);

    EXPECT_NE (volKnob.getValue(), 63.0) << "the knob itself still turns";
    // 63 and 0 are the values the fixture starts with; the moved controls changed neither.
    EXPECT_EQ (param ("vol").get(), 63);
    EXPECT_EQ (param ("tonBypass").get(), 0);
    EXPECT_TRUE (host.events.empty());

    const auto knobValue = volKnob.getValue();
    const auto buttonState = bypassButton.getToggleState();
    // Program changes after the attachments are destroyed: the controls must keep the state the
    // user left them in.
    param ("vol").set (5, GestureTracker::sourceProgram);
    param ("tonBypass").set (buttonState ? 0 : 1, GestureTracker::sourceProgram);

    EXPECT_EQ (volKnob.getValue(), knobValue);
    EXPECT_EQ (bypassButton.getToggleState(), buttonState);
}
