/*
 * Picks one notice from the editor's conditions by a fixed priority and shows it as the button's
 * two-line text, hiding the button while there is none.
 */
#include "StatusButton.h"
#include "Updates/UpdateOffer.h"

StatusButton::StatusButton()
{
    setButtonText ("Firmware Update\nRequired...");
}

// The conditions are tested top to bottom, so an earlier one hides the later ones: a render that
// used the dry signal, together with a required firmware update, gives renderUsedDrySignal. A
// version code equal to none of the three gives none.
StatusButton::Notice StatusButton::noticeFor (bool renderUsedDrySignal, bool pedalAudioUnavailable, int versionCode)
{
    // clang-format off
    return renderUsedDrySignal                                  ? Notice::renderUsedDrySignal
         : pedalAudioUnavailable                                ? Notice::pedalAudioUnavailable
         : versionCode == UpdateOffer::firmwareUpdateRequired  ? Notice::firmwareUpdateRequired
         : versionCode == UpdateOffer::firmwareUpdateAvailable ? Notice::firmwareUpdateAvailable
         : versionCode == UpdateOffer::pluginUpdateAvailable   ? Notice::pluginUpdateAvailable
                                                             // clang-format on
                                                             : Notice::none;
}

void StatusButton::show (Notice newNotice)
{
    notice = newNotice;
    const char* text = notice == Notice::renderUsedDrySignal     ? "Render Used\nDry Signal..."
                     : notice == Notice::pedalAudioUnavailable   ? "Pedal Audio\nUnavailable..."
                     : notice == Notice::firmwareUpdateRequired  ? "Firmware Update\nRequired..."
                     : notice == Notice::firmwareUpdateAvailable ? "Firmware Update\nAvailable..."
                     : notice == Notice::pluginUpdateAvailable   ? "Plugin Update\nAvailable..."
                                                                 : nullptr;

    // Skipping unchanged text avoids a repaint on every call from the timer. For none the text is
    // nullptr and is never set, so the previous text stays.
    if (text != nullptr && getButtonText() != text)
        setButtonText (text);   // repaints

    setVisible (text != nullptr);
}
