#pragma once

#include "Devices/PresetRecord.h"
#include "Devices/UsbDevice.h"
#include "Devices/UsbDeviceManager.h"
#include "Utilities/AdvisorySection.h"
#include "Parameters/AudioValueTreeState.h"
#include "StateCodec.h"

/** The pedal an instance uses: taking and giving it up (also the pedal a restored state names,
    when it appears), the pedal's messages in and the instance's out, and the two re-entrancy
    sections (ScopedProgramLoad, ScopedDeviceMessage) that keep the two directions from echoing
    each other.

    Threads: message thread.
*/
class PedalSession : public UsbDevice::Listener,
                     public UsbBaseDeviceManager<UsbDevice>::Listener
{
public:
    /** What the session asks of the instance that owns it. */
    class Owner
    {
    public:
        virtual ~Owner() = default;
        /** A pedal was taken (or nullptr: given up); called before the pedal hears anything. */
        virtual void pedalTaken (UsbDevice* pedal) = 0;
        /** The pedal answered: a fresh instance asks for its live state, a restored one sends its own. */
        virtual void pedalConnected (UsbDevice& pedal) = 0;
        virtual void pedalLatencyChanged() = 0;
        /** The pedal recalled one of its presets (or its live settings): a program load. */
        virtual void pedalRecalledPreset (const PRESET& record) = 0;
        /** The pedal selected a program (its ProgramChange). */
        virtual void pedalSelectedProgram (int program) = 0;
        /** The pedal sent its live settings. */
        virtual void pedalSentLiveState (const PRESET& record) = 0;
        /** Something the editor shows changed: the pedal's table, its footswitches, its status. */
        virtual void pedalStateChanged() = 0;
    };

    PedalSession (Owner& ownerToTell, AudioValueTreeState& parameters, PresetTable& pedalPresets,
                  UsbBaseDeviceManager<UsbDevice>& manager);
    ~PedalSession() override;

    UsbDevice* getDevice() const noexcept { return device; }
    /** The mode the pedal in use was last asked for (it has none until it answers). */
    // clang-format off
    UsbDevice::Mode getRequestedMode() const noexcept     { return requestedMode; }
    juce::uint8 getFootswitchState() const noexcept       { return footswitchState; }
    // clang-format on
    /** Whether the pedal in use has sent its whole preset table since it was taken (or since its
        slots changed without a batch of ours). */
    bool hasReadPresetTable() const noexcept { return presetTableRead; }
    /** The pedal's slots changed behind our back (its factory reset): its table counts as unread
        until it has sent it again, and it is asked for it. */
    void readPresetTableAgain();

    /** Takes the pedal of that name in that mode (or changes the mode of the pedal in use); a
        pedal another instance holds is left alone. */
    void setUsbDevice (juce::StringRef name, UsbDevice::Mode mode);
    /** Gives the pedal up (ReleasePedal; its ports and audio close). */
    void releaseDevice();

    /** The pedal a restored state names: taken by takePendingDevice() or when it appears. */
    void setPendingDevice (const juce::String& name, UsbDevice::Mode mode);
    /** Takes the named pedal when none is in use. */
    void takePendingDevice();
    // clang-format off
    const juce::String& getPendingDeviceName() const noexcept   { return pendingDeviceName; }
    UsbDevice::Mode getPendingDeviceMode() const noexcept       { return pendingDeviceMode; }
    // clang-format on

    /** Whether a render should wait for the pedal's audio: a pedal in use in audio mode (or
        asked for it and not answering yet), or else the pedal a restored state names, in audio
        mode. */
    bool expectsAudio() const noexcept;

    /** The pedal a saved state names: the pedal in use; else the one a restore named that has not
        been taken (yet), so that a project saved while its pedal is unplugged still names it. */
    StateCodec::Pedal getPedalToSave() const;

    /** Sends one parameter's change to the pedal, unless it came from the pedal or a program load. */
    void sendParameterChange (const AudioValueTreeState::Parameter& parameter, int value, int controllerNumber);
    /** Sends the whole state in one SetLiveState; nothing happens while there is no pedal. */
    void sendState (const PRESET& record);
    /** Writes presets into the pedal (records with byte 0 = the destination slot), then asks for
        its table; returns the slots written, in order. */
    juce::Array<int> sendHardwarePresets (const juce::Array<PRESET>& records, bool writeBack);

    /** Held while a program loads: its single parameter changes are not sent one by one (and
        the instance loads nothing else meanwhile). Sections nest. */
    class ScopedProgramLoad final
    {
    public:
        explicit ScopedProgramLoad (PedalSession& s) noexcept : section (s.programLoadSection) {}

    private:
        AdvisorySection section;
        JUCE_DECLARE_NON_COPYABLE (ScopedProgramLoad)
    };

    /** Held while the pedal's messages are handled: nothing goes back to the pedal. */
    class ScopedDeviceMessage final
    {
    public:
        explicit ScopedDeviceMessage (PedalSession& s) noexcept : section (s.deviceMessageSection) {}

    private:
        AdvisorySection section;
        JUCE_DECLARE_NON_COPYABLE (ScopedDeviceMessage)
    };

    // clang-format off
    bool isLoadingProgram() const noexcept            { return AdvisorySection::isHeld (programLoadSection); }
    bool isHandlingDeviceMessage() const noexcept     { return AdvisorySection::isHeld (deviceMessageSection); }
    // clang-format on

    // UsbDevice::Listener
    void incomingMidiMessage (UsbDevice*, const juce::MidiMessage&) override;
    void deviceStatusChanged (UsbDevice*) override;
    void deviceConnected (UsbDevice*) override;
    void deviceLatencyChanged (int) override;

    // UsbBaseDeviceManager<UsbDevice>::Listener
    void deviceAdded (UsbDevice*) override;
    void deviceRemoved (UsbDevice*) override;

private:
    void setDevice (UsbDevice* newDevice);

    int deviceMessageSection = 0;
    int programLoadSection = 0;

    Owner& owner;
    AudioValueTreeState& parameterState;
    PresetTable& hardwarePresets;
    PresetTable stagedPresets;
    UsbBaseDeviceManager<UsbDevice>& deviceManager;

    UsbDevice* device = nullptr;
    juce::String pendingDeviceName;
    UsbDevice::Mode pendingDeviceMode = UsbDevice::audio;
    UsbDevice::Mode requestedMode = UsbDevice::none;
    juce::uint8 footswitchState = 0;
    bool presetTableRead = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PedalSession)
};
