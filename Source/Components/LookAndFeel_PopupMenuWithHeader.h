#pragma once

#include "LookAndFeel_PopupMenu.h"

/** A drop-down menu that hangs from the button that opened it, the two drawn as one shape: the
    menu's outline leaves the last 30 pixels of its top edge open where the button sits, and
    drawPopupMenuButtonBorder draws the button's border open at the bottom. Message thread only.
*/
class LookAndFeel_PopupMenuWithHeader : public LookAndFeel_PopupMenu
{
public:
    LookAndFeel_PopupMenuWithHeader();
    ~LookAndFeel_PopupMenuWithHeader() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;

    /** Draws the border of the button the menu hangs from: left, top and right edges, open at
        the bottom, in the menu's outline colour. */
    void drawPopupMenuButtonBorder (juce::Graphics&, int width, int height);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel_PopupMenuWithHeader)
};
