#pragma once

#include "AlertBoxComponent.h"
#include "PresetReceivePage.h"
#include "PresetSendPage.h"

class ThornvaleAudioProcessor;
class PresetMenu;

/** The content of the preset transfer window: a Send and a Receive tab over the two pages,
    the action button under them ("Send to Device" / "Receive from Device", enabled once
    something is picked or ticked), the question before user presets are overwritten and the
    message that reports a finished transfer.

    Sending writes the picked presets into their slots of the pedal. Receiving saves the ticked
    slots as user presets under the names shown (as file names the library's safe-name rule
    allows, inside the user preset folder only) and then writes them back to the pedal under
    those names. The report closes itself after completionDelayMs, unless a preset could not be
    saved: then it names them and waits for "OK". Closing it reloads both pages from the
    processor's copy of the pedal's table, which the pedal's answer to the transfer has updated.
    Message thread.
*/
class PresetTransferComponent : public juce::Component,
                                public juce::Button::Listener,
                                public juce::ChangeListener
{
public:
    static constexpr int completionDelayMs = 2000;
    enum Page
    {
        sendPageIndex = 0,
        receivePageIndex = 1
    };

    /** presets: what the Send page offers (the editor's preset menu). */
    PresetTransferComponent (ThornvaleAudioProcessor& processor, PresetMenu& presets);
    ~PresetTransferComponent() override;

    /** Reloads the pages from the processor's table: nothing picked, nothing ticked, every name
        as the pedal has it. Without a pedal the Receive page's names are disabled. */
    void refreshContent (bool = true);
    void updateUI();
    void reportTransferComplete (int count, const juce::String& text, std::function<void()> onClosed,
                                 const juce::StringArray& notSaved = {});
    /** Says why a transfer did not happen, until the user closes the report. */
    void reportTransferFailed (const juce::String& why);

    void paint (juce::Graphics&) override;
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { updateUI(); }

    /** Hides the boxes and both pages (the window is closing). */
    void hideAll();

    int getPage() const noexcept { return page; }
    PresetSendPage& getSendPage() noexcept { return sendPage; }
    PresetReceivePage& getReceivePage() noexcept { return receivePage; }
    AlertBoxComponent& getConfirmBox() noexcept { return confirmBox; }
    AlertBoxComponent& getCompletionBox() noexcept { return completionBox; }
    juce::ImageButton& getSendTab() noexcept { return sendTab; }
    juce::ImageButton& getReceiveTab() noexcept { return receiveTab; }
    juce::TextButton& getActionButton() noexcept { return actionButton; }

private:
    void showReport (const juce::String& message, bool untilClosed, std::function<void()> onClosed);
    /** Hides the report and calls what its showReport asked for. */
    void closeReport();
    /** "OK" on the question: receives the batch it asked about. */
    void confirmReceive();
    void showPage (int newPage);
    void send();
    void receive();
    void receiveBatch (const juce::Array<PRESET>& batch);

    ThornvaleAudioProcessor& processor;

    PresetSendPage sendPage;
    PresetReceivePage receivePage;
    AlertBoxComponent confirmBox { {}, {} };
    AlertBoxComponent completionBox { {}, {} };
    juce::Array<PRESET> batchToConfirm;
    std::function<void()> onReportClosed;
    juce::ImageButton sendTab, receiveTab;
    juce::TextButton actionButton;
    int page = sendPageIndex;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetTransferComponent)
};
