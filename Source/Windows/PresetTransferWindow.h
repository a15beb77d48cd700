#pragma once

#include "DialogHost.h"
#include "PresetTransferComponent.h"

/** The "Transfer Presets" window: moves presets between the plug-in and the pedal's ten slots
    (PresetTransferComponent). It lives inside the editor, shown by its dialog host; its close
    button and Escape hide its content and call onClose, which releases it.
    Message thread.
*/
class PresetTransferWindow final : public juce::DialogWindow
{
public:
    using PresetTransferComponent = ::PresetTransferComponent;

    /** presets: what the Send page offers (the editor's preset menu, which outlives the window). */
    PresetTransferWindow (ThornvaleAudioProcessor& processor, PresetMenu& presets, std::function<void()> onClose);
    ~PresetTransferWindow() override;

    /** The window on host, at the top of the host's owner. */
    static void show (DialogHost& host, ThornvaleAudioProcessor& processor, PresetMenu& presets);

    void closeButtonPressed() override;
    bool escapeKeyPressed() override;

    PresetTransferComponent& getTransferComponent() { return *content; }

private:
    std::function<void()> onClose;
    PresetTransferComponent* content = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetTransferWindow)
};
