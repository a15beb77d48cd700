#pragma once

#include "PresetTransferComponent.h"

/** The "Transfer Presets" window: moves presets between the plug-in and the pedal's ten slots
    (PresetTransferComponent). It lives inside the editor, shown by the alert manager; its close
    button and Escape hide its content and hand result 0 to onResult, which releases it.
    Message thread.
*/
class PresetTransferWindow : public juce::DialogWindow
{
public:
    using PresetTransferComponent = ::PresetTransferComponent;

    /** presets: what the Send page offers (the editor's preset menu, which outlives the window). */
    PresetTransferWindow (ThornvaleAudioProcessor& processor, PresetMenu& presets, std::function<void (int)> onResult);
    ~PresetTransferWindow() override;

    void closeButtonPressed() override;
    bool escapeKeyPressed() override;

    PresetTransferComponent& getTransferComponent() { return *content; }

private:
    std::function<void (int)> onResult;
    PresetTransferComponent* content = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetTransferWindow)
};
