#include "EditorWindowTestBase.h"
#include "HostRecorder.h"
#include "Components/ImageSelector.h"
#include "Windows/PedalOptionsComponent.h"
#include "Windows/PresetTransferWindow.h"
#include "LoopbackHttpServer.h"
#include "Windows/FactoryResets.h"
#include "Windows/FirmwareUpdateComponent.h"
#include "Platform/AudioDeviceEvents.h"
#include <thread>

// The plug-in window on a real window peer under Xvfb (CTest runs these as EditorUnderXvfb; they
// skip without a display): real mouse events through the peer, real popup menus, pixels of the
// rendered window, and a host that closes the window at any moment.

namespace
{
    // clang-format off
    float hue (juce::Colour c)          { return c.getHue() * 360.0f; }
    bool isRed (juce::Colour c)         { return c.getRed() > 150 && c.getRed() > c.getGreen() + 80 && c.getRed() > c.getBlue() + 80; }
    bool isGreen (juce::Colour c)       { return c.getGreen() > 150 && c.getGreen() > c.getRed() + 60 && c.getGreen() > c.getBlue() + 40; }
    bool isWhite (juce::Colour c)       { return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200; }
    // clang-format on
}

class EditorTest : public EditorWindowTestBase
{
protected:
    void processorMade() override { processor->addListener (&host); }

    void TearDown() override
    {
        if (processor != nullptr)
        {
            closeEditor();
            processor->removeListener (&host);
        }

        EditorWindowTestBase::TearDown();
    }

    /** A new processor and window, with a pedal on this firmware taken in control mode and the
        online check on, asking the server: returns once the check has its answer. */
    void startAgainWithFirmware (int firmwareVersion, LoopbackHttpServer& server)
    {
        closeEditor();
        processor->removeListener (&host);
        processor.reset();
        pedals().removeAllPedals();
        SimulatedPedal::Options options;
        options.firmwareVersion = firmwareVersion;
        pedal = &addPedal ("TVL-5EED", options);
        processor = std::make_unique<ThornvaleAudioProcessor>();
        processor->addListener (&host);
        processor->getDeviceManager().scanForDevices();
        processor->getSettingsFile()->setValue (UpdateCheck::updateServerKey, server.getBaseURL());
        processor->getSettingsFile()->setValue (UpdateCheck::checkForUpdatesKey, true);
        processor->getOnlineUpdater().timerCallback();   // the end of the delay after the processor was made
        openEditor();
        take (UsbDevice::control);
        ASSERT_TRUE (pumpUntil (
            [this]
            {
                auto* q = processor->getOnlineUpdater().getQuery();
                return q != nullptr && ! q->isThreadRunning();
            },
            5000));
    }

    void click (juce::Component& c)
    {
        const auto centre = c.getLocalBounds().getCentre().toFloat();
        mouse (c, centre, juce::ModifierKeys::leftButtonModifier);
        mouse (c, centre, {});
        pump (30);   // the modal manager delivers menu callbacks asynchronously
    }

    /** The knob dragged along an arc around its centre, from one angle to another (radians,
        clockwise from 12 o'clock), as a hand turns it. */
    void turn (juce::Slider& knob, float fromAngle, float toAngle)
    {
        const auto centre = knob.getLocalBounds().getCentre().toFloat();
        const float radius = (float) knob.getWidth() * 0.35f;
        auto at = [&] (float a) { return centre + juce::Point<float> (std::sin (a), -std::cos (a)) * radius; };

        mouse (knob, at (fromAngle), juce::ModifierKeys::leftButtonModifier);
        for (int step = 1; step <= 20; ++step)
            mouse (knob, at (fromAngle + (toAngle - fromAngle) * (float) step / 20.0f),
                   juce::ModifierKeys::leftButtonModifier);
        mouse (knob, at (toAngle), {});
    }

    juce::Colour pixelAt (juce::Point<int> p)
    {
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        return snapshot.getPixelAt (p.x, p.y);
    }

    static bool aMenuIsOpen()
    {
        auto* modal = juce::ModalComponentManager::getInstance();
        return modal->getNumModalComponents() > 0;
    }

    AudioValueTreeState::Parameter& param (const char* id) { return *processor->getParameterState().getParameter (id); }

    HostRecorder host;
};

//==============================================================================
TEST_F (EditorTest, TurningAKnobInACircleIsOneHostGesture)
{
    auto& knob = *editor->getPedal().getKnob ("vol");
    param ("vol").set (0, GestureTracker::sourceProgram);
    host.events.clear();

    // From the bottom of its range (about 7 o'clock) to 12 o'clock: the middle of the range.
    turn (knob, juce::MathConstants<float>::pi * 1.2f - juce::MathConstants<float>::twoPi, 0.0f);
    pump (50);

    EXPECT_NEAR (param ("vol").get(), 64, 3);
    const auto kinds = host.kinds (param ("vol").getParameterIndex());
    EXPECT_EQ (kinds.front(), 'b');
    EXPECT_EQ (kinds.back(), 'e');
    EXPECT_FALSE (knob.getWantsKeyboardFocus());   // no control takes the keys from the host
    EXPECT_EQ (std::count (kinds.begin(), kinds.end(), 'b'), 1) << kinds;
    EXPECT_EQ (std::count (kinds.begin(), kinds.end(), 'e'), 1) << kinds;
}

TEST_F (EditorTest, TogglesAndFootswitchesFlipTheirParameters)
{
    for (const char* id : { "tonBypass", "tonLattice", "adcLink", "dacLink", "bypass", "preset" })
    {
        SCOPED_TRACE (id);
        const int before = param (id).get();
        click (*editor->getPedal().getSwitch (id));
        EXPECT_EQ (param (id).get(), before == 0 ? 1 : 0);
    }
}

TEST_F (EditorTest, TheFaceFollowsTheHostAndThePedal)
{
    take (UsbDevice::control);

    std::thread automation ([this] { param ("sus").setValueNotifyingHost (100.0f / 127.0f); });
    automation.join();
    EXPECT_TRUE (pumpUntil ([&] { return editor->getPedal().getKnob ("sus")->getValue() == 100.0; }, 2000));

    pedal->turnKnob (PedalProtocol::volumeController, 33);
    EXPECT_TRUE (pumpUntil ([&] { return editor->getPedal().getKnob ("vol")->getValue() == 33.0; }, 2000));

    pedal->setFootswitches (0x01);   // the bypass footswitch held down on the pedal
    EXPECT_TRUE (pumpUntil ([&] { return editor->getPedal().getBypassFootswitch().isPressedOnPedal(); }, 2000));
    EXPECT_FALSE (editor->getPedal().getPresetFootswitch().isPressedOnPedal());
}

TEST_F (EditorTest, PreviousAndNextWrapAroundThePrograms)
{
    const int n = processor->getNumPrograms();
    ASSERT_GT (n, 1);
    processor->setCurrentProgram (0);
    click (editor->getPreviousButton());
    EXPECT_EQ (processor->getCurrentProgram(), n - 1);
    click (editor->getNextButton());
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    click (editor->getNextButton());
    EXPECT_EQ (processor->getCurrentProgram(), 1);
}

TEST_F (EditorTest, SlotButtonsSaveAndRecallAndShowTheSlotsState)
{
    // Saving to A makes A the sound in use; recalling A then goes back to the sound before it,
    // and recalling it again brings A back.
    click (editor->getSaveSlotButton (0));
    EXPECT_EQ (processor->getPrograms().getSlots().slots[0]->state, SlotState::active);
    click (editor->getRecallSlotButton (0));
    EXPECT_EQ (processor->getPrograms().getSlots().slots[0]->state, SlotState::stored);
    click (editor->getRecallSlotButton (0));
    EXPECT_EQ (processor->getPrograms().getSlots().slots[0]->state, SlotState::active);
    EXPECT_EQ (processor->getPrograms().getSlots().slots[1]->state, SlotState::empty);
    pump (50);

    // The recall button's picture follows the state: lit when applied, dim when empty.
    const auto a = pixelAt (editor->getRecallSlotButton (0).getBounds().getCentre());
    const auto b = pixelAt (editor->getRecallSlotButton (1).getBounds().getCentre());
    EXPECT_NE (a, b);
}

TEST_F (EditorTest, AMenusButtonClosesItsOpenMenuAndTheOtherButtonOpensItsOwn)
{
    click (editor->getPresetNameButton());
    EXPECT_EQ (editor->getOpenMenu(), ThornvaleAudioProcessorEditor::presetMenu);
    EXPECT_TRUE (aMenuIsOpen());

    click (editor->getPresetNameButton());   // closes it, does not open it again
    EXPECT_TRUE (pumpUntil ([] { return ! aMenuIsOpen(); }, 1000));
    EXPECT_EQ (editor->getOpenMenu(), ThornvaleAudioProcessorEditor::noMenu);

    click (editor->getPresetNameButton());
    EXPECT_EQ (editor->getOpenMenu(), ThornvaleAudioProcessorEditor::presetMenu);
    click (editor->getSettingsButton());   // closes the preset menu, opens the settings menu
    EXPECT_EQ (editor->getOpenMenu(), ThornvaleAudioProcessorEditor::settingsMenu);
    EXPECT_TRUE (aMenuIsOpen());

    click (editor->getSettingsButton());
    EXPECT_TRUE (pumpUntil ([] { return ! aMenuIsOpen(); }, 1000));
    EXPECT_EQ (editor->getOpenMenu(), ThornvaleAudioProcessorEditor::noMenu);
}

TEST_F (EditorTest, MenuBarClicksAreIgnoredWhileAnAlertIsUp)
{
    processor->setCurrentProgram (3);
    AlertBoxComponent::showMessage (editor->getDialogs(), "Title", "Message");
    click (editor->getNextButton());
    click (editor->getSaveSlotButton (1));
    click (editor->getPresetNameButton());
    EXPECT_EQ (processor->getCurrentProgram(), 3);
    EXPECT_EQ (processor->getPrograms().getSlots().slots[1]->state, SlotState::empty);
    EXPECT_EQ (editor->getOpenMenu(), ThornvaleAudioProcessorEditor::noMenu);
}

TEST_F (EditorTest, AModifiedPresetShowsAStarInItalics)
{
    processor->setCurrentProgram (12);
    pump (50);
    const auto name = processor->getProgramName (12);
    EXPECT_EQ (editor->getPresetNameButton().getButtonText(), name);

    param ("ton").set (3, GestureTracker::sourceEditor);
    EXPECT_TRUE (pumpUntil ([&] { return editor->getPresetNameButton().getButtonText() == name + " *"; }));
    EXPECT_TRUE ((bool) editor->getPresetNameButton().getProperties()["italic"]);

    processor->setCurrentProgram (12);
    EXPECT_TRUE (pumpUntil ([&] { return editor->getPresetNameButton().getButtonText() == name; }));
    EXPECT_FALSE ((bool) editor->getPresetNameButton().getProperties()["italic"]);
}

TEST_F (EditorTest, AFailedSaveSaysWhyAndLoadsNothing)
{
    // A file where the user presets' folder should be: no preset can be written there.
    const juce::File userFolder (PresetLibrary::getUserPresetPath());
    userFolder.deleteRecursively();
    ASSERT_TRUE (userFolder.replaceWithText ("in the way"));
    processor->setCurrentProgram (12);
    param ("ton").set (3, GestureTracker::sourceEditor);
    pump (50);

    click (editor->getSavePresetButton());
    auto* box = dynamic_cast<AlertBoxComponent*> (editor->getDialogs().getCurrentBox());
    ASSERT_NE (box, nullptr);
    dynamic_cast<juce::TextEditor*> (box->getComponents()[0])->setText ("Crunch");
    click (*box->getButtons()[0]);   // "Save"

    EXPECT_TRUE (editor->getDialogs().isShowing());
    EXPECT_TRUE (box->getMessageLabel().getText().contains ("could not be saved")) << box->getMessageLabel().getText();
    EXPECT_EQ (processor->getCurrentProgram(), 12);
    EXPECT_TRUE (processor->getPrograms().getLoaded().modified);
    EXPECT_EQ (param ("ton").get(), 3);

    // With the folder back, the same name saves and becomes the program.
    ASSERT_TRUE (userFolder.deleteFile());
    click (*box->getButtons()[0]);
    EXPECT_FALSE (editor->getDialogs().isShowing());
    EXPECT_EQ (processor->getPrograms().getLoaded().name, "Crunch");
    EXPECT_FALSE (processor->getPrograms().getLoaded().modified);
}

TEST_F (EditorTest, TheTransferWindowPicksFromARealMenuSendsAndClosesWithItsButton)
{
    take (UsbDevice::control);
    click (editor->getTransferButton());
    auto* window = dynamic_cast<PresetTransferWindow*> (editor->getDialogs().getCurrentBox());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getPosition(), juce::Point<int> (editor->getWidth() / 2 - 105, 52));
    EXPECT_EQ (window->getName(), "Transfer Presets");

    // The load field of slot 3 opens the editor's preset lists; their first factory row, chosen,
    // picks the first factory preset.
    auto& page = window->getTransferComponent().getSendPage();
    click (page.getRow (3).loadField);
    ASSERT_TRUE (aMenuIsOpen());
    EXPECT_FALSE (editor->getPresetMenu().getFactorySource().getItems().isEmpty());   // the editor's own lists
    juce::PopupMenu::dismissAllActiveMenus();
    pump (50);

    {
        const auto menu = page.buildMenu (3);   // drawn with the page's look and feel: gone before the page
        juce::PopupMenu::MenuItemIterator lists (menu);
        ASSERT_TRUE (lists.next());
        ASSERT_EQ (lists.getItem().text, "Marrowfield");
        juce::PopupMenu::MenuItemIterator rows (*lists.getItem().subMenu);
        ASSERT_TRUE (rows.next());
        rows.getItem().action();
    }
    pump (50);

    EXPECT_TRUE (page.getRow (3).picked);
    EXPECT_EQ (page.getRow (3).nameButton.getButtonText(), processor->getLibrary().getFactoryPresets()[0]->getName());

    pedal->clearReceivedMessages();
    click (window->getTransferComponent().getActionButton());
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            return pedal->getPreset (3).getName()
                == processor->getLibrary().getFactoryPresets()[0]->getName().substring (0, 15);
        }));
    EXPECT_TRUE (window->getTransferComponent().getCompletionBox().isVisible());

    // Clicks on the menu bar behind it do nothing; its close button closes it.
    click (editor->getSettingsButton());
    EXPECT_EQ (editor->getOpenMenu(), ThornvaleAudioProcessorEditor::noMenu);
    click (*window->getCloseButton());
    EXPECT_FALSE (editor->getDialogs().isShowing());
}

//==============================================================================
TEST_F (EditorTest, TheStatusLightShowsThePedalsMode)
{
    const auto centre = PedalComponent::statusLightBounds().getCentre();
    editor->timerCallback (ThornvaleAudioProcessorEditor::pedalTimer);
    EXPECT_TRUE (isWhite (pixelAt (centre))) << pixelAt (centre).toString();

    take (UsbDevice::control);
    editor->timerCallback (ThornvaleAudioProcessorEditor::pedalTimer);
    EXPECT_TRUE (isRed (pixelAt (centre))) << pixelAt (centre).toString();

    take (UsbDevice::audio);
    editor->timerCallback (ThornvaleAudioProcessorEditor::pedalTimer);
    EXPECT_TRUE (isGreen (pixelAt (centre))) << pixelAt (centre).toString();
}

// A pedal in audio mode whose card has gone away works as a controller: the light says so at
// once, and the status button says why, until the card is back.
TEST_F (EditorTest, WithoutItsAudioDeviceAPedalInAudioModeShowsRedAndTheButtonSaysWhy)
{
    const auto centre = PedalComponent::statusLightBounds().getCentre();
    take (UsbDevice::audio);
    auto* device = processor->getDevice();

    pedal->setAudioPresent (false);
    device->getAudioStream().audioDeviceError (AudioDeviceEvents::gone);
    editor->timerCallback (ThornvaleAudioProcessorEditor::pedalTimer);
    EXPECT_TRUE (isRed (pixelAt (centre))) << pixelAt (centre).toString();

    device->timerCallback (UsbDevice::keepAliveTimer);   // the pedal's second: closed, looked for
    editor->timerCallback (ThornvaleAudioProcessorEditor::updateNoticeTimer);
    ASSERT_TRUE (editor->getStatusButton().isVisible());
    EXPECT_EQ (editor->getStatusButton().getButtonText(), "Pedal Audio\nUnavailable...");

    click (editor->getStatusButton());
    auto* box = dynamic_cast<AlertBoxComponent*> (editor->getDialogs().getCurrentBox());
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getMessageLabel().getText().contains ("no audio device of its name"))
        << box->getMessageLabel().getText();
    click (*box->getButtons()[0]);

    pedal->setAudioPresent (true);
    device->timerCallback (UsbDevice::keepAliveTimer);
    editor->timerCallback (ThornvaleAudioProcessorEditor::pedalTimer);
    editor->timerCallback (ThornvaleAudioProcessorEditor::updateNoticeTimer);
    EXPECT_TRUE (isGreen (pixelAt (centre))) << pixelAt (centre).toString();
    EXPECT_FALSE (editor->getStatusButton().isVisible());
}

// An export whose pedal did not stream went out dry: the face says so until the user has read it.
TEST_F (EditorTest, ARenderThatWentOutDryIsToldOnTheFaceUntilClicked)
{
    take (UsbDevice::audio);   // the simulated device runs only when driven: it never streams here
    processor->getBlockPath().setWaitLimits (0.0, 0.0);
    processor->prepareToPlay (48000.0, 480);
    processor->setNonRealtime (true);
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;

    for (int i = 0; i < 300; ++i)   // 3 s
        processor->processBlock (block, midi);

    processor->setNonRealtime (false);
    processor->releaseResources();   // a host deactivates the plug-in after an export
    editor->timerCallback (ThornvaleAudioProcessorEditor::updateNoticeTimer);
    ASSERT_TRUE (editor->getStatusButton().isVisible());
    EXPECT_EQ (editor->getStatusButton().getButtonText(), "Render Used\nDry Signal...");

    click (editor->getStatusButton());
    auto* box = dynamic_cast<AlertBoxComponent*> (editor->getDialogs().getCurrentBox());
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getMessageLabel().getText().contains ("dry signal for 3.0 s"))
        << box->getMessageLabel().getText();
    click (*box->getButtons()[0]);

    editor->timerCallback (ThornvaleAudioProcessorEditor::updateNoticeTimer);
    EXPECT_FALSE (editor->getStatusButton().isVisible());
    EXPECT_EQ (processor->getLastRenderDrySeconds(), 0.0);
}

TEST_F (EditorTest, ClipLedsLightFromThePedalsClipDetector)
{
    take (UsbDevice::control);
    auto& detector = processor->getDevice()->getClipDetector();
    const auto left = PedalComponent::clipLedBounds (0).getCentre(),
               right = PedalComponent::clipLedBounds (1).getCentre();
    const auto offColour = pixelAt (left);
    EXPECT_FALSE (isRed (offColour)) << offColour.toString();

    struct Case
    {
        float left, right;
        bool leftLit, rightLit;
    };
    for (auto c :
         { Case { 1.0f, 0.0f, true, false }, Case { 0.0f, 1.0f, false, true }, Case { 1.0f, 1.0f, true, true } })
    {
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        block.setSample (0, 10, c.left);
        block.setSample (1, 10, c.right);
        detector.feed (block);   // as the host's audio thread does with the pedal's audio
        editor->timerCallback (ThornvaleAudioProcessorEditor::pedalTimer);
        EXPECT_EQ (isRed (pixelAt (left)), c.leftLit);
        EXPECT_EQ (isRed (pixelAt (right)), c.rightLit);
    }

    // Nothing new leaves them as they are.
    editor->timerCallback (ThornvaleAudioProcessorEditor::pedalTimer);
    EXPECT_TRUE (isRed (pixelAt (left)) && isRed (pixelAt (right)));
}

TEST_F (EditorTest, APushbuttonShowsItsState)
{
    // Lit, the button's ring glows amber; dark, it has none of that colour.
    auto& button = *editor->getPedal().getSwitch ("tonBypass");
    auto amberPixels = [&]
    {
        const auto snapshot = editor->createComponentSnapshot (button.getBounds(), true, 1.0f);
        int count = 0;
        for (int y = 0; y < snapshot.getHeight(); ++y)
            for (int x = 0; x < snapshot.getWidth(); ++x)
                if (const auto c = snapshot.getPixelAt (x, y);
                    c.getRed() > 200 && c.getGreen() > 90 && c.getBlue() < 110 && hue (c) > 20.0f && hue (c) < 55.0f)
                    ++count;
        return count;
    };

    param ("tonBypass").set (0, GestureTracker::sourceProgram);
    pump (50);
    const int off = amberPixels();
    param ("tonBypass").set (1, GestureTracker::sourceProgram);
    pump (50);
    const int on = amberPixels();
    EXPECT_GT (on, 50);
    EXPECT_LT (off, on / 10) << off << " amber pixels dark, " << on << " lit";
}

TEST_F (EditorTest, TheDeviceOptionsOpenByThemselvesOnceForAnUnmeasuredPedal)
{
    take (UsbDevice::audio);
    processor->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (pumpUntil ([this] { return processor->getDevice()->isAudioDeviceOpen(); }));
    ASSERT_EQ (processor->getDevice()->getSettings().extraLatency.get(), 0);

    editor->timerCallback (ThornvaleAudioProcessorEditor::pedalOptionsTimer);
    ASSERT_TRUE (editor->getDialogs().isShowing());
    EXPECT_FALSE (editor->isTimerRunning (ThornvaleAudioProcessorEditor::pedalOptionsTimer));

    // The device options, with "Done" off until the user acts: here, a click on "Calibrate".
    auto* options = dynamic_cast<PedalOptionsComponent*> (editor->getDialogs().getCurrentBox());
    ASSERT_NE (options, nullptr);
    EXPECT_FALSE (options->getDoneButton().isEnabled());
    click (options->getCalibrateButton());
    EXPECT_TRUE (options->getDoneButton().isEnabled());
    EXPECT_EQ (options->getCalibration(), PedalOptionsComponent::Calibration::waiting);
    EXPECT_TRUE (pumpUntil (
        [this] { return pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::calibrate) == 1; }));
    click (options->getDoneButton());
    EXPECT_FALSE (editor->getDialogs().isShowing());

    // A new editor asks once more; this one never again.
    closeEditor();
    openEditor();
    editor->timerCallback (ThornvaleAudioProcessorEditor::pedalOptionsTimer);
    EXPECT_TRUE (editor->getDialogs().isShowing());
    processor->releaseResources();
}

TEST_F (EditorTest, TheStatusButtonShowsWhatTheUpdateServerOffers)
{
    // The server offers nothing newer than this plug-in; the pedal runs older firmware than the
    // plug-in carries, which it needs.
    LoopbackHttpServer server;
    server.serve (UpdateCheckTask::manifestPath, 200,
                  juce::String (R"({"pluginVersion": "1.0.70", "firmwareVersion": "1.2.3"})"));
    processor->getSettingsFile()->setValue (UpdateCheck::updateServerKey, server.getBaseURL());
    processor->getSettingsFile()->setValue (UpdateCheck::checkForUpdatesKey, true);
    processor->getOnlineUpdater().timerCallback();   // the end of the delay after the processor was made
    ASSERT_TRUE (pumpUntil (
        [this]
        {
            auto* q = processor->getOnlineUpdater().getQuery();
            return q != nullptr && ! q->isThreadRunning();
        },
        5000));

    editor->timerCallback (ThornvaleAudioProcessorEditor::updateNoticeTimer);
    EXPECT_FALSE (editor->getStatusButton().isVisible());   // no pedal: up to date

    ASSERT_NO_FATAL_FAILURE (startAgainWithFirmware (0x010202, server));
    editor->timerCallback (ThornvaleAudioProcessorEditor::updateNoticeTimer);
    EXPECT_TRUE (editor->getStatusButton().isVisible());
    EXPECT_EQ (editor->getStatusButton().getButtonText(), "Firmware Update\nRequired...");

    processor->getSession().releaseDevice();
    editor->timerCallback (ThornvaleAudioProcessorEditor::updateNoticeTimer);
    EXPECT_FALSE (editor->getStatusButton().isVisible());
}

TEST_F (EditorTest, TheStatusButtonOpensTheUpdateDialogAtItsOffer)
{
    // A pedal with older firmware than the plug-in carries: the notice offers it, and a click
    // opens the update dialog at that offer, without checking again.
    LoopbackHttpServer server;
    server.serve (UpdateCheckTask::manifestPath, 200,
                  juce::String (R"({"pluginVersion": "1.0.70", "firmwareVersion": "1.2.3"})"));
    ASSERT_NO_FATAL_FAILURE (startAgainWithFirmware (0x010202, server));
    editor->timerCallback (ThornvaleAudioProcessorEditor::updateNoticeTimer);
    ASSERT_TRUE (editor->getStatusButton().isVisible());

    click (editor->getStatusButton());
    auto* dialog = dynamic_cast<FirmwareUpdateComponent*> (editor->getDialogs().getCurrentBox());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getState(), FirmwareUpdateComponent::State::offerEmbeddedFirmware);
    EXPECT_EQ (dialog->getMessageLabel().getText(), "Update pedal firmware to v1.2.3?");
    EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (38, 196, 403, 267));
    EXPECT_EQ (server.getRequests().size(), 1u);   // the processor's check only

    // Its "Cancel", clicked with the mouse, closes it.
    ASSERT_EQ (dialog->getButtons().size(), 2);
    click (*dialog->getButtons()[1]);
    EXPECT_FALSE (editor->getDialogs().isShowing());
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::enterBootloader), 0);
}

//==============================================================================
TEST_F (EditorTest, TheHostClosesTheWindowWithAMenuOrAnAlertOpenWhileAudioRuns)
{
    take (UsbDevice::audio);
    processor->prepareToPlay (48000.0, 256);
    std::atomic<bool> running { true };
    std::thread hostThread (
        [&]
        {
            juce::AudioBuffer<float> block (2, 256);
            juce::MidiBuffer midi;
            while (running)
            {
                block.clear();
                processor->processBlock (block, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });

    for (int round = 0; round < 6; ++round)
    {
        switch (round % 3)
        {
            // clang-format off
            case 0:  click (editor->getPresetNameButton()); break;
            case 1:  click (editor->getSettingsButton()); break;
            // clang-format on
            default:
                FactoryResets::askToResetFirmware (editor->getDialogs(), editor->getProcessor());
                break;
        }

        pedal->turnKnob (PedalProtocol::toneController, 10 * round);
        pump (60);
        closeEditor();   // with the menu or the question open
        pump (60);       // any callback bound to the editor would run now
        openEditor();
    }

    running = false;
    hostThread.join();
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryFirmware), 0);
    processor->releaseResources();
}

//==============================================================================
TEST (ImageSelector, EveryPictureDecodesAt1xAndTwiceThatAt2x)
{
    const std::map<juce::String, juce::Point<int>> stated {
        { "Chassis_480x660", { 480, 660 } }, { "Menubar_base", { 480, 53 } }, { "Logo_static", { 52, 32 } },
        { "Knob_Main", { 180, 180 } },       { "Knob_Marker", { 180, 180 } }, { "Mini_Knob", { 90, 90 } },
        { "Mini_Marker_Red", { 90, 90 } },   { "Link_On", { 48, 48 } },       { "LED_On", { 51, 51 } },
        { "Pushbutton_On", { 72, 72 } },     { "Status_Green", { 72, 72 } },  { "FSW_1", { 134, 191 } },
        { "Preset_button", { 152, 26 } },    { "Up_button", { 20, 26 } },     { "Save_button", { 38, 26 } },
        { "Hamburger_button", { 31, 26 } },  { "Send_base", { 211, 441 } },   { "Rec_checkbox_on", { 21, 21 } },
    };

    for (auto* entry : Images::all())
    {
        SCOPED_TRACE (entry->name);
        ASSERT_NE (entry->data1x, nullptr);
        const auto one = juce::ImageFileFormat::loadFrom (entry->data1x, (size_t) entry->size1x);
        ASSERT_TRUE (one.isValid());

        if (auto it = stated.find (entry->name); it != stated.end())
            EXPECT_EQ (juce::Point<int> (one.getWidth(), one.getHeight()), it->second);

        const bool noTwice = juce::StringArray { "Hamburger_button", "Hamburger_hover", "Menu_check" }.contains (
            entry->name);
        EXPECT_EQ (entry->data2x == nullptr, noTwice);

        if (entry->data2x != nullptr)
        {
            const auto two = juce::ImageFileFormat::loadFrom (entry->data2x, (size_t) entry->size2x);
            EXPECT_EQ (two.getWidth(), 2 * one.getWidth());
            EXPECT_EQ (two.getHeight(), 2 * one.getHeight());
        }
    }
}
