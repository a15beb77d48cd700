#pragma once

#include "AlertBoxComponent.h"
#include "Devices/UsbDevice.h"
#include "Settings/DeviceSettings.h"

/** The device options of the pedal in use: its block size, its two buffer sizes, its resampling
    quality ("Standard" or "High") and its extra system latency, with the host's block size and the total latency the plug-in reports. It is a
    second view on the pedal's own settings tree, so every change reaches the pedal's stream at
    once and stays when the dialog closes.

    It asks its Owner to start a calibration and for the figures it shows (Figures); "Done" calls
    its onDone function. Every 250 ms it asks for the figures again. While a
    calibration it asked for runs, it says so and the controls that would disturb it are off;
    when it ends, it says how.

    Message thread.
*/
class PedalOptionsComponent final : public AlertBoxComponent,
                                    public DeviceSettings::Listener,
                                    public juce::MultiTimer
{
public:
    /** What the dialog shows of the host and the pedal in use. */
    struct Figures
    {
        int hostBlockSize = 0, totalLatency = 0;
        bool calibrating = false;    ///< the pedal is measuring
        int calibrationsEnded = 0;   ///< the pedal's count of measurements that ended
        UsbDevice::CalibrationResult calibrationResult = UsbDevice::notCalibrated;   ///< how the last one ended
    };

    /** Who the dialog asks (the editor): about the pedal in use now, which may have gone or
        changed since the dialog opened. */
    class Owner
    {
    public:
        virtual ~Owner() = default;

        /** Sends the pedal in use Calibrate: false when there is no pedal to send it to. */
        virtual bool startCalibration() = 0;
        /** The figures as they are now (a pedal's calibration state stays 0 without a pedal). */
        virtual Figures figures() = 0;
    };

    static constexpr int refreshTimer = 0;
    static constexpr int refreshIntervalMs = 250;
    /** Refreshes to wait for a calibration that was asked for to end (10 s). */
    static constexpr int calibrationWaitTicks = 40;
    static constexpr int maxLatencyCharacters = 4;

    /** The tree is the pedal's "DEVICE" settings tree. mustCalibrate keeps "Done" off until the
        user acts (calibrates, changes an option or edits the latency). The owner outlives the
        dialog; onDone is called when "Done" is clicked (it may delete the dialog). */
    PedalOptionsComponent (juce::ValueTree settingsTree, bool mustCalibrate, Owner& owner,
                           std::function<void()> onDone);
    ~PedalOptionsComponent() override;

    /** The dialog on host, "Done" closing it. */
    static PedalOptionsComponent& show (DialogHost& host, const juce::ValueTree& settingsTree, bool mustCalibrate,
                                        Owner& owner);

    /** "mustCalibrate" for a pedal: in audio mode, its stream prepared by the host and reporting
        a latency, and its "extraLatency" still 0. */
    static bool needsCalibration (class UsbDevice& pedal);

    void comboBoxChanged (juce::ComboBox*) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void settingsChanged() override;
    void timerCallback (int timerId) override;
    void updateUI();

    /** Where a calibration this dialog asked for stands. */
    enum class Calibration
    {
        idle,
        waiting,
        measured,
        noEcho,
        noPedal,
        unfinished
    };
    // clang-format off
    Calibration getCalibration() const noexcept      { return calibration; }
    bool getMustCalibrate() const noexcept           { return mustCalibrate; }
    // clang-format on

    // clang-format off
    juce::ComboBox* getComboBox (const juce::String& name) const;
    juce::TextEditor& getLatencyEditor() const noexcept    { return *latencyEditor; }
    juce::Label& getHostBlockSizeLabel() const noexcept    { return *hostBlockSizeLabel; }
    juce::Label& getTotalLatencyLabel() const noexcept     { return *totalLatencyLabel; }
    juce::Button& getCalibrateButton() const noexcept      { return *calibrateButton; }
    juce::Button& getDoneButton() const noexcept           { return *doneButton; }
    // clang-format on

    static constexpr const char* instructions =
        "Please select your desired audio block size, or calibrate the current block size.";

private:
    void startCalibration();
    void showCalibration();

    juce::ValueTree tree;
    DeviceSettings settings;
    Owner& owner;
    std::function<void()> onDone;
    bool mustCalibrate;
    juce::TextEditor* latencyEditor = nullptr;
    juce::Label* hostBlockSizeLabel = nullptr;
    juce::Label* totalLatencyLabel = nullptr;
    juce::TextButton* calibrateButton = nullptr;
    juce::TextButton* doneButton = nullptr;

    Calibration calibration = Calibration::idle;
    int endedBefore = 0;   // the pedal's count of ended calibrations when this one was asked for
    int ticksWaiting = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PedalOptionsComponent)
};
