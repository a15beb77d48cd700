/*
 * Builds a LookAndFeel_V4 theme with the same colours, fonts and drawing as ThornvaleLookAndFeel,
 * but its colours are written here as literal values rather than taken from Palette. The
 * constructor sets per-widget colours once, and the paint methods read them back with findColour.
 * Buttons are filled in their background colour and outlined in their text colour.
 */
#include "LookAndFeel_Custom.h"
#include "SpecialFonts.h"

using juce::Colour;

// The constructor passes this to LookAndFeel_V4 and derives its other shades from the
// widgetBackground entry.
const juce::LookAndFeel_V4::ColourScheme LookAndFeel_Custom::colourScheme {
    0xff2b1717,   // windowBackground
    0xff2b1717,   // widgetBackground
    0xff2b1717,   // menuBackground
    0xccffffff,   // outline
    0xf3ffffff,   // defaultText
    0xffbbbbff,   // defaultFill
    0xf3ffffff,   // highlightedText
    0x4cffffff,   // highlightedFill
    0xf3ffffff    // menuText
};

LookAndFeel_Custom::LookAndFeel_Custom() : juce::LookAndFeel_V4 (colourScheme)
{
    // The progress bar, tooltip and combo box shades below are this background brightened by fixed
    // amounts.
    const auto widget = colourScheme.getUIColour (ColourScheme::widgetBackground);
    const Colour lilac (0xffbbbbff);

    setColour (juce::TextButton::buttonColourId, widget);
    setColour (juce::TextButton::buttonOnColourId, widget);
    // White at alpha 0x4c is the text of an off button and the outline of a disabled one in
    // drawButtonBackground.
    setColour (juce::TextButton::textColourOffId, juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x4c)));
    setColour (juce::ComboBox::outlineColourId, widget.brighter (0.6f));
    setColour (juce::ComboBox::focusedOutlineColourId, lilac);
    setColour (juce::TextEditor::focusedOutlineColourId, lilac);
    setColour (juce::TextEditor::highlightColourId, Colour (0xff966bd9));
    setColour (juce::ProgressBar::backgroundColourId, widget.brighter (0.7f));
    setColour (juce::ProgressBar::foregroundColourId, widget.brighter (0.3f));
    setColour (juce::TooltipWindow::backgroundColourId, widget.brighter (0.1f));
    setColour (juce::TooltipWindow::outlineColourId, widget.brighter (0.7f));
}

LookAndFeel_Custom::~LookAndFeel_Custom() = default;

void LookAndFeel_Custom::drawButtonBackground (juce::Graphics& g, juce::Button& button, const Colour& backgroundColour,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The rectangle is inset half a pixel and shrunk by one so the 1.5-pixel stroke stays inside
    // the bounds. jmax guards a zero-sized button.
    const juce::Rectangle<float> area (0.5f, 0.5f, static_cast<float> (juce::jmax (button.getWidth() - 1, 0)),
                                       static_cast<float> (juce::jmax (button.getHeight() - 1, 0)));

    // Saturation × 1.3 with keyboard focus, × 0.9 without; half alpha when disabled. Pressed takes
    // a stronger contrasting shade (0.5) than hovered (0.25), and pressed is checked first.
    auto colour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                      .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);

    if (shouldDrawButtonAsDown)
        colour = colour.contrasting (0.5f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.contrasting (0.25f);

    g.setColour (colour);
    g.fillRoundedRectangle (area, 3.0f);

    // Disabled buttons use the off-text colour, so their outline dims together with their text.
    g.setColour (
        button.findColour (button.isEnabled() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.drawRoundedRectangle (area, 3.0f, 1.5f);
}

// 60 % of the button's height, capped at 18: a 25-pixel button asks for 15.
juce::Font LookAndFeel_Custom::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return withClampedHeight (getFiraSansLightFont(), juce::jmin (0.6f * static_cast<float> (buttonHeight), 18.0f));
}

int LookAndFeel_Custom::getAlertWindowButtonHeight()
{
    return 28;
}

juce::Font LookAndFeel_Custom::getAlertWindowTitleFont()
{
    return getFiraSansMediumFont().withHeight (22.0f);
}

juce::Font LookAndFeel_Custom::getAlertWindowMessageFont()
{
    return getFiraSansRegularFont().withHeight (18.0f);
}

juce::Font LookAndFeel_Custom::getAlertWindowFont()
{
    return getFiraSansLightFont().withHeight (17.0f);
}

void LookAndFeel_Custom::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Uses black when no menu background colour has been set.
    g.setColour (isColourSpecified (juce::PopupMenu::backgroundColourId)
                     ? findColour (juce::PopupMenu::backgroundColourId)
                     : juce::Colours::black);
    g.fillRect (0, 0, width, height);

    g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (static_cast<juce::uint8> (0x99)));
    g.drawRect (0, 0, width, height);
}

juce::Font LookAndFeel_Custom::getPopupMenuFont()
{
    return getFiraSansLightFont().withHeight (17.0f);
}

juce::Font LookAndFeel_Custom::getComboBoxFont (juce::ComboBox&)
{
    return getFiraSansLightFont().withHeight (17.0f);
}

void LookAndFeel_Custom::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (0, 0, width, height);

    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, static_cast<float> (juce::jmax (width - 1, 0)),
                                        static_cast<float> (juce::jmax (height - 1, 0))),
                1.0f);

    g.setColour (findColour (juce::TooltipWindow::textColourId));
    // The font is 80 % of the tooltip's height, on one centred line.
    g.setFont (withClampedHeight (getFiraSansLightFont(), 0.8f * static_cast<float> (height)));
    g.drawFittedText (text, 0, 0, width, height, juce::Justification::centred, 1);
}
