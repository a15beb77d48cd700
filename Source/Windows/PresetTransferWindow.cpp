/*
 * Wraps a PresetTransferComponent in a fixed-size dialog with a custom title bar. show creates it,
 * places it and hands it to the DialogHost, whose closer becomes onClose. Closing and Escape both
 * end in closeButtonPressed, which hides the content and then calls onClose.
 */
#include "PresetTransferWindow.h"
#include "Components/LookAndFeel/Palette.h"

PresetTransferWindow::PresetTransferWindow (ThornvaleAudioProcessor& processor, PresetMenu& presets,
                                            std::function<void()> onCloseToUse)
    : juce::DialogWindow ("Transfer Presets", Palette::transferWindow, true, false),
      onClose (std::move (onCloseToUse))
{
    setUsingNativeTitleBar (false);
    setTitleBarHeight (24);
    // The window owns the content; this raw pointer is kept for closeButtonPressed.
    content = new PresetTransferComponent (processor, presets);
    setContentOwned (content, true);
    setResizable (false, false);
}

PresetTransferWindow::~PresetTransferWindow() = default;

void PresetTransferWindow::show (DialogHost& host, ThornvaleAudioProcessor& processor, PresetMenu& presets)
{
    auto window = std::make_unique<PresetTransferWindow> (processor, presets, host.closer());
    // 105 is half the content's 211-pixel width, centring it on the owner at y = 52.
    const auto bounds = window->getBounds().withPosition (host.getOwner().getWidth() / 2 - 105, 52);
    host.show (std::move (window), bounds);
}

void PresetTransferWindow::closeButtonPressed()
{
    content->hideAll();

    // May release this window: nothing after it.
    if (auto close = onClose)
        close();
}

bool PresetTransferWindow::escapeKeyPressed()
{
    // Closes later on the message thread; the SafePointer skips it if the window is gone by then,
    // and true consumes the key.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<PresetTransferWindow> (this)]
        {
            if (safe != nullptr)
                safe->closeButtonPressed();
        });
    return true;
}
