#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "BlockPath.h"
#include "PedalSession.h"
#include "PresetFormat.h"
#include "PresetLibrary.h"
#include "Slots.h"
#include "StateCodec.h"
#include "Devices/FirmwareUpdateController.h"
#include "Devices/OnlineUpdater.h"
#include "Devices/PedalProtocol.h"
#include "Devices/UsbDevice.h"
#include "Devices/UsbDeviceManager.h"
#include "Settings/SettingsFile.h"
#include "Utilities/AudioValueTreeState.h"
#include "Utilities/MessageThread.h"
#include "Utilities/PluginLog.h"

/** The object the host creates for each instance of the plug-in: the façade the rest of the
    plug-in talks to.

    It owns the parameter tree, the preset library and its programs (PresetLibrary), the
    comparison slots, the saved state (StateCodec), the pedal in use (PedalSession), the host's
    side of the audio bridge (BlockPath), the plug-in settings file and the online check
    (OnlineUpdater), and ties them together: a program load sets the parameters and goes to the
    pedal in one message, a parameter change goes to the pedal and marks the program modified,
    the pedal's latency goes to the host.

    Threads: the host's audio thread calls processBlock and processBlockBypassed; a host may call
    the state, program and preparation calls from its own thread (they then hold the message
    thread's lock); everything else runs on the message thread.
*/
class ThornvaleAudioProcessor : public juce::AudioProcessor,
                                public AudioValueTreeState::Listener,
                                public juce::MultiTimer,
                                public UsbDevice::Holder,
                                private PedalSession::Owner,
                                public juce::ChangeBroadcaster
{
public:
    using Parameter = AudioValueTreeState::Parameter;

    static constexpr int numHardwarePresets = PresetLibrary::numHardwarePresets;
    static constexpr int firstFactoryProgram = PresetLibrary::firstFactoryProgram;   // 11

    enum TimerIds
    {
        takePendingDeviceTimer = 1,   ///< 200 ms after a restore: takes the pedal it names
        blockWatchTimer = 3           ///< while prepared: plans the pedal's stream for the host's real blocks
    };

    static constexpr int blockWatchIntervalMs = 500;

    ThornvaleAudioProcessor();
    ~ThornvaleAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    /** Host audio thread. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) noexcept override;
    /** Host audio thread. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) noexcept override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    UsbDevice* getDevice() override;

    void parameterChanged (Parameter* parameter, int value, int controllerNumber) override;
    bool updateExtraParameters() override;

    void timerCallback (int timerId) override;

    /** The host block the latency and the pedal's stream are planned for (see BlockPath). */
    int getPlannedBlockSize() const noexcept   { return blockPath->getPlannedBlockSize(); }

    //==============================================================================
    /** The XML document of a state blob, or nullptr when the blob is not one. */
    static std::unique_ptr<juce::XmlElement> readStateXml (const juce::MemoryBlock& blob)   { return StateCodec::readXml (blob); }
    /** Well-formed UTF-8: complete, shortest-form sequences, no surrogates, nothing past U+10FFFF. */
    static bool isStrictUtf8 (const std::string& text)   { return StateCodec::isStrictUtf8 (text); }

    /** Applies a saved state blob (message thread). */
    void setMemBlockStateInformation (const juce::MemoryBlock& blob);

    /** True while a restore from a thread that could not take the message thread's lock waits
        to be applied; getStateInformation gives that state meanwhile. */
    bool isRestorePending() const   { return stateCodec.isRestorePending(); }

    /** Loads a program by number (message thread). */
    void setProgram (int program);
    /** Applies a preset's values and records which program is loaded (message thread). */
    void setProgram (const PresetFormat* preset, int program, const juce::String& name,
                     bool modified, int bypassState, bool keepSlots);
    int validateProgramIndex (int program, const juce::String& name) const   { return library.validateProgramIndex (program, name); }
    /** The current parameter values that belong to presets, as a preset object. */
    juce::var getParameters (const juce::String& name) const;
    using juce::AudioProcessor::getParameters;

    /** (Re)builds the user presets from the user folder and updates the program count. */
    /** Reads the user folder's presets again; a file refused (no regular file, too long) is
        skipped and named in the log. */
    void loadUserPresets();

    /** Writes a user preset and adds it to the list (see PresetLibrary::saveUserPreset): its
        program number, or −1 when nothing was written. */
    int saveUserPreset (const juce::File& file, std::unique_ptr<PresetFormat> preset);

    /** The file a user preset of that name is saved to: always directly inside the user folder. */
    static juce::File getUserPresetFile (const juce::String& presetName)   { return PresetLibrary::getUserPresetFile (presetName); }

    // Comparison slots A (0) and B (1).
    void saveSlotAction (int index);
    void recallSlotAction (int index);
    void getParameters (Slot* slot);
    void setProgram (Slot* slot);
    const Slots& getSlots() const noexcept   { return slots; }

    /** What the online check found, for the pedal in use (its firmware) or none. */
    VersionQuery getVersionQuery();

    /** Sends the whole state to the pedal in use; nothing happens while there is none. */
    void sendStateToDevice();

    /** Writes presets into the pedal (records with byte 0 = the destination slot); returns how
        many were sent. */
    int sendHardwarePresetsToDevice (const juce::Array<PRESET>& records, bool writeBack);

    /** Takes the pedal of that name in that mode (or changes the mode of the pedal in use). */
    void setUsbDevice (juce::StringRef name, UsbDevice::Mode mode)   { session.setUsbDevice (name, mode); }
    /** Gives the pedal in use up (it leaves its mode; its ports and audio close). */
    void releaseDevice()                                             { session.releaseDevice(); }
    /** Whether the pedal in use has sent its presets since it was taken. */
    bool hasReadPedalPresets() const noexcept                        { return session.hasReadPresetTable(); }

    /** The latency reported to the host: the pedal stream's, or an estimate from the settings of
        the most recently used pedal when there is none. */
    int computeLatency() const;
    int getReportedLatency() const noexcept   { return blockPath->getLatency(); }

    static constexpr int presetFootswitchController = PedalProtocol::presetFootswitchController;

    static constexpr int maxBlockSize = BlockPath::maxBlockSize;
    static constexpr int maxDryDelay = BlockPath::maxDryDelay;

    static juce::String getDeviceSettingsPath()   { return PresetLibrary::getSettingsPath(); }
    static juce::String getUserPresetPath()       { return PresetLibrary::getUserPresetPath(); }

    AudioValueTreeState& getParameterState() noexcept   { return parameterState; }
    UsbBaseDeviceManager<UsbDevice>& getDeviceManager() noexcept   { return *deviceManager; }
    /** The host's side of the audio bridge (the render's waits and dry count). */
    BlockPath& getBlockPath() noexcept                             { return *blockPath; }
    const juce::String& getPendingDeviceName() const noexcept      { return session.getPendingDeviceName(); }
    SettingsFile* getSettingsFile() noexcept              { return settingsFile.get(); }
    OnlineUpdater& getOnlineUpdater() noexcept            { return *onlineUpdater; }
    const StateCodec::Arbiter& getStateArbiter() const noexcept { return stateCodec.arbiter; }
    StateCodec::Arbiter& getStateArbiterForTesting() noexcept   { return stateCodec.arbiter; }
    int getLoadedProgram() const noexcept                 { return library.loaded.number; }
    bool isModified() const noexcept                      { return library.loaded.modified; }
    bool isFreshInstance() const noexcept                 { return freshInstance; }
    const juce::String& getPresetName() const noexcept    { return library.loaded.name; }
    const PresetLibrary& getPresetLibrary() const noexcept { return library; }
    const PresetTable& getHardwarePresets() const noexcept { return library.getHardwarePresets(); }
    const juce::OwnedArray<PresetFormat>& getFactoryPresets() const noexcept { return library.getFactoryPresets(); }
    const juce::OwnedArray<PresetFormat>& getUserPresets() const noexcept    { return library.getUserPresets(); }
    juce::uint8 getFootswitchState() const noexcept       { return session.getFootswitchState(); }

    //==============================================================================
    // Firmware. Nothing here runs without a backup of the presets of the pedal in use first.
    struct FirmwareUpdate
    {
        std::unique_ptr<FirmwareUpdateController> controller;   ///< launched; nullptr when refused
        juce::File backupFolder;    ///< where the presets of the pedal in use went (none: no pedal in use)
        juce::String error;         ///< why the update was refused
    };

    /** Backs up the presets of the pedal in use (if there is one), then launches the update from
        the file (empty: the embedded image) with the listener registered: the pedal in use is
        sent into its bootloader and taken again when it is back; with none in use, a bootloader
        that is there already is updated at once, else the first to appear within 60 s. A file
        that is no firmware of ours (FirmwareUpdateController::load) or a failed backup refuses
        the update before the pedal is touched. Message thread. */
    FirmwareUpdate startFirmwareUpdate (const juce::String& updateFile, ThreadWithProgress::Listener* listener);

    /** The same, from firmware held in memory (a download: the payload alone, SysEx messages),
        which never goes to disk. Empty firmware is refused like a file that holds none. */
    FirmwareUpdate startFirmwareUpdateFromMemory (const juce::MemoryBlock& firmware, ThreadWithProgress::Listener* listener);

    /** The same, from an update already loaded and checked (the window loads it once to see
        whether it is a downgrade, and sends those very messages); source names it in the log. */
    FirmwareUpdate startFirmwareUpdate (FirmwareUpdateController::Update update, const juce::String& source,
                                        ThreadWithProgress::Listener* listener);

    /** The window's firmware update lives here, not in the window: a host closes plug-in windows
        on its own, and an update cut off leaves the pedal in its bootloader. Kept until a window
        has shown its end (forgetFirmwareUpdate) or the instance goes, which stops it and says so
        in the log. Message thread. */
    void keepFirmwareUpdate (FirmwareUpdate update);
    FirmwareUpdateController* getKeptFirmwareUpdate() const noexcept   { return keptUpdate.controller.get(); }
    const juce::File& getKeptFirmwareUpdateBackup() const noexcept     { return keptUpdate.backupFolder; }
    void forgetFirmwareUpdate();

    /** Message thread: how many seconds of the last offline render (an export, a bounce) went
        out with the dry signal because the pedal did not stream (0: none, or forgotten). The
        window shows it until the user has read it (forgetLastRenderDrySeconds). */
    double getLastRenderDrySeconds() const noexcept   { return lastRenderDrySeconds; }
    void forgetLastRenderDrySeconds()                 { lastRenderDrySeconds = 0.0; }

    /** Backs up the presets of the pedal in use, then asks it to restore its factory firmware
        (it restarts, and is taken again when it is back). Fails without a pedal in use or when
        the backup fails. Message thread. */
    juce::Result resetFactoryFirmware (juce::File& backupFolder);

    /** Writes the presets of the pedal in use as a new backup (PresetBackup). Fails without a
        pedal in use or before the pedal has sent its presets. */
    juce::Result backupPedalPresets (juce::File& backupFolder);

    /** Backs up the presets of the pedal in use, then asks it to restore its factory presets and
        reads its table again (until it has, the table counts as unread). Fails, and resets
        nothing, without a pedal in use or when the backup fails. Message thread. */
    juce::Result resetFactoryPresets (juce::File& backupFolder);

    /** Backs up the presets of the pedal in use, then writes the records into its slots (as
        sendHardwarePresetsToDevice); written is the count of slots written. Fails, and writes
        nothing, without a pedal in use or when the backup fails. Message thread. */
    juce::Result sendHardwarePresetsWithBackup (const juce::Array<PRESET>& records, juce::File& backupFolder, int& written,
                                                bool writeBack = false);

    /** The pedals in bootloader mode (held here, so that one already there is known at once). */
    UsbBaseDeviceManager<UsbBootDevice>& getBootDeviceManager() noexcept   { return *bootDeviceManager; }

    static constexpr const char* simulatedPedalsKey = "simulatedPedals";
    static constexpr int takePendingDeviceDelayMs = 200;

private:
    void createParameters();
    void addSimulatedPedals();
    void captureLiveSettings();
    void deactivateSlots();
    juce::ValueTree findDefaultDeviceSettings() const;
    void updateLatency();
    void updatePedalExpected();
    void reportFinishedRender();
    void deferRestore (const juce::MemoryBlock& blob);
    void restartPedalInUse (juce::uint8 command);

    // PedalSession::Owner
    void pedalTaken (UsbDevice* pedal) override;
    void pedalConnected (UsbDevice& pedal) override;
    void pedalLatencyChanged() override;
    void pedalRecalledPreset (const PRESET& record) override;
    void pedalSelectedProgram (int program) override;
    void pedalSentLiveState (const PRESET& record) override;
    void pedalStateChanged() override;

    //==============================================================================
    // Construction and destruction are message-thread work even when a host on Linux calls them
    // from its own thread: this holds the message manager's lock for as long as they run.
    MessageThread::Guard messageThreadGuard;

    PresetLibrary library;
    Slots slots;
    AudioValueTreeState parameterState { "Thornvale" };
    juce::OwnedArray<Parameter> internalParameters;
    Parameter* bypassParameter = nullptr;
    juce::SharedResourcePointer<PluginLog> log;   // shared by every instance; outlives the device manager
    FirmwareUpdate keptUpdate;                     // the window's update (keepFirmwareUpdate)
    double lastRenderDrySeconds = 0.0;
    bool loggedDryRender = false;
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbDevice>> deviceManager;
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbBootDevice>> bootDeviceManager;
    StateCodec stateCodec;
    bool freshInstance = true;
    std::unique_ptr<SettingsFile> settingsFile;   // shared with every instance: see SettingsFile
    std::unique_ptr<OnlineUpdater> onlineUpdater;   // reads the settings file; goes before it

    PedalSession session { *this, parameterState, library.getHardwarePresets(), *deviceManager };

    // Where the host's audio thread runs; made once the parameters it reads exist.
    std::unique_ptr<BlockPath> blockPath;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ThornvaleAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThornvaleAudioProcessor)
};
