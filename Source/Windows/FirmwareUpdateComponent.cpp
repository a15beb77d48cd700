#include "FirmwareUpdateComponent.h"
#include "Updates/FirmwareImage.h"
#include "Updates/UpdateCheck.h"
#include "Updates/Version.h"
#include "PluginProcessor.h"
#include "Settings/SettingsFile.h"
#include "Utilities/WebBrowser.h"

FirmwareUpdateComponent::FirmwareUpdateComponent (ThornvaleAudioProcessor& processorToUse, UpdateOffer queryToUse,
                                                  juce::PropertySet& settings, std::function<void (int)> onCloseToUse)
    : AlertBoxComponent ("Firmware Update", juce::String(), nullptr),
      openInBrowser ([] (const juce::URL& url) { WebBrowser::open (url); }),
      processor (processorToUse),
      query (std::move (queryToUse)),
      pluginSettings (settings),
      onClose (std::move (onCloseToUse)),
      shownVersion (query.version)
{
    switch (query.code)
    {
        case UpdateOffer::firmwareUpdateRequired:   prepareState (offerEmbeddedFirmware); break;
        case UpdateOffer::firmwareUpdateAvailable:  prepareState (offerOnlineFirmware); break;
        case UpdateOffer::pluginUpdateAvailable:    prepareState (pluginUpdate); break;
        default:                                     prepareState (checking); break;
    }
}

FirmwareUpdateComponent::~FirmwareUpdateComponent()
{
    stopListening();

    // Each task stops its worker as it goes (waiting up to its stop time-out); the firmware
    // update is the processor's and goes on.
    download.reset();
    onlineCheck.reset();
    deleteAllComponents();   // the progress bar reads a field of this dialog
}

//==============================================================================
void FirmwareUpdateComponent::prepareState (int state)
{
    if (state < 1 || state > confirmDowngrade)
        state = checking;

    deleteAllComponents();
    checkToggle = nullptr;
    progressBar = nullptr;
    backupLabel = nullptr;
    acceptsDrop = false;
    dialogState = (State) state;

    auto setTitle = [this] (const char* text) { getTitleLabel().setText (text, juce::dontSendNotification); };

    switch (dialogState)
    {
        case checking:
            setTitle ("Checking for updates");
            setBody ("Checking online for new plugin & firmware updates...");
            addButton ("Cancel", close);
            onlineCheck = std::make_unique<UpdateCheckTask> (processor.getOnlineUpdater().getUpdateServer());
            onlineCheck->addListener (this);
            onlineCheck->launchThread();
            break;

        case noInformation:
            setTitle ("Checking for updates");
            setBody ("Unable to download version information.\nPlease go to " + juce::String (makerWebsite) + " to check\nfor updates.");
            addCheckToggle();
            addButton ("Visit website", visitWebsite);
            addButton ("Close", close);
            break;

        case downloading:
            setTitle ("Firmware Update");
            addButton ("Cancel", close);
            break;

        case downloadFailed:
            addButton ("Close", close);
            break;

        case updating:
            setTitle ("Firmware Update");
            setBody ({});
            progress = -1.0;
            progressBar = addProgressBar (progress);
            addBackupNote();
            break;

        case updateTimedOut:
            setTitle ("Firmware Update");
            addBackupNote();
            addButton ("Retry", startUpdate);
            addButton ("Cancel", close);
            break;

        case offerEmbeddedFirmware:
            setTitle ("Firmware Update");
            shownVersion = FirmwareImage::getFirmwareVersion();
            updateData = FirmwareImage::getPayload();
            acceptsDrop = true;
            setBody ("Update pedal firmware to v" + versionText() + "?");
            addCheckToggle();
            addButton ("OK", startUpdate);
            addButton ("Cancel", close);
            break;

        case offerOnlineFirmware:
            setTitle ("Firmware Update");
            updateData.reset();
            setBody ("Download & update pedal firmware to v" + versionText() + "?");
            addCheckToggle();
            addButton ("OK", startDownload);
            addButton ("Cancel", close);
            break;

        case pluginUpdate:
            setTitle ("Plugin Update");
            setBody ("Plugin update v" + versionText() + " is available.\nPlease go to " + juce::String (makerWebsite)
                     + " to download\nand install this update.");
            addCheckToggle();
            addButton ("Visit website", visitWebsite);
            addButton ("Close", close);
            break;

        case upToDate:
            setTitle ("Checking for updates");
            setBody ("Already up-to-date");
            addCheckToggle();
            addButton ("Close", close);
            break;

        case finished:
            setTitle ("Firmware Update");
            addBackupNote();
            addButton ("OK", close);
            break;

        case confirmDowngrade:
        {
            setTitle ("Firmware Update");
            const auto* pedal = processor.getDevice();
            const auto running = pedal != nullptr ? pedal->getFirmwareVersion() : 0;
            const auto older = olderUpdate != nullptr ? olderUpdate->version : 0;
            setBody ("The pedal runs firmware v" + Version ((int) running).toString()
                     + ",\nnewer than this update's v" + Version ((int) older).toString()
                     + ".\n\nInstall the older firmware?");
            addButton ("Downgrade", installOlder);
            addButton ("Cancel", close);
            break;
        }
    }

    updateLayout();
    repaint();
}

void FirmwareUpdateComponent::startUpdater()
{
    // The file takes precedence; else the firmware held: the embedded image's or a download. It
    // is read and checked once, here (a bounded read of a regular file), and those very messages
    // are what the pedal gets.
    auto update = FirmwareUpdateTask::load (updateFile, updateFile.isNotEmpty() ? juce::MemoryBlock() : updateData);
    const auto* pedal = processor.getDevice();

    if (update.wasOk() && pedal != nullptr && pedal->getFirmwareVersion() > update.version)
    {
        olderUpdate = std::make_unique<FirmwareUpdateTask::Update> (std::move (update));
        prepareState (confirmDowngrade);
        return;
    }

    launch (std::move (update));
}

void FirmwareUpdateComponent::launch (FirmwareUpdateTask::Update update)
{
    progress = -1.0;
    const auto source = updateFile.isNotEmpty() ? updateFile : juce::String ((juce::int64) updateData.getSize()) + " bytes of firmware in memory";
    auto started = processor.getMaintenance().startFirmwareUpdate (std::move (update), source, this);

    if (started.controller == nullptr)
    {
        // Refused before the pedal was touched: a file that is no firmware, or a failed backup.
        updater = nullptr;
        prepareState (finished);
        setBody (started.error + "\n\nThe pedal was not updated.");
        return;
    }

    if (started.backupFolder != juce::File())
        backupFolder = started.backupFolder;

    processor.getMaintenance().keepFirmwareUpdate (std::move (started));
    updater = processor.getMaintenance().getKeptFirmwareUpdate();
    addBackupNote();
}

void FirmwareUpdateComponent::showKeptUpdate()
{
    auto* kept = processor.getMaintenance().getKeptFirmwareUpdate();

    if (kept == nullptr)
        return;

    stopListening();
    backupFolder = processor.getMaintenance().getKeptFirmwareUpdateBackup();
    prepareState (updating);
    updater = kept;
    progress = kept->getProgress();
    setBody (kept->getStatusMessage());

    // Still running (or its end not yet told): its ticks go on here; else its end shows now.
    if (kept->isThreadRunning() || kept->isTicking())
        kept->addListener (this);
    else
        threadComplete (false);
}

juce::URL FirmwareUpdateComponent::infoPageFor (const juce::PropertySet& manifest)
{
    // The page is opened through a command line: only a plain web address is taken from the
    // update server, never a command, a local file or another scheme.
    const auto text = manifest.getValue ("pluginInfoURL").trim();
    const auto scheme = text.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
    const auto rest = text.fromFirstOccurrenceOf ("://", false, false);
    const bool plain = (scheme == "https" || scheme == "http") && rest.isNotEmpty() && ! rest.startsWithChar ('/')
                        && rest.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#%+,=@");

    return juce::URL (plain ? text : juce::String (defaultInfoURL));
}

//==============================================================================
juce::Colour FirmwareUpdateComponent::getBackgroundColour() const
{
    return dragHighlight ? juce::Colours::grey : AlertBoxComponent::getBackgroundColour();
}

void FirmwareUpdateComponent::buttonClicked (juce::Button* button)
{
    if (dynamic_cast<juce::ToggleButton*> (button) != nullptr)
        return;

    switch (button->getCommandID())
    {
        case close:
            if (onClose != nullptr)
                onClose (closeValue ? 1 : 0);   // may delete this dialog: nothing after it
            break;

        case visitWebsite:
            if (openInBrowser != nullptr)
                openInBrowser (infoPageFor (query.properties));

            if (onClose != nullptr)
                onClose (0);
            break;

        case startDownload:
            prepareState (downloading);
            download = std::make_unique<FirmwareDownloadTask> (juce::URL (query.properties.getValue ("firmwareURL")));
            download->addListener (this);
            download->launchThread();
            break;

        case startUpdate:
            prepareState (updating);
            startUpdater();
            break;

        case installOlder:
            if (olderUpdate != nullptr)
            {
                auto older = std::move (*olderUpdate);
                olderUpdate.reset();
                prepareState (updating);
                launch (std::move (older));
            }
            break;

        default:
            break;
    }
}

void FirmwareUpdateComponent::buttonStateChanged (juce::Button* button)
{
    if (button == nullptr || button != checkToggle)
        return;

    const bool on = checkToggle->getToggleState();

    if (pluginSettings.getBoolValue (UpdateCheck::checkForUpdatesKey, true) == on)
        return;   // the mouse going over it, or a click back to what is stored

    pluginSettings.setValue (UpdateCheck::checkForUpdatesKey, on);

    // Written at once, not at the file's next timed save.
    if (auto* file = dynamic_cast<SettingsFile*> (&pluginSettings))
        file->save();
}

//==============================================================================
void FirmwareUpdateComponent::setProgress (double value)
{
    progress = value;
}

void FirmwareUpdateComponent::setStatusMessage (const juce::String& text)
{
    setBody (text);
}

void FirmwareUpdateComponent::threadComplete (bool)
{
    stopListening();
    closeValue = true;

    switch (dialogState)
    {
        case checking:
        {
            const auto* pedal = processor.getDevice();
            const auto firmware = pedal != nullptr ? (unsigned) pedal->getFirmwareVersion() : 0u;
            query = onlineCheck != nullptr ? onlineCheck->getResult (firmware) : UpdateOffer();
            shownVersion = query.version;

            switch (query.code)
            {
                case UpdateOffer::firmwareUpdateRequired:   prepareState (offerEmbeddedFirmware); break;
                case UpdateOffer::firmwareUpdateAvailable:  prepareState (offerOnlineFirmware); break;
                case UpdateOffer::pluginUpdateAvailable:    prepareState (pluginUpdate); break;
                case UpdateOffer::noInformation:            prepareState (noInformation); break;
                default:                                     prepareState (upToDate); break;
            }
            break;
        }

        case downloading:
            if (download == nullptr || download->getOutcome() != TaskOutcome::complete)
            {
                prepareState (downloadFailed);
            }
            else
            {
                updateData = download->firmware;
                prepareState (updating);
                startUpdater();
            }
            break;

        case updating:
        {
            // The end is shown here, with the last status: the processor need not keep it longer.
            const auto status = updater != nullptr ? updater->getStatusMessage() : juce::String();
            const bool timedOut = updater != nullptr && updater->getOutcome() == TaskOutcome::timedOut;
            updater = nullptr;
            processor.getMaintenance().forgetFirmwareUpdate();
            prepareState (timedOut ? updateTimedOut : finished);

            if (status.isNotEmpty())
                setBody (status);

            break;
        }

        default:
            break;
    }
}

//==============================================================================
bool FirmwareUpdateComponent::isAcceptableDrag (const juce::StringArray& files) const
{
    return acceptsDrop && files.size() == 1 && juce::File (files[0]).getFileExtension() == ".syx";
}

bool FirmwareUpdateComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    return isAcceptableDrag (files);
}

void FirmwareUpdateComponent::fileDragEnter (const juce::StringArray& files, int, int)
{
    if (isAcceptableDrag (files) && ! dragHighlight)
    {
        dragHighlight = true;
        repaint();
    }
}

void FirmwareUpdateComponent::fileDragExit (const juce::StringArray&)
{
    if (dragHighlight)
    {
        dragHighlight = false;
        repaint();
    }
}

void FirmwareUpdateComponent::filesDropped (const juce::StringArray& files, int, int)
{
    if (isAcceptableDrag (files))
    {
        updateFile = juce::File (files[0]).getFullPathName();
        setBody ("Update pedal firmware from " + updateFile + "?");
    }

    dragHighlight = false;
    repaint();
}

//==============================================================================
void FirmwareUpdateComponent::setBody (const juce::String& text)
{
    if (getMessageLabel().getText() != text)
        getMessageLabel().setText (text);

    // The text sets its own height; with the backup note under it, it takes two rows.
    if (backupLabel != nullptr)
        getProperties().set ("nrows", 2);
    else
        getProperties().remove ("nrows");

    updateLayout();
}

void FirmwareUpdateComponent::addCheckToggle()
{
    checkToggle = addToggleButton (checkForUpdatesText, pluginSettings.getBoolValue (UpdateCheck::checkForUpdatesKey, true));
}

void FirmwareUpdateComponent::addBackupNote()
{
    if (backupFolder == juce::File())
        return;

    auto path = backupFolder.getFullPathName();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

    if (home.isNotEmpty() && path.startsWith (home + "/"))
        path = "~" + path.substring (home.length());

    const auto text = "Presets backed up in " + path;

    if (backupLabel == nullptr)
    {
        backupLabel = addLabel (text);
        backupLabel->setFont (getLookAndFeel().getAlertWindowFont().withHeight (13.0f));
        backupLabel->setJustificationType (juce::Justification::centred);
        backupLabel->setMinimumHorizontalScale (0.6f);
        backupLabel->getProperties().set ("width", 1.0);
    }
    else
    {
        backupLabel->setText (text, juce::dontSendNotification);
    }

    getProperties().set ("nrows", 2);
    updateLayout();
}

void FirmwareUpdateComponent::stopListening()
{
    if (onlineCheck != nullptr)  onlineCheck->removeListener (this);
    if (download != nullptr)     download->removeListener (this);
    if (updater != nullptr)      updater->removeListener (this);
}

juce::String FirmwareUpdateComponent::versionText() const
{
    return Version ((int) shownVersion).toString();
}
