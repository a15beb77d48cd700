#pragma once

#include <juce_core/juce_core.h>
#include <functional>

/** The command line of one of the project's tools, read with juce::ArgumentList and run through
    juce::ConsoleApplication.

    run() answers --help (or -h) anywhere on the line with the tool's help and exit code 0, and
    otherwise hands the arguments to the tool. The tool takes what it knows, options first
    ("--ppm -80" or "--ppm=-80"), then the positional arguments; a missing value, a number that
    does not parse or lies outside its range, an option given twice, an unknown option or an
    argument too many ends the tool with a message on stderr that names the argument, and exit
    code usageError. JUCE's own option lookup takes no negative number as a value, which is why
    the values are taken here.
*/
class ToolCommandLine
{
public:
    /** The exit code of a command line the tool refuses (1 is left to the tool's own failures). */
    static constexpr int usageError = 2;

    /** What --help prints. */
    struct Help
    {
        juce::String summary;         ///< what the tool does
        juce::StringArray usage;      ///< the forms of the command line, each after the tool's name
        juce::String details;         ///< the arguments and options, as printed
        juce::StringArray examples;   ///< command lines, each after the tool's name
    };

    /** Prints the help for --help or -h; otherwise runs the tool with the arguments. Returns the
        exit code: 0 after the help, usageError after a refused command line, else the tool's. */
    static int run (int argc, char* argv[], const Help& help, std::function<int (ToolCommandLine&)> tool);

    explicit ToolCommandLine (const juce::ArgumentList& arguments);

    /** The tool's name as invoked, without its folder. */
    const juce::String& getToolName() const noexcept { return toolName; }

    /** Whether the option is on the line (alone or with "=value"). */
    bool hasOption (const juce::String& option) const;

    /** Takes the option and its value ("--name value" or "--name=value") off the line; the
        fallback when the option is absent. Fails when no value follows or the option comes twice. */
    juce::String takeValue (const juce::String& option, const juce::String& fallback);

    /** Takes a flag (an option without a value) off the line: whether it was there. Fails when
        it comes twice or with "=value". */
    bool takeFlag (const juce::String& option);

    /** Takes the option's value as a number within [minimum, maximum] (see toNumber). */
    double takeNumber (const juce::String& option, double fallback, double minimum, double maximum,
                       const juce::String& unit = {});

    /** Takes what is left on the line: the positional arguments, in order. Fails on an argument
        starting with '-' that is not a number (an unknown option) and on more than maxCount. */
    juce::StringArray takePositionals (int maxCount);

    /** The text as a plain decimal number within [minimum, maximum]; "what" names it in the
        message when it is not one (no hexadecimal, infinity or NaN). */
    double toNumber (const juce::String& text, const juce::String& what, double minimum, double maximum,
                     const juce::String& unit = {}) const;

    /** The text as a whole number within [minimum, maximum]. */
    int toInteger (const juce::String& text, const juce::String& what, int minimum, int maximum,
                   const juce::String& unit = {}) const;

    /** Ends the tool: the message and a pointer to --help on stderr, exit code usageError. */
    [[noreturn]] void fail (const juce::String& message) const;

    /** The help as --help prints it. */
    static juce::String formatHelp (const Help& help, const juce::String& toolName);

    /** A number for messages: as short as it can be, a sign when asked ("+35", "-0.5", "100"). */
    static juce::String formatNumber (double value, bool withSign = false);

private:
    int indexOf (const juce::String& option) const;

    juce::ArgumentList arguments;
    juce::String toolName;
};
