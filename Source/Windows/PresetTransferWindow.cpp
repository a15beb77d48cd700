#include "PresetTransferWindow.h"
#include "Components/LookAndFeel/Palette.h"

PresetTransferWindow::PresetTransferWindow (ThornvaleAudioProcessor& processor, PresetMenu& presets,
                                            std::function<void (int)> onResultToUse)
    : juce::DialogWindow ("Transfer Presets", Palette::transferWindow, true, false),
      onResult (std::move (onResultToUse))
{
    setUsingNativeTitleBar (false);
    setTitleBarHeight (24);
    content = new PresetTransferComponent (processor, presets);
    setContentOwned (content, true);
    setResizable (false, false);
}

PresetTransferWindow::~PresetTransferWindow() = default;

void PresetTransferWindow::closeButtonPressed()
{
    content->hideAll();

    // The result may release this window: nothing after it.
    if (auto result = onResult)
        result (0);
}

bool PresetTransferWindow::escapeKeyPressed()
{
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<PresetTransferWindow> (this)]
        {
        if (safe != nullptr)
            safe->closeButtonPressed();
    });
    return true;
}
