#pragma once

#include "AlertBoxComponent.h"

class UsbDevice;

/** A small wizard that gets Pro Tools to leave the pedal's MIDI ports alone. Pro Tools ignores
    the ports named, one a line, in "ExcludedMIDIPorts.txt" beside its application; the wizard
    explains that, writes such a file with the pedal's two port names (the pedal's and its
    bootloader's) added to the lines already there onto the user's Desktop, shows that file and
    the host application in the file manager so that the user can copy it over, and then watches
    every 250 ms until the file beside the host names both ports. The plug-in itself never writes
    into the host's folder.

    Steps: 1 the explanation ("Continue"), 2 the announcement ("Continue" writes the file), then
    the review text while the watch runs, then "Complete!". "Cancel" (result 0) ends it at any
    step; a Desktop file that could not be written is reported, with "Try Again". A file of that
    name already on the Desktop may be one the user edited: when it is not exactly what the
    wizard would write, the wizard asks before it replaces it ("Replace", "Cancel"); when it is,
    it is kept as it is.

    Message thread.
*/
class ProToolsSetupComponent final : public AlertBoxComponent,
                                     public juce::MultiTimer
{
public:
    static constexpr const char* exclusionFileName = "ExcludedMIDIPorts.txt";
    /** The MIDI port of a pedal in its bootloader. */
    static constexpr const char* bootloaderPortName = "TVL MIDI Bootloader";
    static constexpr int watchTimer = 1;
    static constexpr int watchIntervalMs = 250;

    /** Where the wizard looks and writes, and how it shows a file. Empty members stand for the
        system's own: the host application's path, the user's Desktop, File::revealToUser. Tests
        (and a machine without Pro Tools) put their own in place. */
    struct Locations
    {
        juce::File hostApplication;
        juce::File desktop;
        std::function<void (const juce::File&)> reveal;
    };
    static void setLocations (Locations locations);
    /** The host application: the program itself, or on macOS the bundle it runs in. */
    static juce::File getHostApplication();
    /** The application a running program belongs to: the outermost ".app" bundle around it, or
        the program's file itself. */
    static juce::File applicationOf (const juce::File& executable);
    static juce::File getDesktopFolder();

    /** portName is the pedal's MIDI port name cut right after the pedal's name (portLineFor).
        onClose is called by "Cancel" and by the last step's "OK" (it may delete the wizard). */
    ProToolsSetupComponent (const juce::String& portName, std::function<void()> onClose);
    ~ProToolsSetupComponent() override;

    /** The wizard on host for the pedal whose port line that is. */
    static void show (DialogHost& host, const juce::String& portLine);

    /** "ExcludedMIDIPorts.txt" in the folder that holds the host application (beside its bundle
        on macOS). */
    static juce::File getExclusionFile();
    /** The file the wizard writes on the Desktop. */
    static juce::File getDesktopFile();
    /** True when a line of the exclusion file is exactly name (letter case counts); a missing
        or empty file names nothing. */
    static bool isDeviceExcluded (const juce::String& name);

    /** The exclusion file beside Pro Tools is a short list of port names: no more is read. */
    static constexpr size_t maxExclusionFileBytes = 256 * 1024;
    /** The exclusion file's non-empty lines, in order, with portName and then the bootloader's
        port added when no line is exactly them. */
    static juce::StringArray linesWithPedal (const juce::String& portName);

    /** A pedal's MIDI port name cut right after the pedal's name; the pedal's name alone when
        the port's name does not contain it. */
    static juce::String portLineFor (const juce::String& midiPortName, const juce::String& pedalName);

    /** The pedals the settings menu offers the wizard for: those whose port line, or the
        bootloader's port, the exclusion file does not name yet; none unless the host is Pro Tools. */
    struct PedalToSetUp
    {
        juce::String pedalName, portLine;
    };
    static std::vector<PedalToSetUp> findPedalsToSetUp (const juce::OwnedArray<UsbDevice>& pedals, bool hostIsProTools);
    static bool isHostProTools();

    void timerCallback (int timerId) override;

    // clang-format off
    int getStep() const noexcept                      { return step; }
    const juce::String& getPortName() const noexcept  { return portName; }
    // clang-format on

    static juce::String introduction (const juce::String& portName);

private:
    static juce::StringArray readExclusionLines();
    /** What the wizard writes to the Desktop: linesWithPedal, 8-bit text, CR LF, no byte-order mark. */
    juce::MemoryBlock desktopFileContent() const;
    /** True when the Desktop file holds exactly content (it is read no further than that). */
    static bool desktopFileHolds (const juce::MemoryBlock& content);
    /** Writes the Desktop file through a temporary file; false when it is not in place. */
    static bool writeDesktopFile (const juce::MemoryBlock& content);
    void setText (const juce::String& text);
    /** "Continue", or with replace "Replace": the next step. */
    void advance (bool replace);
    void addCancelButton();
    void close();

    juce::String portName;
    std::function<void()> onClose;
    int step = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProToolsSetupComponent)
};
