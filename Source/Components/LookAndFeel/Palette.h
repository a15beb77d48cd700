#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's colours, named: the look-and-feel classes and the pages that paint by
    themselves take them from here. Constants; any thread.
*/
namespace Palette
{
    inline const juce::Colour background { 0xff2b1717 };       ///< the dark red of windows, widgets and menus
    inline const juce::Colour menuBackground { 0xdf2b1717 };   ///< the same, translucent: drop-down menus
    inline const juce::Colour transferWindow { 0xff4b3a3a };   ///< the preset transfer window's frame
    inline const juce::Colour text { 0xf3ffffff };             ///< text, nearly opaque white
    inline const juce::Colour outline { 0xccffffff };          ///< outlines
    inline const juce::Colour faintWhite { 0x4cffffff };       ///< highlighted fills, dimmed button texts, menu lines
    inline const juce::Colour lilac { 0xffbbbbff };            ///< focus outlines and the default fill
    inline const juce::Colour textSelection { 0xff966bd9 };    ///< selected text in an editor
    inline const juce::Colour yellow { 0xffffff0a };           ///< a button that asks to be pressed
    inline const juce::Colour yellowFill { 0x61ffff0a };       ///< its fill
    inline const juce::Colour slotNumber { 0xff8f8585 };       ///< the transfer pages' slot numbers and idle rows
    inline const juce::Colour marked { 0xffe0403a };           ///< a slot the pedal marks as modified
}
