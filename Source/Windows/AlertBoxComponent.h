#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "AttributedLabel.h"

/** The plug-in's own dialog panel, shown inside the editor (never as a window of its own): a
    title, a message over one or more rows, extra components in rows (text editors, combo boxes,
    labels, toggle buttons) and a row of buttons along the bottom. A button reports its result
    code (its command id) to the result function; toggle buttons report nothing.

    The layout reads properties of the box and of each extra component: "nrows" (rows taken,
    default 1), "vsplit" (this component and the next share a row; this one takes that fraction)
    and "width" (fraction of the content width, default 0.75). Message thread.
*/
class AlertBoxComponent : public juce::Component,
                          public juce::Button::Listener,
                          public juce::ComboBox::Listener,
                          public juce::TextEditor::Listener,
                          public juce::ValueTree::Listener,
                          public juce::MultiTimer
{
public:
    static constexpr int timedResultTimer = 0x1000000;
    static constexpr int toggleCommandId = -100000;

    AlertBoxComponent (const juce::String& title, const juce::String& message, std::function<void (int)> resultFunction);
    ~AlertBoxComponent() override;

    juce::TextButton* addButton (const juce::String& name, int resultCode);
    void deleteAllButtons();
    /** Deletes the extra components and the buttons. */
    void deleteAllComponents();

    juce::TextEditor* addTextEditor (const juce::String& text, int maxLength);
    juce::ComboBox* addComboBox (const juce::String& name, const juce::StringArray& items, int selectedIndex);
    juce::Label* addLabel (const juce::String& text, double vsplit = 0.0);
    juce::ToggleButton* addToggleButton (const juce::String& text, bool state);
    /** Any other component, in the next row (its "nrows", "vsplit" and "width" apply). */
    juce::Component* addComponent (std::unique_ptr<juce::Component> component);

    /** A progress bar showing value (0..1; outside that range: indeterminate), read as it repaints. */
    juce::ProgressBar* addProgressBar (double& value);

    /** The message and the rows it takes (lay out afterwards, e.g. by resizing the box). */
    void setMessage (const juce::String& text, int rows);

    void updateLayout();
    void resized() override   { updateLayout(); }
    void paint (juce::Graphics&) override;
    virtual juce::Colour getBackgroundColour() const;

    /** Delivers result after delayMs, unless the box is hidden first. */
    void startTimedResult (int result, int delayMs);

    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override {}
    void timerCallback (int timerId) override;
    void visibilityChanged() override;

    std::function<void (int)> resultFunction;
    bool compact = false;
    int timedResult = 0;

    juce::Label& getTitleLabel() noexcept                  { return titleLabel; }
    AttributedLabel& getMessageLabel() noexcept            { return messageLabel; }
    const juce::OwnedArray<juce::TextButton>& getButtons() const noexcept   { return buttons; }
    const juce::OwnedArray<juce::Component>& getComponents() const noexcept { return components; }

private:
    template <typename ComponentType>
    ComponentType* addExtra (std::unique_ptr<ComponentType> component);

    juce::Label titleLabel;
    AttributedLabel messageLabel;
    juce::OwnedArray<juce::TextButton> buttons;
    juce::OwnedArray<juce::Component> components;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlertBoxComponent)
};
