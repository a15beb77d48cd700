/*
 * Builds the editor's base theme: LookAndFeel_V4 seeded with colourScheme, plus per-widget colours
 * set once in the constructor. Every paint below reads those colours back through findColour.
 * Buttons are filled in their background colour and outlined in their text colour. Menus, alert
 * windows, combo boxes and tooltips get Fira Sans faces at fixed sizes or sizes derived from
 * height. Subclasses override parts of it and inherit the rest.
 */
#include "ThornvaleLookAndFeel.h"
#include "Palette.h"
#include "Components/SpecialFonts.h"

using juce::Colour;

// The constructor hands this to LookAndFeel_V4 and derives its other shades from its
// widgetBackground entry.
const juce::LookAndFeel_V4::ColourScheme ThornvaleLookAndFeel::colourScheme {
    Palette::background,   // windowBackground
    Palette::background,   // widgetBackground
    Palette::background,   // menuBackground
    Palette::outline,      // outline
    Palette::text,         // defaultText
    Palette::lilac,        // defaultFill
    Palette::text,         // highlightedText
    Palette::faintWhite,   // highlightedFill
    Palette::text          // menuText
};

ThornvaleLookAndFeel::ThornvaleLookAndFeel() : juce::LookAndFeel_V4 (colourScheme)
{
    // Each shade below is the widget background brightened by a fixed amount, so a change to
    // Palette::background moves them all.
    const auto widget = colourScheme.getUIColour (ColourScheme::widgetBackground);

    setColour (juce::TextButton::buttonColourId, widget);
    setColour (juce::TextButton::buttonOnColourId, widget);
    // The text colour for off buttons is also the outline colour of a disabled button in
    // drawButtonBackground.
    setColour (juce::TextButton::textColourOffId, Palette::faintWhite);
    setColour (juce::ComboBox::outlineColourId, widget.brighter (0.6f));
    setColour (juce::ComboBox::focusedOutlineColourId, Palette::lilac);
    setColour (juce::TextEditor::focusedOutlineColourId, Palette::lilac);
    setColour (juce::TextEditor::highlightColourId, Palette::textSelection);
    setColour (juce::ProgressBar::backgroundColourId, widget.brighter (0.7f));
    setColour (juce::ProgressBar::foregroundColourId, widget.brighter (0.3f));
    setColour (juce::TooltipWindow::backgroundColourId, widget.brighter (0.1f));
    setColour (juce::TooltipWindow::outlineColourId, widget.brighter (0.7f));
}

ThornvaleLookAndFeel::~ThornvaleLookAndFeel() = default;

void ThornvaleLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                 const Colour& backgroundColour, bool shouldDrawButtonAsHighlighted,
                                                 bool shouldDrawButtonAsDown)
{
    // The rectangle is half a pixel in and one pixel smaller, so the 1.5-pixel outline stays
    // inside the button. jmax keeps a zero-sized button from giving a negative size.
    const juce::Rectangle<float> area (0.5f, 0.5f, static_cast<float> (juce::jmax (button.getWidth() - 1, 0)),
                                       static_cast<float> (juce::jmax (button.getHeight() - 1, 0)));

    // Keyboard focus makes the fill more saturated (× 1.3), and no focus makes it a little less (×
    // 0.9). A disabled button is drawn at half alpha. Down wins over highlighted, and each swaps
    // in a contrasting shade, stronger when pressed.
    auto colour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                      .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);

    if (shouldDrawButtonAsDown)
        colour = colour.contrasting (0.5f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.contrasting (0.25f);

    g.setColour (colour);
    g.fillRoundedRectangle (area, 3.0f);

    // An enabled button is outlined in its on-text colour, a disabled one in its off-text colour.
    g.setColour (
        button.findColour (button.isEnabled() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.drawRoundedRectangle (area, 3.0f, 1.5f);
}

// The height asked for is 60 % of the button's, capped at 18: a 25-pixel button asks for 15, a
// 40-pixel one for 18.
juce::Font ThornvaleLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return withClampedHeight (getFiraSansLightFont(), juce::jmin (0.6f * static_cast<float> (buttonHeight), 18.0f));
}

int ThornvaleLookAndFeel::getAlertWindowButtonHeight()
{
    return 28;
}

juce::Font ThornvaleLookAndFeel::getAlertWindowTitleFont()
{
    return getFiraSansMediumFont().withHeight (22.0f);
}

juce::Font ThornvaleLookAndFeel::getAlertWindowMessageFont()
{
    return getFiraSansRegularFont().withHeight (18.0f);
}

juce::Font ThornvaleLookAndFeel::getAlertWindowFont()
{
    return getFiraSansLightFont().withHeight (17.0f);
}

void ThornvaleLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Falls back to black when no menu background colour has been set.
    g.setColour (isColourSpecified (juce::PopupMenu::backgroundColourId)
                     ? findColour (juce::PopupMenu::backgroundColourId)
                     : juce::Colours::black);
    g.fillRect (0, 0, width, height);

    g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (static_cast<juce::uint8> (0x99)));
    g.drawRect (0, 0, width, height);
}

juce::Font ThornvaleLookAndFeel::getPopupMenuFont()
{
    return getFiraSansLightFont().withHeight (17.0f);
}

juce::Font ThornvaleLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return getFiraSansLightFont().withHeight (17.0f);
}

void ThornvaleLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (0, 0, width, height);

    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, static_cast<float> (juce::jmax (width - 1, 0)),
                                        static_cast<float> (juce::jmax (height - 1, 0))),
                1.0f);

    g.setColour (findColour (juce::TooltipWindow::textColourId));
    // The font is 80 % of the tooltip's height, and the text is fitted on one centred line.
    g.setFont (withClampedHeight (getFiraSansLightFont(), 0.8f * static_cast<float> (height)));
    g.drawFittedText (text, 0, 0, width, height, juce::Justification::centred, 1);
}
