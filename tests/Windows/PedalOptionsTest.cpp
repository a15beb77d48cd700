/*
 * Tests the pedal options dialog against a simulated pedal in audio mode. The fixture opens the
 * device through the processor and feeds its audio stream to the processor's processBlock in
 * virtual time. It then opens the dialog through the editor's actions. Tests change a control,
 * advance any measurement with measure() and redraw the dialog with refresh(), in that order. They
 * then check the stored device settings, the sysex the pedal received, and the dialog's labels and
 * enabled state.
 */
#include "SimulatedPedalTestBase.h"
#include "Editor/PluginEditor.h"
#include "PluginProcessor.h"
#include "Simulator/VirtualTimeDriver.h"
#include "Windows/PedalOptionsComponent.h"

// The device options of a simulated pedal in audio mode, opened by the editor (no display: the
// editor is never put on screen), with the pedal's audio run in virtual time while it measures.

class PedalOptionsTest : public SimulatedPedalTestBase
{
protected:
    // The steps depend on their order. The pedal is added before the device scan so the scan finds
    // it. The audio device must be open before the latency is set and before the driver is built
    // on its stream. One second of virtual audio runs before the editor and dialog are created.
    void start (int converterLatency, int extraLatency)
    {
        SimulatedPedal::Options options;
        options.audio.converterLatency = converterLatency;
        pedal = &addPedal ("TVL-0C0D", options);

        processor = std::make_unique<ThornvaleAudioProcessor>();
        processor->getDeviceManager().scanForDevices();
        processor->getSession().setUsbDevice ("TVL-0C0D", UsbDevice::audio);
        device = processor->getDevice();
        ASSERT_NE (device, nullptr);
        // The device opens asynchronously, so messages are pumped until it reports open; a failed
        // ASSERT here ends only this helper.
        ASSERT_TRUE (pumpUntil ([this] { return device->isAudioDeviceOpen(); }));
        device->getSettings().extraLatency.setValue (extraLatency, nullptr);

        driver = std::make_unique<VirtualTimeDriver> (device->getAudioStream(), VirtualTimeDriver::Options());
        // Each block the driver produces goes to the processor the way a host would pass it, with
        // an empty MIDI buffer.
        driver->hostProcess = [this] (juce::AudioBuffer<float>& block)
        {
            juce::MidiBuffer midi;
            processor->processBlock (block, midi);
        };
        // Processor and driver share 48 kHz and 512 samples; the dialog later shows this 512 as
        // the host block size.
        processor->prepareToPlay (48000.0, 512);
        driver->prepare (48000.0, 512);
        driver->run (1.0);

        editor.reset (dynamic_cast<ThornvaleAudioProcessorEditor*> (processor->createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
        openDialog();
    }

    void openDialog()
    {
        editor->getActions().showPedalOptions();
        // The dialog pointer is owned by the editor's dialogs, so it must be fetched again after
        // every reopen.
        dialog = dynamic_cast<PedalOptionsComponent*> (editor->getDialogs().getCurrentBox());
        ASSERT_NE (dialog, nullptr);
    }

    // The editor is detached and destroyed first. The driver goes next because its hostProcess
    // calls into the processor. Resources are released last. The null checks cover a start() that
    // stopped early.
    void TearDown() override
    {
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());

        editor.reset();
        driver.reset();

        if (processor != nullptr)
            processor->releaseResources();

        processor.reset();
        SimulatedPedalTestBase::TearDown();
    }

    /** The measurement the pedal starts, run in virtual time up to the detector's result poll. */
    void measure()
    {
        // After the device starts calibrating, virtual audio runs in 0.1 s steps, at most 40 (4
        // s), until the detector has found the echo or timed out.
        ASSERT_TRUE (pumpUntil ([this] { return device->isCalibrating(); })) << "the pedal starts measuring";
        auto& detector = device->getLatencyDetector();

        for (int step = 0; step < 40 && detector.getState() != AudioLatencyDetector::found
                           && detector.getState() != AudioLatencyDetector::timedOut;
             ++step)
            driver->run (0.1);

        // The poll is called by hand so the result is delivered without waiting on a real timer.
        detector.timerCallback();   // the 100 ms result poll
    }

    // Labels and calibration state update only on this timer, so tests call it explicitly before
    // reading them.
    void refresh() { dialog->timerCallback (PedalOptionsComponent::refreshTimer); }

    /** Typing as the keyboard does it: through the field's input rules, then its change message. */
    void type (const juce::String& keys, bool clearFirst = true)
    {
        auto& field = dialog->getLatencyEditor();

        if (clearFirst)
        {
            // Sending the change notification lets the empty field also clear the stored latency,
            // as the "" case stores 0.
            field.setText ({}, true);
            pump (30);   // the field's own value follows asynchronously, before the next key
        }

        field.insertTextAtCaret (keys);
        pump (30);   // the text editor tells its listeners asynchronously
    }

    juce::String message() { return dialog->getMessageLabel().getText(); }

    bool controlsEnabled()
    {
        // The four controls that stay disabled while a measurement runs and that must come back
        // afterwards.
        return dialog->getCalibrateButton().isEnabled() && dialog->getLatencyEditor().isEnabled()
            && dialog->getComboBox ("blockSize")->isEnabled() && dialog->getComboBox ("inAdjust")->isEnabled();
    }

    SimulatedPedal* pedal = nullptr;
    UsbDevice* device = nullptr;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    std::unique_ptr<VirtualTimeDriver> driver;
    std::unique_ptr<ThornvaleAudioProcessorEditor> editor;
    PedalOptionsComponent* dialog = nullptr;
};

TEST_F (PedalOptionsTest, ChoosingABlockSizeStoresItAndCalibratesTheNewFigureShowsWithinOneRefresh)
{
    constexpr int converterLatency = 75;
    start (converterLatency, 10);
    // The dialog is centred in a 480 by 660 editor: x = (480 - 403) / 2 = 38, y = (660 - 475) / 2
    // = 92.
    EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> ((480 - 403) / 2, (660 - 475) / 2, 403, 475));
    EXPECT_EQ (dialog->getLatencyEditor().getText(), "10");
    pedal->clearReceivedMessages();

    auto* blockSize = dialog->getComboBox ("blockSize");
    ASSERT_EQ (blockSize->getText(), "Same As Host");
    // Index 4 is chosen only if it really means 128; otherwise -1 selects nothing and the assert
    // below fails.
    blockSize->setSelectedItemIndex (BlockSizeConstrainer::allowedValues[4] == 128 ? 4 : -1,
                                     juce::sendNotificationSync);
    ASSERT_EQ (blockSize->getText(), "128 samples");
    EXPECT_EQ (device->getSettings().blockSize.get(), 128);

    // Calibrate start: F0 00 02 26 02 00, the id, 0x10 | (channel + 1), 0D 01 F7.
    ASSERT_TRUE (pumpUntil (
        [this] { return pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::calibrate) == 1; }));
    const auto options = pedal->getOptions();
    // Channel is zero-based, so channel 0 gives 0x11 in the status-like byte.
    const std::vector<juce::uint8> start {
        0xF0, 0x00, 0x02, 0x26, 0x02, 0x00, options.sysexId, (juce::uint8) (0x10 | (options.channel + 1)),
        0x0D, 0x01, 0xF7
    };
    // The start message must be the last thing the pedal received.
    EXPECT_EQ (bytesOf (pedal->getReceivedMessages().back()), start);

    // While it measures the dialog says so and nothing that would disturb it can be touched.
    EXPECT_EQ (dialog->getCalibration(), PedalOptionsComponent::Calibration::waiting);
    EXPECT_TRUE (message().startsWith ("Measuring"));
    EXPECT_FALSE (dialog->getCalibrateButton().isEnabled());
    EXPECT_FALSE (dialog->getComboBox ("blockSize")->isEnabled());
    EXPECT_FALSE (dialog->getComboBox ("outAdjust")->isEnabled());
    EXPECT_FALSE (dialog->getLatencyEditor().isEnabled());
    EXPECT_TRUE (dialog->getDoneButton().isEnabled());

    measure();
    // The stored figure is the echo delay less the detector's resultOffset, so converter latency
    // 75 stores 75 - resultOffset.
    const int extra = converterLatency - AudioLatencyDetector::resultOffset;
    EXPECT_EQ (device->getSettings().extraLatency.get(), extra) << "measured with the new block size";
    EXPECT_EQ (dialog->getLatencyEditor().getText(), juce::String (extra)) << "the field follows at once";

    // The editor field updated at once, but the total, block size and calibration state wait for
    // the refresh.
    refresh();
    EXPECT_EQ (dialog->getTotalLatencyLabel().getText(), juce::String (processor->getBlockPath().getLatency()));
    EXPECT_EQ (dialog->getHostBlockSizeLabel().getText(), "512");
    EXPECT_EQ (dialog->getCalibration(), PedalOptionsComponent::Calibration::measured);
    EXPECT_TRUE (message().contains (juce::String (extra) + " samples")) << message();
    EXPECT_TRUE (controlsEnabled());
    // One calibrate message to start and a second to stop.
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::calibrate), 2) << "start, then stop";

    // "Done" closes the dialog and every change stays with the pedal.
    dialog->buttonClicked (&dialog->getDoneButton());
    EXPECT_FALSE (editor->getDialogs().isShowing());
    EXPECT_EQ (device->getSettings().blockSize.get(), 128);
}

TEST_F (PedalOptionsTest, ACalibrationThatFindsNoEchoSaysSoAndKeepsTheOldFigure)
{
    // The pulse comes back later than the detector listens: no echo.
    start (AudioLatencyDetector::maxLatencySamples + 1000, 25);
    // Read before measuring so that a failed calibration can be shown to leave the total
    // unchanged.
    const auto totalBefore = processor->getBlockPath().getLatency();

    dialog->buttonClicked (&dialog->getCalibrateButton());
    measure();
    EXPECT_EQ (device->getLastCalibrationResult(), UsbDevice::noEcho);
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::calibrate), 2)
        << "the pedal is told the measurement ended";

    refresh();
    EXPECT_EQ (dialog->getCalibration(), PedalOptionsComponent::Calibration::noEcho);
    EXPECT_TRUE (message().startsWith ("No echo")) << message();
    EXPECT_EQ (device->getSettings().extraLatency.get(), 25);
    EXPECT_EQ (dialog->getLatencyEditor().getText(), "25");
    EXPECT_EQ (dialog->getTotalLatencyLabel().getText(), juce::String (totalBefore));
    EXPECT_TRUE (controlsEnabled()) << "the user can try again";
}

TEST_F (PedalOptionsTest, DoneWaitsForTheUserOnlyForAnUnmeasuredPedal)
{
    start (75, 0);

    struct Action
    {
        const char* what;
        std::function<void()> act;
    };
    const Action actions[] = {
        { "Calibrate", [this] { dialog->buttonClicked (&dialog->getCalibrateButton()); } },
        { "an output buffer size",
          [this] { dialog->getComboBox ("outAdjust")->setSelectedItemIndex (2, juce::sendNotificationSync); } },
        { "the latency field", [this] { type ("0"); } },
    };

    for (auto& action : actions)
    {
        // An extra latency of 0 marks the pedal as unmeasured, which makes the dialog demand a
        // calibration; the dialog is reopened so it sees that.
        device->getSettings().extraLatency.setValue (0, nullptr);
        openDialog();
        ASSERT_TRUE (dialog->getMustCalibrate()) << action.what;
        refresh();
        EXPECT_FALSE (dialog->getDoneButton().isEnabled()) << action.what;

        action.act();
        refresh();
        EXPECT_TRUE (dialog->getDoneButton().isEnabled()) << action.what;

        // The Calibrate action leaves a measurement running; it is finished so the next action
        // starts from an idle device.
        if (device->isCalibrating() || dialog->getCalibration() == PedalOptionsComponent::Calibration::waiting)
            measure();
    }

    // Any nonzero figure, such as 12, counts as calibrated, so Done is enabled without a refresh.
    device->getSettings().extraLatency.setValue (12, nullptr);
    openDialog();
    EXPECT_FALSE (dialog->getMustCalibrate());
    EXPECT_TRUE (dialog->getDoneButton().isEnabled()) << "a calibrated pedal";
}

TEST_F (PedalOptionsTest, TheLatencyFieldTakesUpToFourDigitsAndNothingElse)
{
    start (75, 30);

    struct Case
    {
        const char* keys;
        const char* shown;
        int stored;
    };
    // Keys past four digits are dropped, a leading zero is shown but not stored, non-digits are
    // skipped, and an empty field stores 0.
    const Case cases[] = {
        { "12345", "1234", 1234 },
        { "0999", "0999", 999 },
        { "4a2-b", "42", 42 },
        { "", "", 0 },
    };

    for (auto& c : cases)
    {
        type (c.keys);
        EXPECT_EQ (dialog->getLatencyEditor().getText(), c.shown) << c.keys;
        EXPECT_EQ (device->getSettings().extraLatency.get(), c.stored) << c.keys;
    }
}

TEST_F (PedalOptionsTest, WithoutAPedalTheDialogDoesNotOpenAndACalibrationHasNobodyToAsk)
{
    start (75, 30);
    // The dialog stays open after the device goes, so its buttons can still be pressed.
    processor->getSession().releaseDevice();
    ASSERT_EQ (processor->getDevice(), nullptr);

    // With no device the press resolves at once to noPedal instead of waiting.
    dialog->buttonClicked (&dialog->getCalibrateButton());
    EXPECT_EQ (dialog->getCalibration(), PedalOptionsComponent::Calibration::noPedal);
    EXPECT_TRUE (controlsEnabled()) << "nothing to wait for";

    editor->getDialogs().close();
    editor->getActions().showPedalOptions();
    EXPECT_FALSE (editor->getDialogs().isShowing());
}

TEST_F (PedalOptionsTest, TheResamplingQualityReachesTheStreamAndItsExtraDelayTheReportedLatency)
{
    start (75, 10);
    refresh();
    const int totalBefore = dialog->getTotalLatencyLabel().getText().getIntValue();
    auto* quality = dialog->getComboBox ("resampler");
    ASSERT_NE (quality, nullptr);
    EXPECT_EQ (quality->getText(), "Standard");

    quality->setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (device->getSettings().resampler.get(), DeviceSettings::highQualityResampler);
    // A second of audio lets the stream take up the new resampler before the total is read.
    driver->run (1.0);
    refresh();

    AudioIODeviceSource::Setup high, standard;
    high.resampler = ResamplingCircularAudioBuffer::Quality::high;
    // The difference between the high and standard interpolator delays is counted twice in the
    // reported total.
    const int extra = 2
                    * (AudioIODeviceSource::interpolatorDelay (high)
                       - AudioIODeviceSource::interpolatorDelay (standard));
    EXPECT_GT (extra, 0);
    EXPECT_EQ (dialog->getTotalLatencyLabel().getText().getIntValue(), totalBefore + extra);
    EXPECT_EQ (processor->getBlockPath().getLatency(), totalBefore + extra);
    EXPECT_EQ (device->getAudioStream().getActiveSetup().resampler, ResamplingCircularAudioBuffer::Quality::high);

    // Reopening builds the combo box from the stored setting, not from the previous dialog.
    openDialog();
    EXPECT_EQ (dialog->getComboBox ("resampler")->getText(), "High") << "the dialog shows the stored choice";
}
