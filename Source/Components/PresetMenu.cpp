/*
 * Fills a popup menu with the preset submenus and turns a chosen row into a program number for the
 * caller. The hardware submenu is built here, one item per onboard preset, while the factory and
 * user lists are built by the two data sources. Every action first checks through a SafePointer
 * that the component the menu is shown for still exists. Programs run from 1 for the hardware,
 * then from firstFactoryProgram through the factory list, then on through the user list.
 */
#include "PresetMenu.h"
#include "MenuItems.h"

PresetMenu::PresetMenu (const PresetLibrary& libraryToRead)
    : library (libraryToRead),
      factorySource (libraryToRead.getFactoryPresets()),
      userSource (libraryToRead.getUserPresets())
{
}

void PresetMenu::addTo (juce::PopupMenu& menu, Sections sections, juce::Component& shownFor, OnChosen onChosen)
{
    // The pointer becomes null once shownFor is deleted, so rows of a menu still open then do
    // nothing.
    const juce::Component::SafePointer<juce::Component> safe (&shownFor);

    if (sections.hardware)
    {
        juce::PopupMenu hardware;
        const auto& table = library.getHardwarePresets();

        for (int i = 0; i < PresetTable::numPresets; ++i)
        {
            const int program = 1 + i;   // onboard preset e is program e

            MenuTextItem::add (hardware, table[i].getName(), MenuTextItem::Options().withWidth (rowWidth).drawnActive(),
                               [this, safe, program, onChosen]
                               {
                                   // getPreset may fill this holder; the preset it returns is used
                                   // only within this call.
                                   PresetFormat holder { juce::var(), {} };

                                   if (safe != nullptr)
                                       if (const auto* preset = library.getPreset (program, holder))
                                           onChosen (program, *preset);
                               });
        }

        menu.addSubMenu ("Hardware", hardware, sections.pedalInUse);
    }

    if (sections.separators)
        MenuLine::add (menu, rowWidth);

    // User programs follow the factory ones: if the first factory program were 11 and there were
    // 30 factory presets, the first user program would be 41.
    const int firstUserProgram = PresetLibrary::firstFactoryProgram + library.getFactoryPresets().size();

    factorySource.addSubMenu (menu, "Marrowfield", factoryRows,
                              [this, safe, onChosen] (int row)
                              {
                                  if (safe != nullptr)
                                      listRowChosen (factorySource, PresetLibrary::firstFactoryProgram, row, onChosen);
                              });

    if (sections.separators)
        MenuLine::add (menu, rowWidth);

    userSource.addSubMenu (menu, "User", userRows,
                           [this, safe, onChosen, firstUserProgram] (int row)
                           {
                               if (safe != nullptr)
                                   listRowChosen (userSource, firstUserProgram, row, onChosen);
                           });
}

void PresetMenu::listRowChosen (const Source& source, int firstProgram, int row, const OnChosen& onChosen) const
{
    const auto* preset = source.getPreset (row);
    // Row r of a list scrolled by o shows its preset o + r, so the program is firstProgram + o +
    // r.
    const int program = firstProgram + source.getOffset() + row;

    // An arrow row gives no preset, so it calls nothing, as does a program past the library's
    // count or an empty callback.
    if (preset != nullptr && program < library.getNumPrograms() && onChosen != nullptr)
        onChosen (program, *preset);
}

juce::String PresetMenu::getRevealItemText()
{
#if JUCE_MAC
    return "Show in Finder...";
#elif JUCE_WINDOWS
    return "Show in Explorer...";
#else
    return "Show in File Manager...";
#endif
}

juce::File PresetMenu::getRevealTarget (const juce::String& currentPresetName) const
{
    // When no preset file is found, the target stays the user preset folder.
    juce::File target (PresetLibrary::getUserPresetPath());
    const auto& users = library.getUserPresets();

    if (! users.isEmpty())
    {
        auto candidate = PresetLibrary::getUserPresetFile (currentPresetName);

        // The current preset may have no user file (a factory preset), so the first user preset's
        // file is tried next.
        if (! candidate.existsAsFile())
            candidate = PresetLibrary::getUserPresetFile (users.getFirst()->getName());

        if (candidate.existsAsFile())
            target = candidate;
    }

    return target;
}

void PresetMenu::revealInFileManager (const juce::File& target)
{
    // A missing folder is made first so that revealToUser has something to show.
    if (! target.exists())
        target.createDirectory();

    target.revealToUser();
}
