/*
 * Builds the Send page's rows and reacts to their buttons: a row's load field or name button opens
 * a popup of presets, choosing one stores a copy in the row, and its clear button empties it
 * again. setPreset decides which of the row's three buttons are visible, so picked and the visible
 * controls always agree. paint draws the filled field image behind picked rows and the slot
 * numbers down the left edge. Every pick or clear repaints and sends a change message, which the
 * transfer window uses to enable or disable its action button.
 */
#include "PresetSendPage.h"
#include "Components/PresetMenu.h"
#include "Components/ImageSelector.h"
#include "Components/LookAndFeel/Palette.h"
#include "Components/SpecialFonts.h"

namespace
{
    // Lets callers pass the hover and pressed pictures by reference; ImageSelector::setPictures
    // takes them by address.
    void setPictures (juce::ImageButton& button, const Images::Entry& normal, const Images::Entry& over,
                      const Images::Entry& down)
    {
        ImageSelector::setPictures (button, normal, &over, &down);
    }

    const juce::Colour slotNumberColour (Palette::slotNumber);
}

//==============================================================================
PresetSendPage::SlotRow::SlotRow (PresetSendPage& page, int slotNumber) : slot (slotNumber)
{
    // Rows are 33 pixels apart from y = 11: slot 0 at 11, slot 3 at 110.
    const int y = 11 + 33 * slot;

    loadField.setName (juce::String (slot) + "_load");
    loadField.setBounds (49, y, 130, 26);
    loadField.addListener (&page);
    page.addAndMakeVisible (loadField);

    // The load field starts at x = 49, so the name button starts at 65 and the clear button (x 54
    // to 64) sits left of it rather than under it.
    nameButton.setBounds (loadField.getBounds().withTrimmedLeft (16));   // clear of the clear button
    nameButton.setLookAndFeel (&page.menuLookAndFeel);
    nameButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    nameButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    nameButton.addListener (&page);
    // Added hidden; setPreset shows it only once a preset is picked.
    page.addChildComponent (nameButton);

    clearButton.setName (juce::String (slot) + "_exit");
    setPictures (clearButton, Images::Send_X, Images::Send_X_hover, Images::Send_X_hover);
    clearButton.setBounds (54, y + 5, 10, 10);
    clearButton.addListener (&page);
    page.addChildComponent (clearButton);

    // Every row starts empty, with the default "PRESET n" text until setPresetNames supplies the
    // pedal's names.
    setPreset (nullptr);
    setText ({});
}

void PresetSendPage::SlotRow::setText (const juce::String& name)
{
    // An empty name falls back to the slot label, e.g. slot 4 gives "PRESET 4"; only the load
    // field's tooltip shows it.
    text = name.isEmpty() ? "PRESET " + juce::String (slot) : name;
    loadField.setTooltip ("Slot " + juce::String (slot) + " of the pedal: " + text);
}

void PresetSendPage::SlotRow::setPreset (std::shared_ptr<PresetFormat> newPreset)
{
    preset = std::move (newPreset);
    picked = preset != nullptr;

    setPictures (loadField, Images::Send_load_button, Images::Send_load_button_hover, Images::Send_load_button);
    // A picked row hides its load field, so further clicks reach the name button, which
    // buttonClicked sends to the same menu.
    loadField.setVisible (! picked);
    nameButton.setButtonText (picked ? preset->getName() : juce::String());
    nameButton.setVisible (picked);
    clearButton.setVisible (picked);

    // The clear button is raised above its siblings without taking keyboard focus.
    if (picked)
        clearButton.toFront (false);
}

//==============================================================================
PresetSendPage::PresetSendPage (PresetMenu& presetsToOffer) : presets (presetsToOffer)
{
    for (int slot = 0; slot < numRows; ++slot)
        rows.add (new SlotRow (*this, slot));
}

PresetSendPage::~PresetSendPage()
{
    // Detaches each name button from the page's menuLookAndFeel so no button is left pointing at
    // it during teardown.
    for (auto* row : rows)
        row->nameButton.setLookAndFeel (nullptr);
}

void PresetSendPage::setPresetNames (const unsigned char* table)
{
    for (auto* row : rows)
    {
        PRESET record;
        // Record n starts n * PRESET::size bytes into the table, so the table must hold numRows
        // contiguous records.
        std::memcpy (record.bytes, table + row->slot * PRESET::size, PRESET::size);
        row->setText (record.getName());
    }
}

void PresetSendPage::clearAll()
{
    for (auto* row : rows)
        row->setPreset (nullptr);
}

bool PresetSendPage::anyPicked() const
{
    for (auto* row : rows)
        if (row->picked)
            return true;

    return false;
}

void PresetSendPage::paint (juce::Graphics& g)
{
    // Picked rows have their load field hidden; this image stands in for it behind the name
    // button.
    for (auto* row : rows)
        if (row->picked)
            ImageSelector::draw (g, Images::Send_load_field, row->loadField.getBounds().toFloat());

    g.setFont (withClampedHeight (getFiraSansLightItalicFont(), 17.0f));
    g.setColour (slotNumberColour);

    // The baseline for slot n is 33 * (n + 1), e.g. slot 0 at y = 33, near the bottom of its
    // 26-pixel row.
    for (int slot = 0; slot < numRows; ++slot)
        g.drawSingleLineText (juce::String (slot), 18, 33 * (slot + 1));
}

void PresetSendPage::buttonClicked (juce::Button* button)
{
    for (auto* row : rows)
    {
        // Returns at the first matching row, since each button belongs to exactly one row.
        if (button == &row->loadField || button == &row->nameButton)
        {
            openMenu (*row);
            return;
        }

        if (button == &row->clearButton)
        {
            row->setPreset (nullptr);
            repaint();
            sendChangeMessage();
            return;
        }
    }
}

juce::PopupMenu PresetSendPage::buildMenu (int slot)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLookAndFeel);

    presets.addTo (menu, {}, *this,
                   [this, slot] (int, const PresetFormat& chosen)
                   {
                       // A fresh PresetFormat made from the chosen one's var and name, so the row
                       // keeps its own copy.
                       rows[slot]->setPreset (std::make_shared<PresetFormat> (chosen.toVar(), chosen.getName()));
                       repaint();
                       sendChangeMessage();
                   });

    return menu;
}

void PresetSendPage::openMenu (SlotRow& row)
{
    // Closes any open menu first, so at most one preset menu is showing.
    juce::PopupMenu::dismissAllActiveMenus();

    // The framework's menus need a display to place themselves (with none they crash).
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return;

    // The deletion check drops the menu's result if the page is destroyed while the menu is open.
    buildMenu (row.slot).showMenuAsync (juce::PopupMenu::Options()
                                            .withTargetComponent (&row.loadField)
                                            .withParentComponent (getTopLevelComponent())
                                            .withDeletionCheck (*this)
                                            .withMinimumWidth (130)
                                            .withStandardItemHeight (27));
}
