#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's status button over the pedal: it tells of one notice at a time (an update on
    offer, the pedal's audio unavailable, a render that used the dry signal) and is hidden while
    there is none. The editor decides the notice on its timer and what a click does.
    Message thread only.
*/
class StatusButton final : public juce::TextButton
{
public:
    enum class Notice
    {
        none,
        renderUsedDrySignal,
        pedalAudioUnavailable,
        firmwareUpdateRequired,
        firmwareUpdateAvailable,
        pluginUpdateAvailable
    };

    StatusButton();

    /** The notice for what there is, the first that holds winning (versionCode: UpdateOffer's code). */
    static Notice noticeFor (bool renderUsedDrySignal, bool pedalAudioUnavailable, int versionCode);

    /** Shows the notice's text; none hides the button (its last text stays). */
    void show (Notice notice);
    Notice getNotice() const noexcept { return notice; }
    bool isAboutFirmware() const noexcept
    {
        return notice == Notice::firmwareUpdateRequired || notice == Notice::firmwareUpdateAvailable;
    }

private:
    Notice notice = Notice::none;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusButton)
};
