/*
 * A firmware and plugin update dialog run as a state machine. prepareState rebuilds the texts,
 * buttons and toggle for each State. The tasks it starts (online check, firmware download, the
 * processor's firmware update) report back through setProgress, setStatusMessage and
 * threadComplete, which reads dialogState to choose the next state. The firmware update is handed
 * to the processor's maintenance object so it outlives the dialog, and showKeptUpdate reattaches
 * to it. In the embedded offer a dropped .syx file replaces the firmware sent; closing always goes
 * through onClose.
 */
#include "FirmwareUpdateComponent.h"
#include "Updates/FirmwareImage.h"
#include "Updates/UpdateCheck.h"
#include "Updates/Version.h"
#include "PluginProcessor.h"
#include "Settings/SettingsFile.h"
#include "Utilities/WebBrowser.h"

FirmwareUpdateComponent::FirmwareUpdateComponent (ThornvaleAudioProcessor& processorToUse, UpdateOffer queryToUse,
                                                  juce::PropertySet& settings, std::function<void()> onCloseToUse)
    : AlertBoxComponent ("Firmware Update", juce::String()),
      openInBrowser ([] (const juce::URL& url) { WebBrowser::open (url); }),
      processor (processorToUse),
      query (std::move (queryToUse)),
      pluginSettings (settings),
      onClose (std::move (onCloseToUse)),
      shownVersion (query.version)
{
    // An offer that knows nothing, or says up to date, opens on an online check instead; any other
    // code shows its offer at once, e.g. firmwareUpdateAvailable opens on the download offer.
    const auto opening = stateFor (query);
    prepareState (opening == State::noInformation || opening == State::upToDate ? State::checking : opening);
}

FirmwareUpdateComponent& FirmwareUpdateComponent::show (DialogHost& host, ThornvaleAudioProcessor& processor,
                                                        UpdateOffer query, juce::PropertySet& pluginSettings)
{
    const auto& owner = host.getOwner();
    // host.closer() becomes onClose, so close() hands deletion to the host; a 500 by 300 owner
    // gives a 423 by 123 dialog, centred.
    return host.show (std::make_unique<FirmwareUpdateComponent> (processor, std::move (query), pluginSettings,
                                                                 host.closer()),
                      host.centred (owner.getWidth() - 77, (int) (owner.getHeight() * 1.2 / 3 + 3)));
}

FirmwareUpdateComponent& FirmwareUpdateComponent::showKept (DialogHost& host, ThornvaleAudioProcessor& processor,
                                                            juce::PropertySet& pluginSettings)
{
    // The dialog opens on an offer (which starts nothing), then turns to the update it shows.
    UpdateOffer offer;
    offer.code = UpdateOffer::firmwareUpdateRequired;
    // showKeptUpdate() runs once the dialog is on the host; with no kept update it stays on the
    // embedded offer.
    auto& dialog = show (host, processor, offer, pluginSettings);
    dialog.showKeptUpdate();
    return dialog;
}

FirmwareUpdateComponent::State FirmwareUpdateComponent::stateFor (const UpdateOffer& offer)
{
    switch (offer.code)
    {
        // clang-format off
        case UpdateOffer::firmwareUpdateRequired:   return State::offerEmbeddedFirmware;
        case UpdateOffer::firmwareUpdateAvailable:  return State::offerOnlineFirmware;
        case UpdateOffer::pluginUpdateAvailable:    return State::pluginUpdate;
        case UpdateOffer::noInformation:            return State::noInformation;
        case UpdateOffer::upToDate:                 return State::upToDate;
            // clang-format on
    }

    return State::upToDate;   // a code the server's answer cannot make
}

FirmwareUpdateComponent::~FirmwareUpdateComponent()
{
    // Listening stops first, so no task's callback reaches a dialog that is being torn down.
    stopListening();

    // Each task stops its worker as it goes (waiting up to its stop time-out); the firmware
    // update is the processor's and goes on.
    download.reset();
    onlineCheck.reset();
    deleteAllComponents();   // the progress bar reads a field of this dialog
}

//==============================================================================
void FirmwareUpdateComponent::prepareState (State state)
{
    // All child components go each time, and the raw pointers into them are cleared at once so
    // none is used after deletion; drops are refused unless the embedded offer sets acceptsDrop
    // again.
    deleteAllComponents();
    checkToggle = nullptr;
    progressBar = nullptr;
    backupLabel = nullptr;
    acceptsDrop = false;
    dialogState = state;

    auto setTitle = [this] (const char* text) { getTitleLabel().setText (text, juce::dontSendNotification); };

    switch (dialogState)
    {
        case State::checking:
            setTitle ("Checking for updates");
            setBody ("Checking online for new plugin & firmware updates...");
            addButton ("Cancel", [this] { close(); });
            // The listener is added before the thread starts, so an early end is not missed.
            onlineCheck = std::make_unique<UpdateCheckTask> (processor.getOnlineUpdater().getUpdateServer());
            onlineCheck->addListener (this);
            onlineCheck->launchThread();
            break;

        case State::noInformation:
            setTitle ("Checking for updates");
            setBody ("Unable to download version information.\nPlease go to " + juce::String (makerWebsite)
                     + " to check\nfor updates.");
            addCheckToggle();
            addButton ("Visit website", [this] { visitWebsite(); });
            addButton ("Close", [this] { close(); });
            break;

        // No body is set here: the download's status messages fill it through setStatusMessage.
        case State::downloading:
            setTitle ("Firmware Update");
            addButton ("Cancel", [this] { close(); });
            break;

        // No title or body is set here; only a Close button is added.
        case State::downloadFailed:
            addButton ("Close", [this] { close(); });
            break;

        case State::updating:
            setTitle ("Firmware Update");
            setBody ({});
            // The bar reads this field; it is reset to -1 before any report arrives.
            progress = -1.0;
            progressBar = addProgressBar (progress);
            addBackupNote();
            break;

        case State::updateTimedOut:
            setTitle ("Firmware Update");
            addBackupNote();
            // Retry goes through startUpdate(), which loads the firmware anew.
            addButton ("Retry", [this] { startUpdate(); });
            addButton ("Cancel", [this] { close(); });
            break;

        case State::offerEmbeddedFirmware:
            setTitle ("Firmware Update");
            // The embedded image supplies both the version shown and the bytes sent; this is the
            // only state that accepts file drops.
            shownVersion = FirmwareImage::getFirmwareVersion();
            updateData = FirmwareImage::getPayload();
            acceptsDrop = true;
            setBody ("Update pedal firmware to v" + versionText() + "?");
            addCheckToggle();
            addButton ("OK", [this] { startUpdate(); });
            addButton ("Cancel", [this] { close(); });
            break;

        case State::offerOnlineFirmware:
            setTitle ("Firmware Update");
            // Cleared so that a payload from an earlier state is not sent; a finished download
            // fills it.
            updateData.reset();
            setBody ("Download & update pedal firmware to v" + versionText() + "?");
            addCheckToggle();
            addButton ("OK", [this] { startDownload(); });
            addButton ("Cancel", [this] { close(); });
            break;

        case State::pluginUpdate:
            setTitle ("Plugin Update");
            setBody ("Plugin update v" + versionText() + " is available.\nPlease go to " + juce::String (makerWebsite)
                     + " to download\nand install this update.");
            addCheckToggle();
            addButton ("Visit website", [this] { visitWebsite(); });
            addButton ("Close", [this] { close(); });
            break;

        case State::upToDate:
            setTitle ("Checking for updates");
            setBody ("Already up-to-date");
            addCheckToggle();
            addButton ("Close", [this] { close(); });
            break;

        case State::finished:
            setTitle ("Firmware Update");
            addBackupNote();
            addButton ("OK", [this] { close(); });
            break;

        case State::confirmDowngrade:
        {
            setTitle ("Firmware Update");
            const auto* pedal = processor.getDevice();
            // Without a pedal, or without an older update, the version printed is built from 0.
            const auto running = pedal != nullptr ? pedal->getFirmwareVersion() : 0;
            const auto older = olderUpdate != nullptr ? olderUpdate->version : 0;
            setBody ("The pedal runs firmware v" + Version ((int) running).toString() + ",\nnewer than this update's v"
                     + Version ((int) older).toString() + ".\n\nInstall the older firmware?");
            addButton ("Downgrade", [this] { installOlder(); });
            addButton ("Cancel", [this] { close(); });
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

    // A pedal running newer firmware leads to confirmDowngrade, with the loaded update held in
    // olderUpdate: pedal 12 against update 10 asks first, while equal versions go straight on. A
    // failed load still goes to launch(), where the processor refuses it.
    if (update.wasOk() && pedal != nullptr && pedal->getFirmwareVersion() > update.version)
    {
        olderUpdate = std::make_unique<FirmwareUpdateTask::Update> (std::move (update));
        prepareState (State::confirmDowngrade);
        return;
    }

    launch (std::move (update));
}

void FirmwareUpdateComponent::launch (FirmwareUpdateTask::Update update)
{
    progress = -1.0;
    // The source text names the dropped file, or else the in-memory size, e.g. "4096 bytes of
    // firmware in memory".
    const auto source = updateFile.isNotEmpty()
                          ? updateFile
                          : juce::String ((juce::int64) updateData.getSize()) + " bytes of firmware in memory";
    auto started = processor.getMaintenance().startFirmwareUpdate (std::move (update), source, this);

    if (started.controller == nullptr)
    {
        // Refused before the pedal was touched: a file that is no firmware, or a failed backup.
        updater = nullptr;
        prepareState (State::finished);
        setBody (started.error + "\n\nThe pedal was not updated.");
        return;
    }

    // An empty folder from the start leaves any folder already known in place.
    if (started.backupFolder != juce::File())
        backupFolder = started.backupFolder;

    // The processor keeps the running update and the dialog only points at it, so closing the
    // dialog does not stop it. The note is added here because prepareState ran before the folder
    // was known.
    processor.getMaintenance().keepFirmwareUpdate (std::move (started));
    updater = processor.getMaintenance().getKeptFirmwareUpdate();
    addBackupNote();
}

void FirmwareUpdateComponent::showKeptUpdate()
{
    auto* kept = processor.getMaintenance().getKeptFirmwareUpdate();

    if (kept == nullptr)
        return;

    // Listening to any other task stops before the state turns to updating.
    stopListening();
    backupFolder = processor.getMaintenance().getKeptFirmwareUpdateBackup();
    prepareState (State::updating);
    // Set after prepareState, which leaves updater alone; progress and body are then taken from
    // the kept task.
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
    // A text without "://" yields itself as the scheme and fails; an http text whose rest starts
    // with '/' fails; a space or a quote anywhere fails the character set. Every failure opens
    // defaultInfoURL instead.
    const bool plain = (scheme == "https" || scheme == "http") && rest.isNotEmpty() && ! rest.startsWithChar ('/')
                    && rest.containsOnly (
                        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#%+,=@");

    return juce::URL (plain ? text : juce::String (defaultInfoURL));
}

//==============================================================================
juce::Colour FirmwareUpdateComponent::getBackgroundColour() const
{
    // Grey only while an acceptable file is dragged over the dialog.
    return dragHighlight ? juce::Colours::grey : AlertBoxComponent::getBackgroundColour();
}

void FirmwareUpdateComponent::close()
{
    // A copy is called, so the function stays alive even if this dialog, and with it onClose, is
    // deleted while it runs.
    if (auto closing = onClose)
        closing();   // may delete this dialog: nothing after it
}

void FirmwareUpdateComponent::visitWebsite()
{
    // The page comes from infoPageFor, and the dialog closes whether or not a browser function is
    // set.
    if (openInBrowser != nullptr)
        openInBrowser (infoPageFor (query.properties));

    close();
}

void FirmwareUpdateComponent::startDownload()
{
    prepareState (State::downloading);
    // The address is taken from the offer's properties; completion arrives at threadComplete in
    // the downloading state.
    download = std::make_unique<FirmwareDownloadTask> (juce::URL (query.properties.getValue ("firmwareURL")));
    download->addListener (this);
    download->launchThread();
}

void FirmwareUpdateComponent::startUpdate()
{
    prepareState (State::updating);
    startUpdater();
}

void FirmwareUpdateComponent::installOlder()
{
    if (olderUpdate == nullptr)
        return;

    // Moved out and the pointer cleared before launching, so a second press finds nothing and
    // returns.
    auto older = std::move (*olderUpdate);
    olderUpdate.reset();
    prepareState (State::updating);
    launch (std::move (older));
}

void FirmwareUpdateComponent::buttonStateChanged (juce::Button* button)
{
    if (button == nullptr || button != checkToggle)
        return;

    // This also fires on hover, so the stored value (default true, as in addCheckToggle) is
    // compared first.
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
    // Only stored: the progress bar reads the field on its own.
    progress = value;
}

void FirmwareUpdateComponent::setStatusMessage (const juce::String& text)
{
    setBody (text);
}

void FirmwareUpdateComponent::threadComplete (bool)
{
    // Every task stops reporting to this dialog before the next state is chosen.
    stopListening();

    switch (dialogState)
    {
        case State::checking:
        {
            const auto* pedal = processor.getDevice();
            // Without a pedal the check compares against firmware 0; with no check task the offer
            // is a default UpdateOffer.
            const auto firmware = pedal != nullptr ? (unsigned) pedal->getFirmwareVersion() : 0u;
            query = onlineCheck != nullptr ? onlineCheck->getResult (firmware) : UpdateOffer();
            shownVersion = query.version;

            prepareState (stateFor (query));
            break;
        }

        case State::downloading:
            // Any outcome other than complete, such as a cancel or a time-out, counts as a failed
            // download.
            if (download == nullptr || download->getOutcome() != TaskOutcome::complete)
            {
                prepareState (State::downloadFailed);
            }
            else
            {
                // The downloaded bytes become updateData, which startUpdater() sends unless a file
                // was dropped.
                updateData = download->firmware;
                prepareState (State::updating);
                startUpdater();
            }
            break;

        case State::updating:
        {
            // The end is shown here, with the last status: the processor need not keep it longer.
            const auto status = updater != nullptr ? updater->getStatusMessage() : juce::String();
            const bool timedOut = updater != nullptr && updater->getOutcome() == TaskOutcome::timedOut;
            updater = nullptr;
            processor.getMaintenance().forgetFirmwareUpdate();
            prepareState (timedOut ? State::updateTimedOut : State::finished);

            // An empty status keeps the text that the new state set.
            if (status.isNotEmpty())
                setBody (status);

            break;
        }

        case State::noInformation:
        case State::downloadFailed:
        case State::updateTimedOut:
        case State::offerEmbeddedFirmware:
        case State::offerOnlineFirmware:
        case State::pluginUpdate:
        case State::upToDate:
        case State::finished:
        case State::confirmDowngrade:
            break;   // no task of these states ends
    }
}

//==============================================================================
bool FirmwareUpdateComponent::isAcceptableDrag (const juce::StringArray& files) const
{
    // Only when exactly one file is dragged, with a .syx extension, and only while acceptsDrop is
    // set.
    return acceptsDrop && files.size() == 1 && juce::File (files[0]).getFileExtension() == ".syx";
}

bool FirmwareUpdateComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    return isAcceptableDrag (files);
}

void FirmwareUpdateComponent::fileDragEnter (const juce::StringArray& files, int, int)
{
    // A repaint happens only when the highlight actually changes.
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
        // The full path is kept; startUpdater() then loads this file instead of the held payload.
        updateFile = juce::File (files[0]).getFullPathName();
        setBody ("Update pedal firmware from " + updateFile + "?");
    }

    // The highlight is cleared on every drop, whether the file was taken or not.
    dragHighlight = false;
    repaint();
}

//==============================================================================
void FirmwareUpdateComponent::setBody (const juce::String& text)
{
    // The text is set only on change, since each setText rebuilds and repaints the label.
    if (getMessageLabel().getText() != text)
        getMessageLabel().setText (text);

    // The text sets its own height; with the backup note under it, it takes two rows.
    setMessageRows (backupLabel != nullptr ? 2 : 1);

    updateLayout();
}

void FirmwareUpdateComponent::addCheckToggle()
{
    checkToggle = addToggleButton (checkForUpdatesText,
                                   pluginSettings.getBoolValue (UpdateCheck::checkForUpdatesKey, true));
}

void FirmwareUpdateComponent::addBackupNote()
{
    // With no backup folder known, no note is added.
    if (backupFolder == juce::File())
        return;

    auto path = backupFolder.getFullPathName();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

    // A home of /home/user turns /home/user/Backups into ~/Backups; only a path that continues
    // with '/' after the home path is shortened.
    if (home.isNotEmpty() && path.startsWith (home + "/"))
        path = "~" + path.substring (home.length());

    const auto text = "Presets backed up in " + path;

    if (backupLabel == nullptr)
    {
        // Created once per state; later calls only change its text.
        backupLabel = addLabel (text, Row::spanning (1, 1.0));
        backupLabel->setFont (getLookAndFeel().getAlertWindowFont().withHeight (13.0f));
        backupLabel->setJustificationType (juce::Justification::centred);
        backupLabel->setMinimumHorizontalScale (0.6f);
    }
    else
    {
        backupLabel->setText (text, juce::dontSendNotification);
    }

    // Two message rows leave room for the note under the text.
    setMessageRows (2);
    updateLayout();
}

void FirmwareUpdateComponent::stopListening()
{
    // clang-format off
    if (onlineCheck != nullptr)  onlineCheck->removeListener (this);
    if (download != nullptr)     download->removeListener (this);
    if (updater != nullptr)      updater->removeListener (this);
    // clang-format on
}

juce::String FirmwareUpdateComponent::versionText() const
{
    // The stored version is cast to int for Version's text.
    return Version ((int) shownVersion).toString();
}
