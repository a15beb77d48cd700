#include "PluginProcessor.h"
#include "Editor/PluginEditor.h"
#include "Parameters/ParameterTable.h"
#include "Platform/Platform.h"

//==============================================================================
ThornvaleAudioProcessor::ThornvaleAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // The preset library, the parameter tree, the device manager, the saved state, the pedal
    // session and its maintenance are the member initialisers above.
    parameterState.getTracker().setHoldEnabled (wrapperType != wrapperType_Undefined);

    parameterState.addParametersFromTable (
        [this] (Parameter* p, bool host)
        {
            if (host)
                addParameter (p);
            else
                internalParameters.add (p);
        });
    programs = std::make_unique<Programs> (library, parameterState, session, static_cast<Programs::Listener&> (*this));
    parameterState.addListener (this);

    bypassParameter = parameterState.getParameter (ParameterIds::bypass);
    blockPath = std::make_unique<BlockPath> (*bypassParameter, *parameterState.getParameter (ParameterIds::dacLeft),
                                             *parameterState.getParameter (ParameterIds::dacRight));

    const juce::File settingsFolder (PresetLibrary::getSettingsPath());

    if (! settingsFolder.isDirectory())
        settingsFolder.createDirectory();

    settingsFile = std::make_unique<SettingsFile> (settingsFolder.getChildFile ("settings.xml"));

    onlineUpdater = std::make_unique<UpdateCheck> (*settingsFile);

    // "simulatedPedals": pedal names separated by commas or spaces, e.g. "TVL-5EED, TVL-0A0B".
    Platform::getInstance().addSimulatedPedals (settingsFile->getValue (simulatedPedalsKey));
    loadUserPresets();

    programs->load (0);

    deviceManager->setLog (log);
    deviceManager->setSettingsPath (PresetLibrary::getSettingsPath());
    deviceManager->setDefaultSettings (DeviceSettings::findMostRecent (juce::File (PresetLibrary::getSettingsPath())));

    juce::MemoryBlock initialState;
    getStateInformation (initialState);
    stateCodec.arbiter.hold (initialState);

    // Made here, so that a host thread that restores a state later only reads the reference.
    [[maybe_unused]] const juce::WeakReference<ThornvaleAudioProcessor> weakThis (this);

    messageThreadGuard.release();
}

ThornvaleAudioProcessor::~ThornvaleAudioProcessor()
{
    // Held until the last member is gone (the guard is the first member).
    messageThreadGuard.acquire();

    maintenance.stopFirmwareUpdate();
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
//==============================================================================
UpdateOffer ThornvaleAudioProcessor::getVersionQuery()
{
    const auto* pedal = session.getDevice();
    return onlineUpdater->getVersionQuery (pedal != nullptr ? (unsigned) pedal->getFirmwareVersion() : 0u);
}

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
int ThornvaleAudioProcessor::saveUserPreset (const juce::File& file, std::unique_ptr<PresetFormat> preset)
{
    const auto name = preset != nullptr ? preset->getName() : juce::String();
    const int program = programs->saveUserPreset (file, std::move (preset));

    if (program < 0)
        log->write ("Preset \"" + name + "\" could not be saved to " + file.getFullPathName());

    return program;
}

//==============================================================================
void ThornvaleAudioProcessor::sendStateToDevice()
{
    if (session.getDevice() != nullptr)
        session.sendState (programs->currentRecord());
}

void ThornvaleAudioProcessor::programChanged (bool sendToPedal)
{
    sendChangeMessage();

    if (sendToPedal)
        sendStateToDevice();
}

int ThornvaleAudioProcessor::sendHardwarePresetsToDevice (const juce::Array<PRESET>& records, bool writeBack)
{
    const auto written = session.sendHardwarePresets (records, writeBack);

    if (const int loaded = programs->getLoaded().number; written.contains (loaded - 1) && ! writeBack)
        programs->load (loaded);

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
    const int program = PedalProtocol::programForRecord (record);
    const auto flags = record.bytes[PRESET::flagsOffset];
    programs->apply (PresetFormat (record, {}),
                     { program, getProgramName (program), (flags & PRESET::modifiedFlag) != 0,
                       (flags & PRESET::bypassFlag) != 0, false });
}

void ThornvaleAudioProcessor::pedalSelectedProgram (int program)
{
    setCurrentProgram (program);
}

void ThornvaleAudioProcessor::pedalSentLiveState (const PRESET& record)
{
    programs->adoptLiveState (record);
}

void ThornvaleAudioProcessor::pedalStateChanged()
{
    updatePedalExpected();
    sendChangeMessage();
}

void ThornvaleAudioProcessor::updatePedalExpected()
{
    blockPath->setPedalExpected (session.expectsAudio());   // a render waits for its audio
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
    if (controllerNumber == PedalProtocol::presetFootswitchController)
    {
        if (! session.isLoadingProgram())
            setCurrentProgram (value == 1 ? programs->getLoaded().lastNonDefault : 0);
    }
    else
    {
        session.sendParameterChange (*parameter, value, controllerNumber);
    }

    programs->noteEdit (*parameter);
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

    const auto& loaded = programs->getLoaded();
    destData = StateCodec::write (parameterState.copyState(), { loaded.name, loaded.number, loaded.modified },
                                  session.getPedalToSave());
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
    juce::MessageManager::callAsync (
        [weakThis = juce::WeakReference<ThornvaleAudioProcessor> (this), blob, number]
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
    const PedalSession::ScopedProgramLoad loading (session);

    const auto xml = StateCodec::readXml (blob);

    if (xml == nullptr)
    {
        log->write ("Restore ignored: " + juce::String ((juce::int64) blob.getSize())
                    + " bytes that are not a saved state");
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
    const PresetFormat::Key bypassKey { ParameterIds::bypass, bypassParameter->getDefaultIntValue(),
                                        bypassParameter->getMaxValue() };
    const auto& program = restored.program;
    programs->apply (preset,
                     { library.validateProgramIndex (program.number, program.name), program.name, program.modified,
                       PresetFormat::readValue (bypassKey, restored.values.getProperty (ParameterIds::bypass, {})) != 0,
                       false });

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

juce::Result ThornvaleAudioProcessor::sendHardwarePresetsWithBackup (const juce::Array<PRESET>& records,
                                                                     juce::File& backupFolder, int& written,
                                                                     bool writeBack)
{
    written = 0;
    auto backup = maintenance.backupPresets (backupFolder);

    if (backup.wasOk())
        written = sendHardwarePresetsToDevice (records, writeBack);

    return backup;
}
