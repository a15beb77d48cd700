#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An image button with its text written over the image: light grey Fira Sans Light, centred
    on one line near the top. Message thread only.
*/
class ImageTextButton : public juce::ImageButton
{
public:
    explicit ImageTextButton (const juce::String& name = {});
    ~ImageTextButton() override;

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageTextButton)
};
