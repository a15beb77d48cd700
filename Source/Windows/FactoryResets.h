#pragma once

#include "DialogHost.h"

class ThornvaleAudioProcessor;

/** The settings menu's two factory resets of the pedal in use, each asked first on the host and
    each backing the pedal's presets up before anything is reset; what happened (or why nothing
    did) replaces the question. The processor outlives the dialogs. Message thread. */
namespace FactoryResets
{
    /** On "OK": the pedal's presets are backed up, then it restores its factory presets. */
    void askToResetPresets (DialogHost& host, ThornvaleAudioProcessor& processor);

    /** On "OK": the pedal's presets are backed up, then it restores its factory firmware; a failed
        backup stops it, and the message that follows says why. */
    void askToResetFirmware (DialogHost& host, ThornvaleAudioProcessor& processor);
}
