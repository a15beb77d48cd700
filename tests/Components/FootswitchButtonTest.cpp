/*
 * Checks which of a footswitch button's four pictures is drawn for each mix of toggle state, pedal
 * press and mouse state, and that a missing picture leaves the button transparent.
 */
#include <gtest/gtest.h>
#include "Components/FootswitchButton.h"

namespace
{
    // An 8 x 8 picture in one colour, so any pixel of a snapshot tells which picture was drawn.
    juce::Image solidImage (juce::Colour colour)
    {
        juce::Image image (juce::Image::ARGB, 8, 8, true);
        image.clear (image.getBounds(), colour);
        return image;
    }
}

TEST (FootswitchButtonTest, PictureFollowsTheToggleStateAndAPressWithTheMouseOrOnThePedal)
{
    const juce::Colour fsw1 (0xffff0000), fsw2 (0xff00ff00), fsw3 (0xff0000ff), fsw4 (0xffffff00);
    FootswitchButton button ("Footswitch", solidImage (fsw1), solidImage (fsw2), solidImage (fsw3), solidImage (fsw4));
    button.setSize (30, 20);

    // The toggle picks between two pairs of pictures (first and fourth when off, third and second
    // when on), and either a pedal press or a mouse-down picks the pressed one of the pair;
    // hovering alone changes nothing, e.g. off with the pedal pressed gives the fourth picture.
    const struct
    {
        bool on, pressedOnPedal;
        juce::Button::ButtonState mouse;
        juce::Colour picture;
    } cases[] = { { false, false, juce::Button::buttonNormal, fsw1 }, { false, false, juce::Button::buttonOver, fsw1 },
                  { false, true, juce::Button::buttonNormal, fsw4 },  { false, false, juce::Button::buttonDown, fsw4 },
                  { true, false, juce::Button::buttonNormal, fsw3 },  { true, false, juce::Button::buttonOver, fsw3 },
                  { true, true, juce::Button::buttonNormal, fsw2 },   { true, false, juce::Button::buttonDown, fsw2 },
                  { true, true, juce::Button::buttonDown, fsw2 } };

    for (auto c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setPressedOnPedal (c.pressedOnPedal);
        button.setState (c.mouse);
        // The pedal flag reads back as set, whatever the mouse state.
        EXPECT_EQ (button.isPressedOnPedal(), c.pressedOnPedal);

        const auto image = button.createComponentSnapshot (button.getLocalBounds());
        const auto where = ::testing::Message()
                        << "on " << c.on << ", pedal " << c.pressedOnPedal << ", mouse " << static_cast<int> (c.mouse);

        // Stretched over the whole button.
        for (auto point : { juce::Point<int> (1, 1), juce::Point<int> (15, 10), juce::Point<int> (28, 18) })
            EXPECT_EQ (image.getPixelAt (point.x, point.y).getARGB(), c.picture.getARGB())
                << where << " at " << point.toString();
    }
}

TEST (FootswitchButtonTest, AMissingPictureDrawsNothing)
{
    FootswitchButton button;
    button.setImages (solidImage (juce::Colours::red), {}, {}, {});
    button.setSize (30, 20);
    // Toggled on and not pressed, the button draws its third picture, empty here, so the centre
    // stays fully transparent.
    button.setToggleState (true, juce::dontSendNotification);

    const auto image = button.createComponentSnapshot (button.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (15, 10).getAlpha(), 0);
}
