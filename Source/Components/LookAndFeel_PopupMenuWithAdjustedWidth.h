#pragma once

#include "LookAndFeel_PopupMenu.h"

/** A drop-down menu whose items are wider than their texts by a width its user sets, e.g. to
    make the menu as wide as the control that opens it. Message thread only.
*/
class LookAndFeel_PopupMenuWithAdjustedWidth : public LookAndFeel_PopupMenu
{
public:
    LookAndFeel_PopupMenuWithAdjustedWidth();
    ~LookAndFeel_PopupMenuWithAdjustedWidth() override;

    /** The width added to every item but separators, in pixels. */
    void setExtraWidth (int pixels) noexcept { extraWidth = pixels; }
    int getExtraWidth() const noexcept { return extraWidth; }

    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

private:
    int extraWidth = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel_PopupMenuWithAdjustedWidth)
};
