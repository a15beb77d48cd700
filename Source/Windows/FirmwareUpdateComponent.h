#pragma once

#include "AlertBoxComponent.h"
#include "Updates/FirmwareDownloadTask.h"
#include "Updates/FirmwareUpdateTask.h"
#include "Updates/UpdateOffer.h"
#include "Updates/UpdateCheckTask.h"

class ThornvaleAudioProcessor;

/** The one dialog for updates: it checks online what is new, offers the firmware the plug-in
    carries or a newer one to download, points to a newer plug-in, and updates the pedal. It moves
    through a fixed set of states (State); each sets the title, the text and the buttons, and some
    start a background task whose status text (and, while updating, progress) it shows.

    The update goes through the processor's PedalMaintenance (startFirmwareUpdate): the dialog
    reads and checks the firmware, asks before it installs firmware older than the pedal's, and
    the maintenance backs
    up the presets of the pedal in use (the dialog says where they went; a failed backup stops
    the update with its reason), and sends the pedal into its bootloader. A downloaded firmware
    stays in memory.

    While it offers the firmware the plug-in carries, a single ".syx" file dropped onto it is
    used instead. Deleting the dialog stops its tasks. Message thread.
*/
class FirmwareUpdateComponent final : public AlertBoxComponent,
                                      public juce::FileDragAndDropTarget,
                                      public ThreadWithProgress::Listener
{
public:
    enum class State
    {
        checking,        ///< the online check runs
        noInformation,   ///< the update server did not answer
        downloading,
        downloadFailed,
        updating,
        updateTimedOut,          ///< no bootloader appeared in time
        offerEmbeddedFirmware,   ///< the firmware the plug-in carries is newer than the pedal's
        offerOnlineFirmware,     ///< the update server has newer firmware
        pluginUpdate,            ///< the update server has a newer plug-in
        upToDate,
        finished,          ///< an update has ended, well or not
        confirmDowngrade   ///< the update is older than the pedal's firmware: asks first
    };

    static constexpr const char* makerWebsite = "www.marrowfield.audio";
    static constexpr const char* defaultInfoURL = "https://www.marrowfield.audio/thornvale";
    static constexpr const char* checkForUpdatesText = "Automatically check for updates";

    /** Opens at the offer of query (a firmware update required or available, or a plug-in
        update), else with an online check. The settings hold "checkForUpdates"; both they and the
        processor outlive the dialog. onClose is called when the dialog is done (it may delete the
        dialog). */
    FirmwareUpdateComponent (ThornvaleAudioProcessor& processor, UpdateOffer query, juce::PropertySet& pluginSettings,
                             std::function<void()> onClose);
    ~FirmwareUpdateComponent() override;

    /** The dialog on host, opened as the constructor opens it. */
    static FirmwareUpdateComponent& show (DialogHost& host, ThornvaleAudioProcessor& processor, UpdateOffer query,
                                          juce::PropertySet& pluginSettings);
    /** The dialog on host, on the firmware update the processor keeps (a closed window started it). */
    static FirmwareUpdateComponent& showKept (DialogHost& host, ThornvaleAudioProcessor& processor,
                                              juce::PropertySet& pluginSettings);

    /** Switches to a state. */
    void prepareState (State state);
    /** Starts an update from the dropped file, else from the firmware held (see the class), read
        and checked once here. Firmware older than the pedal's goes to confirmDowngrade first;
        "Downgrade" there sends the very update that was checked. The processor keeps it:
        closing the dialog or the window leaves it running. */
    void startUpdater();

    /** Shows the update the processor keeps (one a closed window started): its progress while it
        runs, else how it ended. */
    void showKeptUpdate();

    State getState() const noexcept { return dialogState; }

    /** The web page "Visit website" opens: the manifest's "pluginInfoURL" when it is a plain web
        address (http or https, no characters a command line would act on), else defaultInfoURL. */
    static juce::URL infoPageFor (const juce::PropertySet& manifest);

    /** Opens a web page; the default launches the desktop's browser (tests replace it). */
    std::function<void (const juce::URL&)> openInBrowser;

    //==============================================================================
    juce::Colour getBackgroundColour() const override;
    void buttonStateChanged (juce::Button*) override;

    void setProgress (double) override;
    void setStatusMessage (const juce::String&) override;
    void threadStarted() override {}
    void threadComplete (bool) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;

    //==============================================================================
    // For tests and pictures.
    // clang-format off
    UpdateCheckTask* getOnlineCheck() const noexcept          { return onlineCheck.get(); }
    FirmwareUpdateTask* getUpdater() const noexcept            { return updater; }
    FirmwareDownloadTask* getDownload() const noexcept         { return download.get(); }
    juce::ToggleButton* getCheckToggle() const noexcept              { return checkToggle; }
    juce::ProgressBar* getProgressBar() const noexcept               { return progressBar; }
    juce::Label* getBackupLabel() const noexcept                     { return backupLabel; }
    const juce::File& getBackupFolder() const noexcept               { return backupFolder; }
    bool isHighlighted() const noexcept                              { return dragHighlight; }
    const juce::String& getUpdateFile() const noexcept               { return updateFile; }
    // clang-format on

private:
    void setBody (const juce::String& text);
    void addCheckToggle();
    void addBackupNote();
    void stopListening();
    bool isAcceptableDrag (const juce::StringArray& files) const;
    juce::String versionText() const;
    void launch (FirmwareUpdateTask::Update update);
    /** The state the answer of an update check, or an offer the dialog opens at, leads to. */
    static State stateFor (const UpdateOffer& offer);
    void close();
    void visitWebsite();
    void startDownload();
    void startUpdate();
    void installOlder();

    ThornvaleAudioProcessor& processor;
    UpdateOffer query;
    juce::PropertySet& pluginSettings;
    std::function<void()> onClose;

    State dialogState = State::checking;
    int shownVersion = 0;
    std::unique_ptr<UpdateCheckTask> onlineCheck;
    FirmwareUpdateTask* updater = nullptr;   // the maintenance's (keepFirmwareUpdate): it outlives the window
    std::unique_ptr<FirmwareDownloadTask> download;
    double progress = -1.0;
    bool dragHighlight = false;
    bool acceptsDrop = false;
    juce::ToggleButton* checkToggle = nullptr;
    juce::ProgressBar* progressBar = nullptr;
    juce::Label* backupLabel = nullptr;
    juce::String updateFile;
    juce::MemoryBlock updateData;
    /** An update older than the pedal's firmware, checked and waiting for "Downgrade". */
    std::unique_ptr<FirmwareUpdateTask::Update> olderUpdate;
    /** Where the last update backed up the presets of the pedal in use (none: no pedal). */
    juce::File backupFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareUpdateComponent)
};
