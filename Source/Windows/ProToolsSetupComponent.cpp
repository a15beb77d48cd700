/*
 * Holds the Pro Tools setup wizard and the static helpers it shares with the settings menu. The
 * helpers find the host application, the Desktop and the exclusion file through one shared
 * Locations record, read that file within a size bound, and work out which pedals still need
 * setting up. The wizard moves forward through advance(): an explanation, writing a file to the
 * Desktop (asking before it replaces a different one), revealing that file and the host, then a
 * 250 ms timer that polls the exclusion file until both port names appear.
 */
#include "ProToolsSetupComponent.h"
#include "Utilities/BoundedFile.h"
#include "Devices/UsbDevice.h"
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
    ProToolsSetupComponent::Locations& locations()
    {
        // One record for the whole process, built empty on first use; every helper and every
        // wizard reads it, and setLocations replaces all three members at once.
        static ProToolsSetupComponent::Locations shared;
        return shared;
    }

    /** What the two windows that show the files are called here. */
    juce::String fileManagerWindows()
    {
#if JUCE_MAC
        return "Finder windows";
#elif JUCE_WINDOWS
        return "File Explorer windows";
#else
        return "file manager windows";
#endif
    }

    juce::StringArray nonEmptyLines (const juce::String& text)
    {
        // fromLines splits on both LF and CR LF, so a file saved on either platform gives the same
        // lines.
        auto lines = juce::StringArray::fromLines (text);
        // Only truly empty lines go: a line of spaces is kept, and since name matching counts
        // every character, it never matches a port name.
        lines.removeEmptyStrings (false);
        return lines;
    }
}

void ProToolsSetupComponent::setLocations (Locations newLocations)
{
    locations() = std::move (newLocations);
}

juce::File ProToolsSetupComponent::getHostApplication()
{
    const auto& chosen = locations().hostApplication;
    return applicationOf (chosen != juce::File() ? chosen
                                                 : juce::File::getSpecialLocation (juce::File::hostApplicationPath));
}

juce::File ProToolsSetupComponent::applicationOf (const juce::File& executable)
{
    // On macOS the running program is inside its bundle ("Pro Tools.app/Contents/MacOS/Pro
    // Tools"): the application is the outermost bundle around it.
    auto application = executable;

    // Walks up to the root, whose parent is itself, keeping the last ".app" seen, which is the
    // outermost one. For example "/Applications/Pro Tools.app/Contents/MacOS/Pro Tools" gives
    // "/Applications/Pro Tools.app". With no bundle in the path, as on Windows, the executable
    // itself comes back.
    for (auto f = executable; f.getParentDirectory() != f; f = f.getParentDirectory())
        if (f.hasFileExtension ("app"))
            application = f;

    return application;
}

juce::File ProToolsSetupComponent::getDesktopFolder()
{
    const auto& chosen = locations().desktop;
    return chosen != juce::File() ? chosen : juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
}

juce::File ProToolsSetupComponent::getExclusionFile()
{
    return getHostApplication().getSiblingFile (exclusionFileName);
}

juce::File ProToolsSetupComponent::getDesktopFile()
{
    return getDesktopFolder().getChildFile (exclusionFileName);
}

juce::StringArray ProToolsSetupComponent::readExclusionLines()
{
    // Read on the message thread, every 250 ms while the wizard watches: a regular file of a
    // list of port names, within a bound (a FIFO or a link to a device put there would block the
    // DAW or fill its memory).
    juce::MemoryBlock data;

    // A missing, unreadable or oversized file gives no lines, so isDeviceExcluded answers false
    // and the pedal stays on offer.
    if (BoundedFile::read (getExclusionFile(), maxExclusionFileBytes, data).failed())
        return {};

    return nonEmptyLines (data.toString());
}

bool ProToolsSetupComponent::isDeviceExcluded (const juce::String& name)
{
    // The file is read again on each call; the comparison ignores no letter case.
    return readExclusionLines().contains (name, false);
}

juce::StringArray ProToolsSetupComponent::linesWithPedal (const juce::String& portName)
{
    auto lines = readExclusionLines();

    // Each name is added at most once and only after the existing lines, so the user's own lines
    // keep their order.
    for (const auto& name : { portName, juce::String (bootloaderPortName) })
        if (! lines.contains (name, false))
            lines.add (name);

    return lines;
}

juce::String ProToolsSetupComponent::portLineFor (const juce::String& midiPortName, const juce::String& pedalName)
{
    const int at = midiPortName.indexOf (pedalName);
    // Cuts just after the first occurrence of the pedal's name. For example, port "Port X 2" with
    // pedal "X" gives "Port X"; port "Y" with pedal "X" gives "X". An empty pedal name comes back
    // empty.
    return at < 0 || pedalName.isEmpty() ? pedalName : midiPortName.substring (0, at + pedalName.length());
}

std::vector<ProToolsSetupComponent::PedalToSetUp>
ProToolsSetupComponent::findPedalsToSetUp (const juce::OwnedArray<UsbDevice>& pedals, bool hostIsProTools)
{
    std::vector<PedalToSetUp> found;

    if (! hostIsProTools)
        return found;

    for (auto* pedal : pedals)
    {
        const auto line = portLineFor (pedal->getMidi().getInputInfo().name, pedal->getName());

        // A pedal is offered when either of its two names is still missing, because the file needs
        // both. Each check reads the file again.
        if (! isDeviceExcluded (line) || ! isDeviceExcluded (bootloaderPortName))
            found.push_back ({ pedal->getName(), line });
    }

    return found;
}

bool ProToolsSetupComponent::isHostProTools()
{
    return juce::PluginHostType().isProTools();
}

//==============================================================================
juce::String ProToolsSetupComponent::introduction (const juce::String& portName)
{
    return "Before you can use this pedal\nyou must tell Pro Tools to ignore the\npedal's MIDI interfaces by adding "
           "two lines\n\n"
         + portName
         + "\nTVL MIDI Bootloader\n\nto file ExcludedMIDIPorts.txt\nin the Pro Tools program directory.\n\nDo you want "
           "help to do this?";
}

ProToolsSetupComponent::ProToolsSetupComponent (const juce::String& portNameToUse, std::function<void()> onCloseToUse)
    : AlertBoxComponent ("Pro Tools Setup", {}),
      portName (portNameToUse),
      onClose (std::move (onCloseToUse))
{
    setText (introduction (portName));
    addCancelButton();
    addButton ("Continue", [this] { advance (false); });
}

// The size follows the owner's current size; host.closer() becomes onClose, so Cancel and OK
// release the wizard through the host.
void ProToolsSetupComponent::show (DialogHost& host, const juce::String& portLine)
{
    const auto& owner = host.getOwner();
    host.show (std::make_unique<ProToolsSetupComponent> (portLine, host.closer()),
               host.centred (owner.getWidth() - 77, owner.getHeight() * 3 / 5 - 20));
}

void ProToolsSetupComponent::addCancelButton()
{
    addButton ("Cancel", [this] { close(); });
}

void ProToolsSetupComponent::close()
{
    if (onClose != nullptr)
        onClose();   // may delete this wizard: nothing after it
}

ProToolsSetupComponent::~ProToolsSetupComponent()
{
    // Stops the watch with the wizard, so no tick arrives for a wizard that is going away.
    stopTimer (watchTimer);
}

void ProToolsSetupComponent::setText (const juce::String& text)
{
    getMessageLabel().setText (text);
    // Each step's text is given as a single message block, however many lines it holds.
    setMessageRows (1);
}

juce::MemoryBlock ProToolsSetupComponent::desktopFileContent() const
{
    juce::MemoryOutputStream out;
    // The lines are joined with LF, and writeText turns each one into CR LF, writing UTF-8 with no
    // byte-order mark. The bytes produced here are the same ones desktopFileHolds compares
    // against.
    out.writeText (linesWithPedal (portName).joinIntoString ("\n"), false, false, "\r\n");
    return out.getMemoryBlock();
}

bool ProToolsSetupComponent::desktopFileHolds (const juce::MemoryBlock& content)
{
    const auto file = getDesktopFile();

    // Comparing sizes first skips reading a file that cannot match.
    if (! file.existsAsFile() || file.getSize() != (juce::int64) content.getSize())
        return false;

    // One byte more than expected tells a file that grew since its size was read.
    juce::FileInputStream in (file);
    juce::MemoryBlock read;
    return in.openedOk() && in.readIntoMemoryBlock (read, (ssize_t) content.getSize() + 1) == content.getSize()
        && read == content;
}

bool ProToolsSetupComponent::writeDesktopFile (const juce::MemoryBlock& content)
{
    const auto target = getDesktopFile();

    // The old Desktop file is replaced only by a whole new one.
    juce::TemporaryFile temporary (target);

    {
        juce::FileOutputStream out (temporary.getFile());

        // The inner scope closes the stream before the temporary file is moved over the target; a
        // write or flush error returns false and leaves the old Desktop file as it was.
        if (! out.openedOk() || ! out.write (content.getData(), content.getSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // The final existence check makes success mean the file is actually in place at the Desktop
    // path.
    return temporary.overwriteTargetFileWithTemporary() && target.existsAsFile();
}

void ProToolsSetupComponent::advance (bool replace)
{
    // step counts the screens: 1 is the explanation, 2 the announcement, 3 the review. Setting
    // step back to 2 below makes the next Replace or Try Again run the writing step again.
    const int current = step++;

    if (current == 1)
    {
        setText ("The next step will write file\n\nExcludedMIDIPorts.txt\n\nto your Desktop and open two\n"
                 + fileManagerWindows()
                 + ".\nThis will allow you review the file\nand then copy it into the\nPro Tools program directory.");
    }
    else if (current == 2)
    {
        // An identical file already on the Desktop is neither asked about nor rewritten, so its
        // modification time is kept.
        const auto content = desktopFileContent();
        const bool same = desktopFileHolds (content);

        if (! same && ! replace && getDesktopFile().exists())
        {
            // Maybe a file the user edited: replaced only when they say so.
            step = 2;
            setText ("Your Desktop already holds a file\n\nExcludedMIDIPorts.txt\n\nthat differs from the one\nthis "
                     "step would write.\n\nDo you want to replace it?");
            deleteAllButtons();
            addCancelButton();
            addButton ("Replace", [this] { advance (true); });
            return;
        }

        if (! same && ! writeDesktopFile (content))
        {
            // Nobody is sent to review a file that is not there.
            step = 2;
            setText ("The file ExcludedMIDIPorts.txt\ncould not be written to\n\n"
                     + getDesktopFolder().getFullPathName()
                     + "\n\nPlease check that the folder exists\nand can be written to.");
            deleteAllButtons();
            addCancelButton();
            addButton ("Try Again", [this, replace] { advance (replace); });   // after "Replace", replaces again
            return;
        }

        // A reveal function set through setLocations takes the place of the system's file manager.
        // Both the Desktop file and the host application are shown, so the user can copy one
        // beside the other.
        const auto reveal = locations().reveal != nullptr ? locations().reveal
                                                          : [] (const juce::File& f) { f.revealToUser(); };
        reveal (getDesktopFile());
        reveal (getHostApplication());

        setText (
            "Please review the file\n\nExcludedMIDIPorts.txt\n\nthen copy it into the\nPro Tools program directory.");
        // From here only Cancel remains; the timer is what moves the wizard on.
        deleteAllButtons();
        addCancelButton();
        startTimer (watchTimer, watchIntervalMs);
    }

    updateLayout();
    repaint();
}

void ProToolsSetupComponent::timerCallback (int timerId)
{
    if (timerId != watchTimer)
        return;

    // Both names must be present in the file beside the host before the wizard finishes; until
    // then each tick does nothing.
    if (! (isDeviceExcluded (portName) && isDeviceExcluded (bootloaderPortName)))
        return;

    stopTimer (watchTimer);
    setText ("Complete!\n\nPlease restart Pro Tools for\nthe change to take effect");
    deleteAllButtons();
    addButton ("OK", [this] { close(); });   // the way out: a box without buttons would never close
    updateLayout();
    repaint();
}
