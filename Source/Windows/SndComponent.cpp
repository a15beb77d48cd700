/*
 * Runs the Send page of preset transfer, which has numRows rows, one for each pedal slot. Each row
 * shows either a load field or, once a preset is picked, the preset's name with a clear button.
 * Clicking the load field or the name opens a preset menu, taken from the editor's menu when the
 * page sits inside one and otherwise from TransferPresetMenu. The asynchronous answer is matched
 * back to the row remembered in menuRow. Each change of a row's preset repaints the page and sends
 * a change message; setPresetNames labels the rows from the pedal's own slot names.
 */
#include "SndComponent.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Components/ImageSelector.h"
#include "Components/SpecialFonts.h"

namespace
{
    void setPictures (juce::ImageButton& button, const Images::Entry& normal, const Images::Entry& over,
                      const Images::Entry& down)
    {
        // Images are not resized to their natural size; they scale with the button and keep their
        // proportions, with no overlay colours.
        button.setImages (false, true, true, ImageSelector::select (normal), 1.0f, {}, ImageSelector::select (over),
                          1.0f, {}, ImageSelector::select (down), 1.0f, {});
    }

    const juce::Colour slotNumberColour (0xff8f8585);
}

//==============================================================================
void TransferPresetMenu::populate (juce::PopupMenu& menu, const ThornvaleAudioProcessor& processor)
{
    const auto& factory = processor.getLibrary().getFactoryPresets();
    const auto& user = processor.getLibrary().getUserPresets();
    juce::PopupMenu factoryMenu, userMenu;

    // Item IDs start at 1, because a menu result of 0 means dismissed. Factory presets take 1..F
    // and user presets F+1..F+U; with 3 factory and 2 user presets, the user items are 4 and 5.
    for (int i = 0; i < factory.size(); ++i)
        factoryMenu.addItem (1 + i, factory[i]->getName());

    for (int i = 0; i < user.size(); ++i)
        userMenu.addItem (1 + factory.size() + i, user[i]->getName());

    // An empty list appears as a disabled submenu.
    menu.addSubMenu ("Marrowfield", factoryMenu, factory.size() > 0);
    menu.addSubMenu ("User", userMenu, user.size() > 0);
}

std::shared_ptr<PresetFormat> TransferPresetMenu::presetFor (int result, const ThornvaleAudioProcessor& processor)
{
    const auto& factory = processor.getLibrary().getFactoryPresets();
    const auto& user = processor.getLibrary().getUserPresets();
    const PresetFormat* source = nullptr;

    // The inverse of populate's numbering: with 3 factory presets, result 4 gives user[0]. A
    // result outside both ranges gives null.
    if (result >= 1 && result <= factory.size())
        source = factory[result - 1];
    else if (result > factory.size() && result <= factory.size() + user.size())
        source = user[result - 1 - factory.size()];

    // The row receives a new PresetFormat built from the source's var, not a pointer into the
    // library.
    return source != nullptr ? std::make_shared<PresetFormat> (source->toVar(), source->getName()) : nullptr;
}

//==============================================================================
SndComponent::GroupButton::GroupButton (SndComponent& page, int slotNumber) : slot (slotNumber)
{
    // Rows sit 33 pixels apart, so slot 2's row starts at y = 77.
    const int y = 11 + 33 * slot;

    loadField.setName (juce::String (slot) + "_load");
    loadField.setBounds (49, y, 130, 26);
    loadField.addListener (&page);
    page.addAndMakeVisible (loadField);

    // The name button is narrowed by 16 pixels on the left, so it leaves the clear button's area
    // clickable.
    nameButton.setBounds (loadField.getBounds().withTrimmedLeft (16));   // clear of the clear button
    nameButton.setLookAndFeel (&page.menuLookAndFeel);
    nameButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    nameButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    nameButton.addListener (&page);
    page.addChildComponent (nameButton);

    clearButton.setName (juce::String (slot) + "_exit");
    setPictures (clearButton, Images::Send_X, Images::Send_X_hover, Images::Send_X_hover);
    clearButton.setBounds (54, y + 5, 10, 10);
    clearButton.addListener (&page);
    page.addChildComponent (clearButton);

    // A new row starts with nothing picked, with only its load field showing.
    setPreset (nullptr);
    setText ({});
}

void SndComponent::GroupButton::setText (const juce::String& name)
{
    // A slot with no name shows "PRESET n", where n is its number.
    text = name.isEmpty() ? "PRESET " + juce::String (slot) : name;
    loadField.setTooltip ("Slot " + juce::String (slot) + " of the pedal: " + text);
}

void SndComponent::GroupButton::setPreset (std::shared_ptr<PresetFormat> newPreset)
{
    preset = std::move (newPreset);
    picked = preset != nullptr;

    setPictures (loadField, Images::Send_load_button, Images::Send_load_button_hover, Images::Send_load_button);
    // A picked row hides its load field and shows the name and clear buttons; toFront keeps the
    // clear button above the name button it overlaps.
    loadField.setVisible (! picked);
    nameButton.setButtonText (picked ? preset->getName() : juce::String());
    nameButton.setVisible (picked);
    clearButton.setVisible (picked);

    if (picked)
        clearButton.toFront (false);
}

//==============================================================================
SndComponent::SndComponent (ThornvaleAudioProcessor& processorToUse) : processor (processorToUse)
{
    for (int slot = 0; slot < numRows; ++slot)
        rows.add (new GroupButton (*this, slot));
}

SndComponent::~SndComponent()
{
    // The name buttons stop using the page's look-and-feel before that object is destroyed.
    for (auto* row : rows)
        row->nameButton.setLookAndFeel (nullptr);
}

void SndComponent::setPresetNames (const unsigned char* table)
{
    for (auto* row : rows)
    {
        PRESET record;
        // The table holds one PRESET record per slot, in slot order; slot s starts at byte s ×
        // PRESET::size, so the table must hold numRows records.
        std::memcpy (record.bytes, table + row->slot * PRESET::size, PRESET::size);
        row->setText (record.getName());
    }
}

void SndComponent::clearAll()
{
    for (auto* row : rows)
        row->setPreset (nullptr);
}

bool SndComponent::anyPicked() const
{
    for (auto* row : rows)
        if (row->picked)
            return true;

    return false;
}

void SndComponent::paint (juce::Graphics& g)
{
    // The load field's image is drawn behind the name button of each picked row, since its own
    // button is hidden.
    for (auto* row : rows)
        if (row->picked)
            ImageSelector::draw (g, Images::Send_load_field, row->loadField.getBounds().toFloat());

    g.setFont (withClampedHeight (getFiraSansLightItalicFont(), 17.0f));
    g.setColour (slotNumberColour);

    // The baselines fall 33 pixels apart: slot 0 at y 33, slot 1 at y 66.
    for (int slot = 0; slot < numRows; ++slot)
        g.drawSingleLineText (juce::String (slot), 18, 33 * (slot + 1));
}

void SndComponent::buttonClicked (juce::Button* button)
{
    for (auto* row : rows)
    {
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

void SndComponent::openMenu (GroupButton& row)
{
    // Only one menu is open at a time; opening a new one retargets menuRow.
    juce::PopupMenu::dismissAllActiveMenus();
    menuRow = row.slot;

    // The framework's menus need a display to place themselves (with none they crash): the row
    // stays remembered for an answer given otherwise.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLookAndFeel);

    // Inside the editor: its own preset lists ("Marrowfield" and "User", scrolling as in the
    // preset menu); on its own (a test), the plain lists.
    if (auto* editor = findParentComponentOfClass<ThornvaleAudioProcessorEditor>())
        editor->populateMenuWithPresets (menu, false, false);
    else
        TransferPresetMenu::populate (menu, processor);

    // forComponent passes null to the callback if the page has been deleted by the time the menu
    // answers.
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (&row.loadField)
                            .withParentComponent (getTopLevelComponent())
                            .withMinimumWidth (130)
                            .withStandardItemHeight (27),
                        juce::ModalCallbackFunction::forComponent (sendMenuCallback, this));
}

void SndComponent::sendMenuCallback (int result, SndComponent* page)
{
    // An answer that arrives with no row remembered is ignored; exchange clears the row, so a
    // second answer for the same menu is ignored as well.
    if (page == nullptr || page->menuRow < 0)
        return;

    const int slot = std::exchange (page->menuRow, -1);

    if (result == 0)
        return;

    std::shared_ptr<PresetFormat> preset;

    // Results are decoded by the same source that built the menu, so the two numberings always
    // match.
    if (auto* editor = page->findParentComponentOfClass<ThornvaleAudioProcessorEditor>())
    {
        if (const auto* chosen = editor->menuResultToPreset (result))
            preset = std::make_shared<PresetFormat> (chosen->toVar(), chosen->getName());
    }
    else
    {
        preset = TransferPresetMenu::presetFor (result, page->processor);
    }

    // A result that maps to no preset leaves the row as it was and sends no change message.
    if (preset != nullptr)
    {
        page->rows[slot]->setPreset (std::move (preset));
        page->repaint();
        page->sendChangeMessage();
    }
}
