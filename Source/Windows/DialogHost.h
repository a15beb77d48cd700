#pragma once

#include "GlassOverlayComponent.h"

/** Shows the editor's dialogs inside the editor, one at a time: it darkens the editor with a
    glass overlay, gives the dialog a drop shadow and puts it on top; showing another dialog or
    close() takes it away again. Each dialog is built by its own code (its show function) and
    closes itself through the function closer() returns. While a dialog is up (isShowing()), the
    editor ignores its menu-bar buttons; the knobs behind the overlay keep working. Message thread.
*/
class DialogHost final
{
public:
    explicit DialogHost (juce::Component& owner);
    ~DialogHost();

    /** Shows dialog at bounds (in the owner), closing the one shown; returns it. */
    template <typename DialogType>
    DialogType& show (std::unique_ptr<DialogType> dialogToShow, juce::Rectangle<int> bounds)
    {
        auto& shown = *dialogToShow;
        showComponent (std::move (dialogToShow), bounds);
        return shown;
    }

    /** Bounds of that size, centred in the owner. */
    juce::Rectangle<int> centred (int width, int height) const;

    /** Closes the dialog shown (it is deleted). */
    void close();
    /** What a dialog calls to close itself (the host deletes its dialogs before it goes, so the
        function never outlives it in their hands). */
    std::function<void()> closer()
    {
        return [this] { close(); };
    }

    // clang-format off
    bool isShowing() const noexcept                  { return dialog != nullptr; }
    juce::Component* getCurrentBox() const noexcept  { return dialog.get(); }
    juce::Component& getOwner() const noexcept       { return owner; }
    // clang-format on

private:
    void showComponent (std::unique_ptr<juce::Component> newDialog, juce::Rectangle<int> bounds);

    juce::Component& owner;
    std::unique_ptr<juce::Component> dialog;
    std::unique_ptr<juce::DropShadower> shadow;
    std::unique_ptr<GlassOverlayComponent> overlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogHost)
};
