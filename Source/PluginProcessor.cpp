#include "PluginProcessor.h"
#include "Editor/PluginEditor.h"
#include "Utilities/AdvisorySection.h"
#include "PresetBackup.h"
#include "Devices/FirmwareImage.h"
#include "Simulator/SimulatedPedals.h"

//==============================================================================
ThornvaleAudioProcessor::ThornvaleAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // The preset library, the slots, the parameter tree, the device manager, the saved state and
    // the pedal session are the member initialisers above.
    parameterState.getTracker().setHoldEnabled (wrapperType != wrapperType_Undefined);

    createParameters();
    parameterState.addListener (this);

    bypassParameter = parameterState.getParameter ("bypass");
    blockPath = std::make_unique<BlockPath> (*bypassParameter, *parameterState.getParameter ("dacL"),
                                             *parameterState.getParameter ("dacR"));

    const juce::File settingsFolder (getDeviceSettingsPath());

    if (! settingsFolder.isDirectory())
        settingsFolder.createDirectory();

    settingsFile = std::make_unique<SettingsFile> (settingsFolder.getChildFile ("settings.xml"));

    onlineUpdater = std::make_unique<OnlineUpdater> (*settingsFile);

    addSimulatedPedals();
    loadUserPresets();

    getParameters (&slots.backup);
    setProgram (0);

    deviceManager->setLog (log);
    deviceManager->setSettingsPath (getDeviceSettingsPath());
    deviceManager->setDefaultSettings (findDefaultDeviceSettings());

    getStateInformation (stateCodec.arbiter.initialState);
    stateCodec.arbiter.startTimer (StateCodec::Arbiter::holdMs);

    // Made here, so that a host thread that restores a state later only reads the reference.
    [[maybe_unused]] const juce::WeakReference<ThornvaleAudioProcessor> weakThis (this);

    messageThreadGuard.release();
}

ThornvaleAudioProcessor::~ThornvaleAudioProcessor()
{
    // Held until the last member is gone (the guard is the first member).
    messageThreadGuard.acquire();

    // An update still running stops here, between two messages: the pedal stays in its
    // bootloader, where a new update finishes the job.
    if (keptUpdate.controller != nullptr && keptUpdate.controller->isThreadRunning())
        log->write ("Firmware update stopped: the plug-in instance was removed while it ran");

    keptUpdate = {};
    session.releaseDevice();

    onlineUpdater.reset();
    settingsFile.reset();   // writes what this instance changed, and nothing else

    stopTimer (takePendingDeviceTimer);
    stopTimer (blockWatchTimer);
    stateCodec.arbiter.stopTimer();

    // The host parameters outlive the tree (the base class owns them): cut their way back into it.
    for (auto* p : parameterState.getParameters())
        p->onValueChanged = nullptr;
}

//==============================================================================
void ThornvaleAudioProcessor::createParameters()
{
    using P = PedalProtocol;

    struct Spec
    {
        const char* id;
        const char* name;
        int controller, maxValue, defaultValue;
        bool host, partOfPreset, isSwitch;
    };

    static constexpr Spec specs[] = {
        { "vol",        "Volume",                   P::volumeController,           127, 63, true,  true,  false },
        { "ton",        "Tone",                     P::toneController,             127, 63, true,  true,  false },
        { "sus",        "Sustain",                  P::sustainController,          127, 63, true,  true,  false },
        { "adcLink",    "Link Stereo ADC Channels", -1,                              1,  1, false, true,  true  },
        { "adcL",       "ADC Left Channel Gain",    P::adcLeftController,          127, 63, false, true,  false },
        { "adcR",       "ADC Right Channel Gain",   P::adcRightController,         127, 63, false, true,  false },
        { "dacLink",    "Link Stereo DAC Channels", -1,                              1,  1, false, true,  true  },
        { "dacL",       "DAC Left Channel Gain",    -1,                            127, 63, false, true,  false },
        { "dacR",       "DAC Right Channel Gain",   -1,                            127, 63, false, true,  false },
        { "tonBypass",  "Tone Bypass",              P::toneBypassController,         1,  0, true,  true,  true  },
        { "tonLattice", "Tone Lattice",             P::toneLatticeController,        1,  0, true,  true,  true  },
        { "bypass",     "Bypass FSW",               P::bypassFootswitchController,   1,  1, true,  false, true  },
        { "preset",     "Preset FSW",               P::presetFootswitchController,   1,  0, false, false, true  },
    };

    for (auto& s : specs)
    {
        std::function<juce::String (int, int)> toText;
        std::function<int (const juce::String&)> fromText;

        if (s.isSwitch)
        {
            toText = [] (int value, int maximumLength) { return Parameter::valueToText ((float) value, maximumLength); };
            fromText = [] (const juce::String& text) { return Parameter::textToValue (text); };
        }

        auto* p = new Parameter (s.id, s.name, s.controller, s.maxValue, s.defaultValue, s.partOfPreset, {},
                                 std::move (toText), std::move (fromText), s.host, s.isSwitch, s.isSwitch);

        if (s.host)
            addParameter (p);
        else
            internalParameters.add (p);

        parameterState.addParameter (p);
    }

    parameterState.linkParameters (parameterState.getParameter ("adcLink"),
                                   parameterState.getParameter ("adcL"),
                                   parameterState.getParameter ("adcR"), P::adcLinkedController);
    parameterState.linkParameters (parameterState.getParameter ("dacLink"),
                                   parameterState.getParameter ("dacL"),
                                   parameterState.getParameter ("dacR"), -1);
}

void ThornvaleAudioProcessor::addSimulatedPedals()
{
    // "simulatedPedals": pedal names separated by commas or spaces, e.g. "TVL-5EED, TVL-0A0B".
    const auto names = juce::StringArray::fromTokens (settingsFile->getValue (simulatedPedalsKey), ", ;", {});

    for (const auto& n : names)
        if (n.isNotEmpty() && UsbDevice::extractDeviceName (n) == n)
            Platform::getInstance().getSimulatedPedals().addPedal (n);
}

juce::ValueTree ThornvaleAudioProcessor::findDefaultDeviceSettings() const
{
    juce::ValueTree defaults (ID::DEVICE);
    juce::File newest;
    juce::int64 newestTime = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (getDeviceSettingsPath()), false,
                                                            "TVL-*-settings.xml", juce::File::findFiles))
    {
        const auto time = entry.getModificationTime().toMilliseconds();

        if (newest == juce::File() || time > newestTime)
        {
            newest = entry.getFile();
            newestTime = time;
        }
    }

    if (newest != juce::File())
        if (auto xml = juce::parseXML (newest))
            if (auto tree = juce::ValueTree::fromXml (*xml); tree.hasType (ID::DEVICE))
                defaults = tree;

    return defaults;
}

//==============================================================================
const juce::String ThornvaleAudioProcessor::getName() const   { return "Thornvale"; }
double ThornvaleAudioProcessor::getTailLengthSeconds() const  { return 0.0; }
bool ThornvaleAudioProcessor::acceptsMidi() const             { return false; }
bool ThornvaleAudioProcessor::producesMidi() const            { return false; }
bool ThornvaleAudioProcessor::hasEditor() const               { return true; }
UsbDevice* ThornvaleAudioProcessor::getDevice()               { return session.getDevice(); }

VersionQuery ThornvaleAudioProcessor::getVersionQuery()
{
    const auto* pedal = session.getDevice();
    return onlineUpdater->getVersionQuery (pedal != nullptr ? (unsigned) pedal->getFirmwareVersion() : 0u);
}
void ThornvaleAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* ThornvaleAudioProcessor::createEditor()
{
    return new ThornvaleAudioProcessorEditor (*this, parameterState);
}

void ThornvaleAudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    // Hosts on Linux prepare from a thread of their own, while the pedal, its stream and the
    // default settings belong to the message thread (settings changes, unplugging).
    MessageThread::Guard guard;

    auto* pedal = session.getDevice();
    blockPath->prepare (newSampleRate, samplesPerBlock, pedal != nullptr);

    if (pedal != nullptr)
        pedal->prepareToPlay (blockPath->getPlannedBlockSize(), newSampleRate);

    updateLatency();
    startTimer (blockWatchTimer, blockWatchIntervalMs);
}

void ThornvaleAudioProcessor::releaseResources()
{
    MessageThread::Guard guard;   // as in prepareToPlay

    stopTimer (blockWatchTimer);

    if (auto* pedal = session.getDevice())
        pedal->releaseResources();

    blockPath->release();
    reportFinishedRender();   // a host releases the plug-in after an export
}

// Host audio thread.
void ThornvaleAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) noexcept
{
    blockPath->process (buffer, false, isNonRealtime());
}

// Host audio thread.
void ThornvaleAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) noexcept
{
    blockPath->process (buffer, true, isNonRealtime());
}

//==============================================================================
int ThornvaleAudioProcessor::getNumPrograms()
{
    return library.getNumPrograms();
}

int ThornvaleAudioProcessor::getCurrentProgram()
{
    return library.currentProgram.load();
}

void ThornvaleAudioProcessor::setCurrentProgram (int index)
{
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
        setProgram (index);
    else
        library.currentProgram.exchange (index);   // applied by the parameter tree's next tick
}

const juce::String ThornvaleAudioProcessor::getProgramName (int index)
{
    return library.getProgramName (index);
}

bool ThornvaleAudioProcessor::updateExtraParameters()
{
    const int wanted = library.currentProgram.load();

    if (wanted == library.loaded.number)
        return false;

    setProgram (wanted);
    return true;
}

//==============================================================================
juce::var ThornvaleAudioProcessor::getParameters (const juce::String& name) const
{
    auto* object = new juce::DynamicObject();

    if (name.isNotEmpty())
        object->setProperty ("name", name);

    for (auto* p : parameterState.getParameters())
        if (p->isPartOfPreset)
            object->setProperty (p->paramID, p->get());

    return juce::var (object);
}

void ThornvaleAudioProcessor::captureLiveSettings()
{
    if (library.loaded.number == 0 && ! library.loaded.fromSlot)
        library.getDefaultPreset().setProperties (getParameters ("Default"));
}

void ThornvaleAudioProcessor::deactivateSlots()
{
    for (auto* slot : slots.slots)
        if (slot->state == SlotState::active)
            slot->state = SlotState::stored;
}

void ThornvaleAudioProcessor::setProgram (int program)
{
    const AdvisorySection section (session.programLoadSection);
    auto& loaded = library.loaded;

    program = juce::jmax (0, program);

    if (program == 0 && loaded.number != 0)
        loaded.lastNonDefault = loaded.number;
    else if (! (program == 0 && loaded.liveStateAdopted))
        captureLiveSettings();   // (reloading program 0 right after the pedal's live state arrived applies that state)

    PresetFormat holder { juce::var(), {} };
    const auto* preset = library.getPreset (program, holder);

    if (preset == nullptr)
        return;   // beyond the last user preset: nothing changes

    setProgram (preset, program, preset->getName(), false, -1, false);

    if (! AdvisorySection::isHeld (session.deviceMessageSection))
        sendStateToDevice();
}

void ThornvaleAudioProcessor::setProgram (const PresetFormat* preset, int program, const juce::String& name,
                                          bool isModified, int bypassState, bool keepSlots)
{
    jassert (preset != nullptr);

    if (auto* p = parameterState.getParameter ("preset"))
        p->set (program != 0 ? 1 : 0, GestureTracker::sourceProgram);

    if (bypassState >= 0 && bypassParameter != nullptr)
        bypassParameter->set (bypassState != 0 ? 1 : 0, GestureTracker::sourceProgram);

    auto& values = preset->getObject();

    for (auto* p : parameterState.getParameters())
        if (values.hasProperty (p->paramID))
            p->set ((int) values.getProperty (p->paramID), GestureTracker::sourceProgram);

    auto& loaded = library.loaded;
    loaded.liveStateAdopted = false;
    loaded.name = name;
    loaded.number = program;
    library.currentProgram.store (program);
    loaded.modified = isModified;
    loaded.fromSlot = keepSlots;

    if (! keepSlots)
        deactivateSlots();

    sendChangeMessage();
}

int ThornvaleAudioProcessor::saveUserPreset (const juce::File& file, std::unique_ptr<PresetFormat> preset)
{
    const auto name = preset != nullptr ? preset->getName() : juce::String();
    const int program = library.saveUserPreset (file, std::move (preset));

    if (program < 0)
        log->write ("Preset \"" + name + "\" could not be saved to " + file.getFullPathName());

    return program;
}

//==============================================================================
void ThornvaleAudioProcessor::getParameters (Slot* slot)
{
    slot->values.setProperties (getParameters (juce::String()));
    slot->programNumber = library.loaded.number;
    slot->programName = library.loaded.name;
    slot->modified = library.loaded.modified;
}

void ThornvaleAudioProcessor::setProgram (Slot* slot)
{
    const AdvisorySection section (session.programLoadSection);

    captureLiveSettings();
    const int program = validateProgramIndex (slot->programNumber, slot->programName);
    setProgram (&slot->values, program, slot->programName, slot->modified, -1, true);
    sendStateToDevice();
}

void ThornvaleAudioProcessor::saveSlotAction (int index)
{
    auto* slot = slots.slots[index];

    if (slot == nullptr)
        return;

    getParameters (slot);
    deactivateSlots();
    slot->state = SlotState::active;
    sendChangeMessage();
}

void ThornvaleAudioProcessor::recallSlotAction (int index)
{
    auto* slot = slots.slots[index];

    if (slot == nullptr)
        return;

    if (slot->state == SlotState::active)
    {
        if (slots.backup.state != SlotState::empty)
            setProgram (&slots.backup);

        deactivateSlots();
    }
    else if (slot->state == SlotState::stored)
    {
        bool anyActive = false;

        for (auto* s : slots.slots)
            anyActive = anyActive || s->state == SlotState::active;

        if (! anyActive)
        {
            getParameters (&slots.backup);
            slots.backup.state = SlotState::stored;   // the backup is valid from now on
        }

        setProgram (slot);
        deactivateSlots();
        slot->state = SlotState::active;
    }

    sendChangeMessage();
}

//==============================================================================
void ThornvaleAudioProcessor::sendStateToDevice()
{
    if (session.getDevice() == nullptr)
        return;

    const auto& loaded = library.loaded;
    const PresetFormat preset (getParameters (loaded.name), {});
    const int number = loaded.number == 0 ? PedalProtocol::liveSlot
                     : loaded.number <= numHardwarePresets ? loaded.number - 1
                                                           : PedalProtocol::outsideSlot;
    auto record = preset.toPreset (number);

    if (loaded.modified)
        record.bytes[PRESET::flagsOffset] |= PRESET::modifiedFlag;

    if (bypassParameter != nullptr && bypassParameter->get() != 0)
        record.bytes[PRESET::flagsOffset] |= PRESET::bypassFlag;

    session.sendState (record);
}

int ThornvaleAudioProcessor::sendHardwarePresetsToDevice (const juce::Array<PRESET>& records, bool writeBack)
{
    const auto written = session.sendHardwarePresets (records, writeBack);

    if (written.contains (library.loaded.number - 1) && ! writeBack)
        setProgram (library.loaded.number);

    return written.size();
}

//==============================================================================
void ThornvaleAudioProcessor::pedalTaken (UsbDevice* pedal)
{
    blockPath->setPedal (pedal);
    updatePedalExpected();
    sendChangeMessage();

    if (pedal != nullptr && blockPath->isPrepared())
    {
        pedal->prepareToPlay (blockPath->getPlannedBlockSize(), blockPath->getSampleRate());
        updateLatency();
    }
}

void ThornvaleAudioProcessor::pedalConnected (UsbDevice& pedal)
{
    if (freshInstance)
        pedal.sendSysExMessage (PedalProtocol::presetGroup, PedalProtocol::requestLiveState);
    else
        sendStateToDevice();
}

void ThornvaleAudioProcessor::pedalLatencyChanged()
{
    updateLatency();
}

void ThornvaleAudioProcessor::pedalRecalledPreset (const PRESET& record)
{
    const AdvisorySection loading (session.programLoadSection);
    const int program = PedalProtocol::programForRecord (record);
    const PresetFormat preset (record, {});
    const auto flags = record.bytes[PRESET::flagsOffset];
    setProgram (&preset, program, getProgramName (program), (flags & PRESET::modifiedFlag) != 0,
                (flags & PRESET::bypassFlag) != 0 ? 1 : 0, false);
}

void ThornvaleAudioProcessor::pedalSelectedProgram (int program)
{
    setCurrentProgram (program);
}

void ThornvaleAudioProcessor::pedalSentLiveState (const PRESET& record)
{
    auto& live = library.getDefaultPreset();
    live.setProperties (PresetFormat (record, live.getName()).toVar());
    library.loaded.liveStateAdopted = true;
}

void ThornvaleAudioProcessor::pedalStateChanged()
{
    updatePedalExpected();
    sendChangeMessage();
}

void ThornvaleAudioProcessor::updatePedalExpected()
{
    // A render waits for a pedal in use in audio mode (or asked for it and not yet answering), or
    // for the one a restored state names.
    const auto* pedal = session.getDevice();
    const auto mode = pedal != nullptr && pedal->getMode() == UsbDevice::none ? session.getRequestedMode()
                    : pedal != nullptr ? pedal->getMode() : UsbDevice::none;
    blockPath->setPedalExpected (pedal != nullptr ? mode == UsbDevice::audio
                                                  : session.getPendingDeviceName().isNotEmpty()
                                                        && session.getPendingDeviceMode() == UsbDevice::audio);
}

void ThornvaleAudioProcessor::reportFinishedRender()
{
    if (blockPath->getRenderDrySamples() > 0 && ! loggedDryRender)
    {
        loggedDryRender = true;
        log->write ("A render goes on with the dry signal: the pedal does not stream");
    }

    const double dry = blockPath->takeFinishedRenderDrySeconds();

    if (dry < 0.0)
        return;

    loggedDryRender = false;

    if (dry > 0.0)
    {
        lastRenderDrySeconds = dry;
        log->write ("The last render used the dry signal for " + juce::String (dry, 1)
                    + " s: the pedal did not stream");
        sendChangeMessage();
    }
}

//==============================================================================
int ThornvaleAudioProcessor::computeLatency() const
{
    if (auto* pedal = session.getDevice())
        return pedal->getAudioStream().getTotalLatency();

    auto defaults = deviceManager->getDefaultSettings();

    if (! defaults.isValid())
        defaults = juce::ValueTree (ID::DEVICE);

    const DeviceSettings settings (defaults);
    return AudioIODeviceSource::computeTotalLatency (AudioIODeviceSource::PedalSettings::of (settings),
                                                     blockPath->getPlannedBlockSize());
}

void ThornvaleAudioProcessor::updateLatency()
{
    const int latency = computeLatency();
    blockPath->setLatency (latency);
    setLatencySamples (latency);
}

//==============================================================================
void ThornvaleAudioProcessor::parameterChanged (Parameter* parameter, int value, int controllerNumber)
{
    if (controllerNumber == presetFootswitchController)
    {
        if (! AdvisorySection::isHeld (session.programLoadSection))
            setCurrentProgram (value == 1 ? library.loaded.lastNonDefault : 0);
    }
    else
    {
        session.sendParameterChange (*parameter, value, controllerNumber);
    }

    if (! parameter->isPartOfPreset)
        return;

    auto& loaded = library.loaded;

    // An edit outside a program load: program 0 now holds what the instance shows, no longer
    // the live state the pedal reported when it connected.
    if (! AdvisorySection::isHeld (session.programLoadSection))
        loaded.liveStateAdopted = false;

    bool changed = ! loaded.modified;

    for (auto* slot : slots.slots)
        changed = changed || slot->state == SlotState::active;

    deactivateSlots();
    loaded.modified = true;

    if (changed)
        sendChangeMessage();
}

void ThornvaleAudioProcessor::timerCallback (int timerId)
{
    if (timerId == blockWatchTimer)
    {
        updatePedalExpected();
        reportFinishedRender();

        if (blockPath->updatePlannedBlock())
        {
            if (auto* pedal = session.getDevice())
                pedal->prepareToPlay (blockPath->getPlannedBlockSize(), blockPath->getSampleRate());

            updateLatency();
        }
    }
    else if (timerId == takePendingDeviceTimer)
    {
        session.takePendingDevice();
        stopTimer (takePendingDeviceTimer);
    }
}

//==============================================================================
void ThornvaleAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    MessageThread::Guard guard;   // hosts on Linux ask from their own GUI thread

    if (stateCodec.getPendingRestore (destData))
        return;

    // The pedal in use; else the one a restore named that has not been taken (yet): a project
    // saved while its pedal is unplugged must still name it.
    StateCodec::Pedal pedal;

    if (auto* device = session.getDevice())
        pedal = { device->getName(), device->getMode() == UsbDevice::control };
    else
        pedal = { session.getPendingDeviceName(), session.getPendingDeviceMode() == UsbDevice::control };

    const auto& loaded = library.loaded;
    destData = StateCodec::write (parameterState.copyState(), { loaded.name, loaded.number, loaded.modified }, pedal);
}

void ThornvaleAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::MemoryBlock blob (data, (size_t) juce::jmax (0, sizeInBytes));

    // A host reads the parameters back, or saves, right after restoring: the restore must be in
    // place when this returns. Off the message thread (a Linux host's GUI thread) that means
    // taking the message thread's lock, except on a thread the message thread may be waiting
    // for: the host's audio thread inside a block (see BlockPath::setPedal), or a JUCE thread
    // that is being stopped (the lock gives up when the thread is asked to exit).
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        setMemBlockStateInformation (blob);
        return;
    }

    if (! blockPath->isCallingFromInsideABlock())
    {
        const juce::MessageManagerLock lock (juce::Thread::getCurrentThread());

        if (lock.lockWasGained())
        {
            setMemBlockStateInformation (blob);
            return;
        }
    }

    deferRestore (blob);
}

void ThornvaleAudioProcessor::deferRestore (const juce::MemoryBlock& blob)
{
    // Until the message thread applies it, this is the instance's state: a host that saves
    // meanwhile gets what it restored, never the older state.
    const auto number = stateCodec.setPendingRestore (blob);

    // The instance may be gone by the time the message thread gets to it.
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<ThornvaleAudioProcessor> (this), blob, number]
    {
        if (auto* processor = weakThis.get())
        {
            processor->setMemBlockStateInformation (blob);
            processor->stateCodec.pendingRestoreApplied (number);
        }
    });
}

void ThornvaleAudioProcessor::setMemBlockStateInformation (const juce::MemoryBlock& blob)
{
    const AdvisorySection section (session.programLoadSection);

    const auto xml = StateCodec::readXml (blob);

    if (xml == nullptr)
    {
        log->write ("Restore ignored: " + juce::String ((juce::int64) blob.getSize()) + " bytes that are not a saved state");
        return;
    }

    if (stateCodec.arbiter.isInitialState (blob))
        return;

    freshInstance = false;

    if (! StateCodec::isOurs (*xml))
    {
        log->write ("Restore ignored: a saved state of \"" + xml->getTagName() + "\", not of this plug-in");
        return;
    }

    const auto restored = StateCodec::read (*xml);
    PresetFormat preset (juce::var(), {});
    preset.setProperties (restored.values);

    // A value the state lacks or this version cannot read takes its default, the bypass
    // footswitch's too. A state that names no program (a later version may keep it elsewhere)
    // still holds the sound: it loads as the live settings, program 0.
    const PresetFormat::Key bypassKey { "bypass", bypassParameter->getDefaultIntValue(), bypassParameter->getMaxValue() };
    const auto& program = restored.program;
    setProgram (&preset, validateProgramIndex (program.number, program.name), program.name, program.modified,
                PresetFormat::readValue (bypassKey, restored.values.getProperty ("bypass", {})), false);

    if (restored.hasPedal)
    {
        session.setPendingDevice (restored.pedal.name, restored.pedal.control ? UsbDevice::control : UsbDevice::audio);
        updatePedalExpected();   // a render that starts at once waits for it
        startTimer (takePendingDeviceTimer, takePendingDeviceDelayMs);
    }

    sendStateToDevice();
}

//==============================================================================
void ThornvaleAudioProcessor::loadUserPresets()
{
    library.loadUserPresets();

    for (const auto& refused : library.getRefusedFiles())
        log->write ("Preset file skipped: " + refused);
}

juce::Result ThornvaleAudioProcessor::backupPedalPresets (juce::File& backupFolder)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    auto* pedal = session.getDevice();

    if (pedal == nullptr)
        return juce::Result::fail ("No pedal is in use");

    if (! session.hasReadPresetTable())
        return juce::Result::fail ("The presets of " + pedal->getName() + " have not been read yet");

    const auto result = PresetBackup::write (library.getHardwarePresets(), pedal->getName(),
                                             PresetBackup::getBackupsFolder(), juce::Time::getCurrentTime(), backupFolder);

    log->write (result.wasOk() ? "Presets of " + pedal->getName() + " backed up in " + backupFolder.getFullPathName()
                               : result.getErrorMessage());
    return result;
}

juce::Result ThornvaleAudioProcessor::resetFactoryPresets (juce::File& backupFolder)
{
    const auto backup = backupPedalPresets (backupFolder);

    if (backup.wasOk())
    {
        log->write ("Factory presets requested on " + session.getDevice()->getName());
        session.getDevice()->sendSysExMessage (PedalProtocol::systemGroup, PedalProtocol::resetFactoryPresets);
        session.readPresetTableAgain();
    }

    return backup;
}

juce::Result ThornvaleAudioProcessor::sendHardwarePresetsWithBackup (const juce::Array<PRESET>& records, juce::File& backupFolder,
                                                                     int& written, bool writeBack)
{
    written = 0;
    const auto backup = backupPedalPresets (backupFolder);

    if (backup.wasOk())
        written = sendHardwarePresetsToDevice (records, writeBack);

    return backup;
}

void ThornvaleAudioProcessor::restartPedalInUse (juce::uint8 command)
{
    auto* pedal = session.getDevice();

    if (pedal == nullptr)
        return;

    // Its stream stops and its audio device goes now, before the pedal restarts under it; when
    // it is back, the session takes it again, in the same mode.
    pedal->getAudioStream().setAudioIODevice (nullptr);
    session.setPendingDevice (pedal->getName(), pedal->getMode() == UsbDevice::control ? UsbDevice::control : UsbDevice::audio);
    pedal->sendSysExMessage (PedalProtocol::systemGroup, command);
}

ThornvaleAudioProcessor::FirmwareUpdate ThornvaleAudioProcessor::startFirmwareUpdate (const juce::String& updateFile,
                                                                                     ThreadWithProgress::Listener* listener)
{
    return startFirmwareUpdate (FirmwareUpdateController::load (updateFile, FirmwareImage::getPayload()),
                                updateFile.isNotEmpty() ? updateFile : "the embedded image " + versionToString (FirmwareImage::getFirmwareVersion()),
                                listener);
}

ThornvaleAudioProcessor::FirmwareUpdate ThornvaleAudioProcessor::startFirmwareUpdateFromMemory (const juce::MemoryBlock& firmware,
                                                                                               ThreadWithProgress::Listener* listener)
{
    return startFirmwareUpdate (FirmwareUpdateController::load ({}, firmware),
                                juce::String ((juce::int64) firmware.getSize()) + " bytes of firmware in memory", listener);
}

ThornvaleAudioProcessor::FirmwareUpdate ThornvaleAudioProcessor::startFirmwareUpdate (FirmwareUpdateController::Update checked,
                                                                                     const juce::String& source,
                                                                                     ThreadWithProgress::Listener* listener)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    FirmwareUpdate update;
    auto* pedal = session.getDevice();

    // A file that is no firmware is refused before a pedal is sent where only firmware brings it
    // back. It was read once: the messages checked are the ones sent, whatever becomes of the file.
    if (! checked.wasOk())
    {
        update.error = checked.failure;
        return update;
    }

    if (pedal != nullptr)
    {
        const auto backup = backupPedalPresets (update.backupFolder);

        if (backup.failed())
        {
            update.error = backup.getErrorMessage();
            return update;
        }
    }

    const auto version = checked.version;
    update.controller = std::make_unique<FirmwareUpdateController> (std::move (checked));

    if (listener != nullptr)
        update.controller->addListener (listener);

    update.controller->start (pedal != nullptr ? pedal->getName() : juce::String());
    log->write ("Firmware update to " + versionToString (version) + " started"
                + juce::String (pedal != nullptr ? " on " + pedal->getName() : juce::String()) + " from " + source);
    restartPedalInUse (PedalProtocol::enterBootloader);
    return update;
}

void ThornvaleAudioProcessor::keepFirmwareUpdate (FirmwareUpdate update)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    keptUpdate = std::move (update);
}

void ThornvaleAudioProcessor::forgetFirmwareUpdate()
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    keptUpdate = {};
}

juce::Result ThornvaleAudioProcessor::resetFactoryFirmware (juce::File& backupFolder)
{
    const auto backup = backupPedalPresets (backupFolder);

    if (backup.wasOk())
    {
        log->write ("Factory firmware requested on " + session.getDevice()->getName());
        restartPedalInUse (PedalProtocol::resetFactoryFirmware);
    }

    return backup;
}
