/*
 * Paints the image button's usual picture, then writes the button's text over it in a size-capped
 * light font.
 */
#include "ImageTextButton.h"
#include "SpecialFonts.h"

ImageTextButton::ImageTextButton (const juce::String& name) : juce::ImageButton (name)
{
}

ImageTextButton::~ImageTextButton() = default;

void ImageTextButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    juce::ImageButton::paintButton (g, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    const int w = getWidth();
    const int h = getHeight();
    // For h = 30 this gives a 27-pixel caption starting at y = 2, and a font of min(0.7 × 27, 17)
    // = 17; a zero-height button gives 0.
    const int captionHeight = juce::jmax (h - juce::jmin (h, 1) - 2, 0);

    g.setColour (juce::Colour (0xffb0b0b0));
    g.setFont (
        withClampedHeight (getFiraSansLightFont(), juce::jmin (0.7f * static_cast<float> (captionHeight), 17.0f)));
    g.drawFittedText (getButtonText(), 1, 2, juce::jmax (w - 2, 0), captionHeight, juce::Justification::centred, 1);
}
