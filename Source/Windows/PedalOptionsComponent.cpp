/*
 * Builds the device options dialog and keeps it in step with the pedal. Every control writes
 * straight into DeviceSettings on the pedal's tree, and settingsChanged copies latency changes
 * made elsewhere back into the editor. A 250 ms timer calls updateUI, which re-reads the Owner's
 * figures. updateUI moves a requested calibration from waiting to its outcome by comparing the
 * pedal's count of ended calibrations with the count saved when the calibration was asked for.
 * While anything is measuring, it turns off the controls that would disturb the measurement.
 */
#include "PedalOptionsComponent.h"

namespace
{
    // Maps a setting to its combo item: its position in the constrainer's allowedValues. If the
    // list were 0, 64, 128, the value 128 would give 2. A value not in the list falls back to the
    // first item.
    template <typename Constrainer>
    int indexOf (int value)
    {
        int index = 0;

        for (auto allowed : Constrainer::allowedValues)
        {
            if (allowed == value)
                return index;

            ++index;
        }

        return 0;
    }
}

PedalOptionsComponent::PedalOptionsComponent (juce::ValueTree settingsTree, bool mustCalibrateFirst, Owner& ownerToAsk,
                                              std::function<void()> onDoneToUse)
    : AlertBoxComponent ("Device Options", {}),
      tree (std::move (settingsTree)),
      settings (tree),
      owner (ownerToAsk),
      onDone (std::move (onDoneToUse)),
      mustCalibrate (mustCalibrateFirst)
{
    setMessage (instructions, 2);

    juce::StringArray blockSizes;

    // The 0 entry uses the constrainer's own text, and every other entry reads as "N samples".
    // comboBoxChanged reads the number back from this text.
    for (auto v : BlockSizeConstrainer::allowedValues)
        blockSizes.add (v == 0 ? BlockSizeConstrainer::textFor (v) : juce::String (v) + " samples");

    // Both buffer-size combos share one list of options.
    const auto bufferSizes = AllowedValueConstrainer<BufferSizeConstrainer>::options();

    addLabel ("Block Size", Row::sharedWithNext (0.35));
    addComboBox ("blockSize", blockSizes, indexOf<BlockSizeConstrainer> (settings.blockSize.get()));
    addLabel ("Output Buffer Size", Row::sharedWithNext (0.5));
    addComboBox ("outAdjust", bufferSizes, indexOf<BufferSizeConstrainer> (settings.outAdjust.get()));
    addLabel ("Input Buffer Size", Row::sharedWithNext (0.5));
    addComboBox ("inAdjust", bufferSizes, indexOf<BufferSizeConstrainer> (settings.inAdjust.get()));
    addLabel ("Resampling Quality", Row::sharedWithNext (0.5));
    addComboBox ("resampler", AllowedValueConstrainer<ResamplerConstrainer>::options(),
                 indexOf<ResamplerConstrainer> (settings.resampler.get()));

    addLabel ("Extra System Latency", Row::sharedWithNext (0.6));
    // Digits only and at most 4 of them, so the typed latency stays within 0..9999.
    latencyEditor = addTextEditor (juce::String (settings.extraLatency.get()), maxLatencyCharacters);
    latencyEditor->setInputRestrictions (maxLatencyCharacters, "0123456789");

    auto warning = std::make_unique<AttributedLabel>();
    warning->setColour (juce::Label::textColourId, findColour (juce::AlertWindow::textColourId));
    warning->setText ("Warning: modifying latency without calibration may result in out-of-sync audio from the plugin");
    addComponent (std::move (warning), Row::spanning (2, 1.0));

    addLabel ("Host Block Size", Row::sharedWithNext (0.6));
    hostBlockSizeLabel = addLabel ("-");
    addLabel ("Total Latency", Row::sharedWithNext (0.6));
    totalLatencyLabel = addLabel ("-");

    updateLayout();
    calibrateButton = addButton ("Calibrate", [this] { startCalibration(); });
    doneButton = addButton ("Done",
                            [this]
                            {
                                if (onDone != nullptr)
                                    onDone();   // closes the dialog: nothing after it
                            });
    // With mustCalibrate, "Done" stays off until the user calibrates or changes an option.
    doneButton->setEnabled (! mustCalibrate);

    settings.addListener (this);
    // Fills the figures and the calibration text at once, rather than after the first 250 ms tick.
    updateUI();
    startTimer (refreshTimer, refreshIntervalMs);
}

PedalOptionsComponent::~PedalOptionsComponent()
{
    // Stops the refresh and the settings callbacks, so neither reaches a dialog being destroyed.
    stopTimer (refreshTimer);
    settings.removeListener (this);
}

PedalOptionsComponent& PedalOptionsComponent::show (DialogHost& host, const juce::ValueTree& settingsTree,
                                                    bool mustCalibrate, Owner& owner)
{
    const auto& area = host.getOwner();
    // The dialog is sized from the host's owner: 800 x 600 gives 723 x 430. host.closer() becomes
    // onDone, so "Done" closes it.
    return host.show (std::make_unique<PedalOptionsComponent> (settingsTree, mustCalibrate, owner, host.closer()),
                      host.centred (area.getWidth() - 77, area.getHeight() * 3 / 4 - 20));
}

bool PedalOptionsComponent::needsCalibration (UsbDevice& pedal)
{
    if (pedal.getMode() != UsbDevice::audio)
        return false;

    auto& stream = pedal.getAudioStream();
    const auto& setup = stream.getActiveSetup();
    // True only when the host has prepared the stream (sample rate and block size set), a latency
    // is reported and no extra latency was ever set. For example, 48000 Hz, 256 samples and a
    // total of 512 with extraLatency 0 gives true. After a calibration sets the extra latency, it
    // gives false.
    return setup.sampleRate != 0.0 && setup.hostBlockSize != 0 && stream.getTotalLatency() != 0
        && pedal.getSettings().extraLatency.get() == 0;
}

juce::ComboBox* PedalOptionsComponent::getComboBox (const juce::String& name) const
{
    // A linear search by component name; nullptr when no combo box has that name.
    for (auto* c : getComponents())
        if (auto* box = dynamic_cast<juce::ComboBox*> (c); box != nullptr && box->getName() == name)
            return box;

    return nullptr;
}

//==============================================================================
void PedalOptionsComponent::comboBoxChanged (juce::ComboBox* box)
{
    const auto name = box->getName();

    if (name == "blockSize")
    {
        // "256 samples" reads as 256. A new block size is followed by a calibration, which also
        // clears mustCalibrate.
        settings.blockSize.setValue (box->getText().getIntValue(), nullptr);   // "Same As Host" reads as 0
        startCalibration();
    }
    else if (name == "outAdjust" || name == "inAdjust" || name == "resampler")
    {
        // The high-quality resampler's extra delay is known and reported: no new calibration.
        auto& value = name == "outAdjust" ? settings.outAdjust
                                          : (name == "inAdjust" ? settings.inAdjust : settings.resampler);
        value.setValue (box->getSelectedItemIndex(), nullptr);
        mustCalibrate = false;
        updateUI();
    }
    else
    {
        jassertfalse;   // a combo box this dialog did not make
    }
}

void PedalOptionsComponent::textEditorTextChanged (juce::TextEditor& editor)
{
    if (&editor != latencyEditor)
        return;

    settings.extraLatency.setValue (editor.getText().getIntValue(),
                                    nullptr);   // "" is 0; the constrainer keeps 0..9999
    // Editing the latency counts as acting, so "Done" turns on.
    mustCalibrate = false;
    updateUI();
}

void PedalOptionsComponent::settingsChanged()
{
    // Only a change made elsewhere (a calibration) rewrites the field; what the user is typing
    // ("0999" is 999) stays as typed.
    const int latency = settings.extraLatency.get();

    // setText with false sends no change message, so textEditorTextChanged is not called again and
    // mustCalibrate stays as it was.
    if (latencyEditor->getText().getIntValue() != latency)
        latencyEditor->setText (juce::String (latency), false);
}

void PedalOptionsComponent::timerCallback (int timerId)
{
    if (timerId != refreshTimer)
        return;

    // Ticks count only while waiting. updateUI gives up after more than 40 of them, that is on the
    // 41st refresh, about 10.25 s.
    if (calibration == Calibration::waiting)
        ++ticksWaiting;

    updateUI();
}

//==============================================================================
void PedalOptionsComponent::startCalibration()
{
    mustCalibrate = false;
    // Saves the pedal's count of ended calibrations. If it was 3 and later reads 4, the
    // calibration asked for here has ended. When the owner has no pedal, the state goes straight
    // to noPedal.
    endedBefore = owner.figures().calibrationsEnded;
    ticksWaiting = 0;
    calibration = owner.startCalibration() ? Calibration::waiting : Calibration::noPedal;
    updateUI();
}

void PedalOptionsComponent::updateUI()
{
    const auto figures = owner.figures();
    hostBlockSizeLabel->setText (juce::String (figures.hostBlockSize), juce::dontSendNotification);
    totalLatencyLabel->setText (juce::String (figures.totalLatency), juce::dontSendNotification);

    if (calibration == Calibration::waiting)
    {
        // The pedal's own result decides between measured and noEcho. Any result other than
        // measured counts as no echo.
        if (figures.calibrationsEnded > endedBefore)
            calibration = figures.calibrationResult == UsbDevice::measured ? Calibration::measured
                                                                           : Calibration::noEcho;
        else if (ticksWaiting > calibrationWaitTicks)
            calibration = Calibration::unfinished;
    }

    // A calibration the pedal reports on its own, even one this dialog did not ask for, also locks
    // the controls.
    const bool measuring = calibration == Calibration::waiting || figures.calibrating;

    // Only the combo boxes and the latency editor are switched; the labels and the warning stay as
    // they are.
    for (auto* c : getComponents())
        if (dynamic_cast<juce::ComboBox*> (c) != nullptr || c == latencyEditor)
            c->setEnabled (! measuring);

    calibrateButton->setEnabled (! measuring);
    doneButton->setEnabled (! mustCalibrate);
    showCalibration();
}

void PedalOptionsComponent::showCalibration()
{
    juce::String text;

    switch (calibration)
    {
        // clang-format off
        case Calibration::idle:       text = instructions; break;
        case Calibration::waiting:    text = "Measuring the pedal's latency...\nPlease wait."; break;
        case Calibration::measured:   text = "Calibration done: the extra system\nlatency is now " + juce::String (settings.extraLatency.get()) + " samples."; break;
        case Calibration::noEcho:     text = "No echo came back from the pedal:\nthe latency was not measured."; break;
        case Calibration::noPedal:    text = "There is no pedal to calibrate."; break;
        case Calibration::unfinished: text = "The calibration did not finish:\nthe latency was not measured."; break;
            // clang-format on
    }

    // updateUI runs every 250 ms, so the message is set and the layout redone only when the text
    // actually changes.
    if (getMessageLabel().getText() != text)
    {
        setMessage (text, 2);
        updateLayout();
    }
}
