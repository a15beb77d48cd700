#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "AttributedLabel.h"
#include "DialogHost.h"

/** Where an extra component of an AlertBoxComponent sits in its layout. */
struct AlertBoxRow
{
    int rows = 1;          ///< the rows it spans
    double width = 0.75;   ///< the fraction of the content width it takes
    double split = 0.0;    ///< not 0: it shares its row with the next component, taking this fraction of it

    /** A row shared with the next component, which takes the rest of it. */
    static constexpr AlertBoxRow sharedWithNext (double share) noexcept { return { 1, 0.75, share }; }
    /** A component over rowsToSpan rows, widthToTake of the content width. */
    static constexpr AlertBoxRow spanning (int rowsToSpan, double widthToTake) noexcept
    {
        return { rowsToSpan, widthToTake, 0.0 };
    }
};

/** The plug-in's own dialog panel, shown inside the editor (never as a window of its own): a
    title, a message over one or more rows, extra components in rows (text editors, combo boxes,
    labels, toggle buttons) and a row of buttons along the bottom. Each button calls its own
    function when clicked (which may delete the box); toggle buttons call none.

    Each extra component takes a Row of the layout: the rows it spans, the fraction of the content
    width it takes, or its share of a row it splits with the component after it. Message thread.
*/
class AlertBoxComponent : public juce::Component,
                          public juce::Button::Listener,
                          public juce::ComboBox::Listener,
                          public juce::TextEditor::Listener
{
public:
    /** Where an extra component sits in the layout. */
    using Row = AlertBoxRow;

    AlertBoxComponent (const juce::String& title, const juce::String& message);
    ~AlertBoxComponent() override;

    /** A question with "OK" and "Cancel" on host: "OK" calls onOk; either closes it first. */
    static void showQuestion (DialogHost& host, const juce::String& title, const juce::String& message,
                              std::function<void()> onOk);
    /** A message with "OK" alone on host. */
    static void showMessage (DialogHost& host, const juce::String& title, const juce::String& message);

    /** A button along the bottom; a click calls onClick, which may delete the box. */
    juce::TextButton* addButton (const juce::String& name, std::function<void()> onClick);
    void deleteAllButtons();
    /** Deletes the extra components and the buttons. */
    void deleteAllComponents();

    juce::TextEditor* addTextEditor (const juce::String& text, int maxLength);
    juce::ComboBox* addComboBox (const juce::String& name, const juce::StringArray& items, int selectedIndex);
    juce::Label* addLabel (const juce::String& text, Row row = {});
    juce::ToggleButton* addToggleButton (const juce::String& text, bool state);
    /** Any other component, in the next row. */
    juce::Component* addComponent (std::unique_ptr<juce::Component> component, Row row = {});
    /** Moves an extra component of this box to another place in the layout (lay out afterwards). */
    void setRow (juce::Component& component, Row row);
    Row getRow (const juce::Component& component) const;

    /** A progress bar showing value (0..1; outside that range: indeterminate), read as it repaints. */
    juce::ProgressBar* addProgressBar (double& value);

    /** The message and the rows it takes (lay out afterwards, e.g. by resizing the box). */
    void setMessage (const juce::String& text, int rows);
    /** The rows the message takes (1 unless set). */
    // clang-format off
    void setMessageRows (int numRows) noexcept        { messageRows = numRows; }
    int getMessageRows() const noexcept               { return messageRows; }
    // clang-format on

    // clang-format off
    void updateLayout();
    void resized() override   { updateLayout(); }
    void paint (juce::Graphics&) override;
    // clang-format on
    virtual juce::Colour getBackgroundColour() const;

    /** Calls action after delayMs, unless the box is hidden first (or another delay replaces it). */
    void callAfterDelay (int delayMs, std::function<void()> action);
    bool isDelayPending() const noexcept { return delay.isTimerRunning(); }
    /** Calls the pending delayed action now, as its time-out would (tests). */
    void runDelayedAction() { delay.timerCallback(); }

    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override {}
    void visibilityChanged() override;

    bool compact = false;

    // clang-format off
    juce::Label& getTitleLabel() noexcept                  { return titleLabel; }
    AttributedLabel& getMessageLabel() noexcept            { return messageLabel; }
    const juce::OwnedArray<juce::TextButton>& getButtons() const noexcept   { return buttons; }
    const juce::OwnedArray<juce::Component>& getComponents() const noexcept { return components; }
    // clang-format on

private:
    template <typename ComponentType>
    ComponentType* addExtra (std::unique_ptr<ComponentType> component, Row row = {});

    /** Calls the delayed action once. */
    struct Delay final : public juce::Timer
    {
        void timerCallback() override;
        std::function<void()> action;
    };

    juce::Label titleLabel;
    AttributedLabel messageLabel;
    int messageRows = 1;
    juce::OwnedArray<juce::TextButton> buttons;
    std::vector<std::function<void()>> buttonActions;   // one per button
    juce::OwnedArray<juce::Component> components;
    std::vector<Row> componentRows;   // one per component
    Delay delay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlertBoxComponent)
};
