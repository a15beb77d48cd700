#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's pictures, compiled in: each entry refers to its 1x resource ("<name>_png") and
    its 2x resource ("<name>2x_png"), found by name in the binary data. The chassis is a JPEG;
    the mini knob's 2x resource is "Mini_Knob_2x_png"; Hamburger_button, Hamburger_hover and
    Menu_check are used at 1x only. Any thread may read the entries; pictures are decoded on the
    message thread.
*/
namespace Images
{
    struct Entry
    {
        /** Looks the resources up by name; "" for no 2x picture. */
        Entry (const char* name1x, const char* name2x);

        const char* name = nullptr;
        const char* data1x = nullptr;
        int size1x = 0;
        const char* data2x = nullptr;
        int size2x = 0;
    };

    // clang-format off
   #define THORNVALE_IMAGE_ENTRIES(X) \
    X(Chassis_480x660) X(Menubar_base) X(Logo_static) X(Preset_submenu) X(Preset_button) X(Preset_overlay) \
    X(Up_button) X(Up_button_hover) X(Up_button_press) X(Down_button) X(Down_button_hover) X(Down_button_press) \
    X(APlus_button) X(APlus_hover) X(APlus_press) X(ALoad_button) X(ALoad_ready) X(ALoad_ready_hover) \
    X(ALoad_active) X(ALoad_active_hover) X(BPlus_button) X(BPlus_hover) X(BPlus_press) X(BLoad_button) \
    X(BLoad_ready) X(BLoad_ready_hover) X(BLoad_active) X(BLoad_active_hover) X(Save_button) X(Save_hover) \
    X(Save_press) X(Transfer_button) X(Transfer_hover) X(Transfer_press) X(Hamburger_button) X(Hamburger_hover) \
    X(Menu_check) X(Scroll_Up) X(Scroll_Down) X(Knob_Main) X(Knob_Marker) X(Mini_Knob) X(Mini_Marker_Red) \
    X(Mini_Marker_White) X(Link_On) X(Link_Off) X(LED_On) X(LED_Off) X(Pushbutton_On) X(Pushbutton_Off) \
    X(Status_White) X(Status_Red) X(Status_Green) X(FSW_1) X(FSW_2) X(FSW_3) X(FSW_4) \
    X(Send_base) X(Rec_base) X(Send_load_button) X(Send_load_button_hover) X(Send_load_field) X(Send_X) \
    X(Send_X_hover) X(Rec_checkbox_off) X(Rec_checkbox_on) X(Rec_field_off)
    // clang-format on

#define THORNVALE_DECLARE_IMAGE(name) extern const Entry name;
    THORNVALE_IMAGE_ENTRIES (THORNVALE_DECLARE_IMAGE)
#undef THORNVALE_DECLARE_IMAGE

    /** Every entry, in the order above. */
    const juce::Array<const Entry*>& all();
}

/** Picks an entry's picture: the 2x one when there is one, else the 1x one, decoded once per
    process through the framework's image cache. Drawing then scales it into a rectangle in 1x
    window coordinates, so the 2x artwork is drawn at half its pixel size. Message thread. */
namespace ImageSelector
{
    juce::Image select (const Images::Entry& entry);

    /** Draws the entry's picture stretched over area (in 1x coordinates). */
    void draw (juce::Graphics& g, const Images::Entry& entry, juce::Rectangle<float> area);

    /** Gives an image button its normal, over and down pictures, scaled to the button with their
        proportions kept; the button shows the over picture for a missing down one, and the
        normal one for a missing over one. */
    void setPictures (juce::ImageButton& button, const juce::Image& normal, const juce::Image& over,
                      const juce::Image& down);
    void setPictures (juce::ImageButton& button, const Images::Entry& normal, const Images::Entry* over,
                      const Images::Entry* down);
}
