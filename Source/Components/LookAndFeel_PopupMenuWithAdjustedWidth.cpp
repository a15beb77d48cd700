/*
 * Sizes popup menu items as LookAndFeel_PopupMenu does, then widens every item except separators
 * by extraWidth. Heights and separator sizes are left as the base computes them.
 */
#include "LookAndFeel_PopupMenuWithAdjustedWidth.h"

LookAndFeel_PopupMenuWithAdjustedWidth::LookAndFeel_PopupMenuWithAdjustedWidth() = default;
LookAndFeel_PopupMenuWithAdjustedWidth::~LookAndFeel_PopupMenuWithAdjustedWidth() = default;

void LookAndFeel_PopupMenuWithAdjustedWidth::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                                                        int standardMenuItemHeight, int& idealWidth,
                                                                        int& idealHeight)
{
    LookAndFeel_PopupMenu::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth,
                                                      idealHeight);
    // Added after the base call, so the extra comes on top of the text width and its margins.
    if (! isSeparator)
        idealWidth += extraWidth;
}
