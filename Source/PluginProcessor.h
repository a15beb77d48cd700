#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "BlockPath.h"
#include "PedalMaintenance.h"
#include "PedalSession.h"
#include "Presets/PresetFormat.h"
#include "Presets/PresetLibrary.h"
#include "Presets/Programs.h"
#include "StateCodec.h"
#include "Updates/UpdateCheck.h"
#include "Devices/PedalProtocol.h"
#include "Devices/UsbDevice.h"
#include "Devices/UsbDeviceManager.h"
#include "Settings/SettingsFile.h"
#include "Parameters/AudioValueTreeState.h"
#include "Utilities/MessageThread.h"
#include "Utilities/PluginLog.h"

/** The object the host creates for each instance of the plug-in: the façade the rest of the
    plug-in talks to.

    It owns the parameter tree (made from ParameterTable), the preset library (PresetLibrary),
    the program loaded and the comparison slots (Programs), the saved state (StateCodec), the
    pedal in use (PedalSession), the backups, resets and firmware update of that pedal
    (PedalMaintenance), the host's side of the audio bridge (BlockPath), the plug-in settings
    file and the online check (UpdateCheck), and ties them together: a program load sets the
    parameters and goes to the pedal in one message, a parameter change goes to the pedal and
    marks the program modified, the pedal's latency goes to the host.

    Threads: the host's audio thread calls processBlock and processBlockBypassed; a host may call
    the state, program and preparation calls from its own thread (they then hold the message
    thread's lock); everything else runs on the message thread.
*/
class ThornvaleAudioProcessor : public juce::AudioProcessor,
                                public AudioValueTreeState::Listener,
                                public juce::MultiTimer,
                                public UsbDevice::Holder,
                                private PedalSession::Owner,
                                private Programs::Listener,
                                public juce::ChangeBroadcaster
{
public:
    using Parameter = AudioValueTreeState::Parameter;

    enum TimerIds
    {
        takePendingDeviceTimer = 1,   ///< 200 ms after a restore: takes the pedal it names
        blockWatchTimer = 3           ///< while prepared: plans the pedal's stream for the host's real blocks
    };

    static constexpr int blockWatchIntervalMs = 500;

    ThornvaleAudioProcessor();
    ~ThornvaleAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Thornvale"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    /** Host audio thread. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) noexcept override;
    /** Host audio thread. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) noexcept override;
    // clang-format off
    double getTailLengthSeconds() const override   { return 0.0; }
    bool acceptsMidi() const override              { return false; }
    bool producesMidi() const override             { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override                { return true; }
    int getNumPrograms() override                  { return library.getNumPrograms(); }
    int getCurrentProgram() override               { return programs->getCurrentProgram(); }
    void setCurrentProgram (int index) override    { programs->select (index); }
    const juce::String getProgramName (int index) override   { return library.getProgramName (index); }
    // clang-format on
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    UsbDevice* getDevice() override { return session.getDevice(); }

    void parameterChanged (Parameter* parameter, int value, int controllerNumber) override;
    bool updateExtraParameters() override { return programs->applyRequested(); }

    void timerCallback (int timerId) override;

    //==============================================================================
    /** Applies a saved state blob (message thread). */
    void setMemBlockStateInformation (const juce::MemoryBlock& blob);

    /** True while a restore from a thread that could not take the message thread's lock waits
        to be applied; getStateInformation gives that state meanwhile. */
    bool isRestorePending() const { return stateCodec.isRestorePending(); }

    /** The program loaded, the comparison slots and the rules around them. */
    Programs& getPrograms() noexcept { return *programs; }
    /** The presets: the pedal's, the factory's and the user's. */
    const PresetLibrary& getLibrary() const noexcept { return library; }

    /** Reads the user folder's presets again; a file refused (no regular file, too long) is
        skipped and named in the log. */
    void loadUserPresets();

    /** Writes a user preset and adds it to the list (see Programs::saveUserPreset): its program
        number, or −1 when nothing was written (which the log says). */
    int saveUserPreset (const juce::File& file, std::unique_ptr<PresetFormat> preset);

    /** What the online check found, for the pedal in use (its firmware) or none. */
    UpdateOffer getVersionQuery();

    /** Writes presets into the pedal (records with byte 0 = the destination slot); returns how
        many were sent. */
    int sendHardwarePresetsToDevice (const juce::Array<PRESET>& records, bool writeBack);

    /** The latency reported to the host: the pedal stream's, or an estimate from the settings of
        the most recently used pedal when there is none. */
    int computeLatency() const;

    // clang-format off
    AudioValueTreeState& getParameterState() noexcept   { return parameterState; }
    UsbBaseDeviceManager<UsbDevice>& getDeviceManager() noexcept   { return *deviceManager; }
    // clang-format on
    /** The host's side of the audio bridge (the latency reported, the planned block, the render's waits and dry count). */
    BlockPath& getBlockPath() noexcept { return *blockPath; }
    /** The pedal in use, its traffic and the pedal a restored state names. */
    // clang-format off
    PedalSession& getSession() noexcept                            { return session; }
    SettingsFile* getSettingsFile() noexcept              { return settingsFile.get(); }
    UpdateCheck& getOnlineUpdater() noexcept            { return *onlineUpdater; }
    // clang-format on
    /** Holds a new instance's own state for a moment after construction (see StateCodec). */
    // clang-format off
    StateCodec::Arbiter& getStateArbiter() noexcept       { return stateCodec.arbiter; }
    bool isFreshInstance() const noexcept                 { return freshInstance; }
    // clang-format on

    /** Message thread: how many seconds of the last offline render (an export, a bounce) went
        out with the dry signal because the pedal did not stream (0: none, or forgotten). The
        window shows it until the user has read it (forgetLastRenderDrySeconds). */
    // clang-format off
    double getLastRenderDrySeconds() const noexcept   { return lastRenderDrySeconds; }
    void forgetLastRenderDrySeconds()                 { lastRenderDrySeconds = 0.0; }
    // clang-format on

    /** Backs up the presets of the pedal in use, then writes the records into its slots (as
        sendHardwarePresetsToDevice); written is the count of slots written. Fails, and writes
        nothing, without a pedal in use or when the backup fails. Message thread. */
    [[nodiscard]] juce::Result sendHardwarePresetsWithBackup (const juce::Array<PRESET>& records,
                                                              juce::File& backupFolder, int& written,
                                                              bool writeBack = false);

    /** The presets' backups, the factory resets and the firmware update of the pedal in use. */
    PedalMaintenance& getMaintenance() noexcept { return maintenance; }

    /** The pedals in bootloader mode (held here, so that one already there is known at once). */
    UsbBaseDeviceManager<UsbBootDevice>& getBootDeviceManager() noexcept { return *bootDeviceManager; }

    static constexpr const char* simulatedPedalsKey = "simulatedPedals";
    static constexpr int takePendingDeviceDelayMs = 200;

private:
    void sendStateToDevice();
    void updateLatency();
    void updatePedalExpected();
    void reportFinishedRender();
    void deferRestore (const juce::MemoryBlock& blob);

    // PedalSession::Owner
    void pedalTaken (UsbDevice* pedal) override;
    void pedalConnected (UsbDevice& pedal) override;
    void pedalLatencyChanged() override;
    void pedalRecalledPreset (const PRESET& record) override;
    void pedalSelectedProgram (int program) override;
    void pedalSentLiveState (const PRESET& record) override;
    void pedalStateChanged() override;

    // Programs::Listener
    void programChanged (bool sendToPedal) override;

    //==============================================================================
    // Construction and destruction are message-thread work even when a host on Linux calls them
    // from its own thread: this holds the message manager's lock for as long as they run.
    MessageThread::Guard messageThreadGuard;

    PresetLibrary library;
    AudioValueTreeState parameterState { "Thornvale" };
    juce::OwnedArray<Parameter> internalParameters;
    Parameter* bypassParameter = nullptr;
    juce::SharedResourcePointer<PluginLog> log;   // shared by every instance; outlives the device manager
    double lastRenderDrySeconds = 0.0;
    bool loggedDryRender = false;
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbDevice>> deviceManager;
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbBootDevice>> bootDeviceManager;
    StateCodec stateCodec;
    bool freshInstance = true;
    std::unique_ptr<SettingsFile> settingsFile;   // shared with every instance: see SettingsFile
    std::unique_ptr<UpdateCheck> onlineUpdater;   // reads the settings file; goes before it

    PedalSession session { *this, parameterState, library.getHardwarePresets(), *deviceManager };
    PedalMaintenance maintenance { session, library.getHardwarePresets(), *log };
    std::unique_ptr<Programs> programs;   // made once the parameters exist

    // Where the host's audio thread runs; made once the parameters it reads exist.
    std::unique_ptr<BlockPath> blockPath;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ThornvaleAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThornvaleAudioProcessor)
};
