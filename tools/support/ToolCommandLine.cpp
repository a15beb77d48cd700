/*
 * Reads a tool's command line. run() registers --help/-h and a default command with
 * juce::ConsoleApplication, and the default command wraps the arguments in a ToolCommandLine and
 * passes it to the tool. The tool takes options off that shared argument list with takeValue,
 * takeFlag and takeNumber, each of which removes what it consumed. It must call takePositionals
 * last, since that treats anything left that starts with '-' and is not a number as an unknown
 * option. Every refusal goes through fail(), which throws to the ConsoleApplication so that
 * findAndRunCommand returns usageError.
 */
#include "ToolCommandLine.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace
{
    /** A plain decimal number ("-80", "0.5", "1e3"); false for anything else, "0x10", "inf" and
        "nan" among them. */
    bool parseNumber (const juce::String& text, double& result)
    {
        // The character filter refuses "0x10", "inf" and "nan" before strtod sees them, since
        // strtod would accept those; the digit check refuses "-", "." or "e" on their own.
        if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE") || ! text.containsAnyOf ("0123456789"))
            return false;

        const auto utf8 = text.toStdString();
        char* end = nullptr;
        const double value = std::strtod (utf8.c_str(), &end);

        // strtod must consume the whole string, so "1.2.3" passes the character filter but is
        // refused when strtod stops at the second '.'; isfinite refuses "1e999", which overflows
        // to infinity.
        if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
            return false;

        result = value;
        return true;
    }

    juce::String withUnit (const juce::String& text, const juce::String& unit)
    {
        return unit.isEmpty() ? text : text + " " + unit;
    }
}

int ToolCommandLine::run (int argc, char* argv[], const Help& help, std::function<int (ToolCommandLine&)> tool)
{
    const juce::ArgumentList arguments (argc, argv);
    juce::ConsoleApplication application;
    int result = 0;

    application.addCommand ({ "--help|-h",
                              "--help",
                              "Prints what the tool does, its usage and examples",
                              {},
                              [&help] (const juce::ArgumentList& list) {
                                  std::cout << formatHelp (help, ToolCommandLine (list).getToolName()) << std::flush;
                              } });

    application.addDefaultCommand ({ {},
                                     {},
                                     help.summary,
                                     {},
                                     [&] (const juce::ArgumentList& list)
                                     {
                                         ToolCommandLine commandLine (list);
                                         result = tool (commandLine);
                                     } });

    // A nonzero code means fail() threw (usageError); otherwise result holds the tool's code, or 0
    // after --help, which never sets it.
    const int code = application.findAndRunCommand (arguments);
    return code != 0 ? code : result;
}

ToolCommandLine::ToolCommandLine (const juce::ArgumentList& argumentsToUse)
    : arguments (argumentsToUse),
      toolName (argumentsToUse.executableName.fromLastOccurrenceOf ("/", false, false))
{
}

int ToolCommandLine::indexOf (const juce::String& option) const
{
    jassert (option.startsWith ("--"));

    // isLongOption matches both "--name" and "--name=value", so the first occurrence of either
    // form is found.
    for (int i = 0; i < arguments.size(); ++i)
        if (arguments[i].isLongOption (option))
            return i;

    return -1;
}

bool ToolCommandLine::hasOption (const juce::String& option) const
{
    return indexOf (option) >= 0;
}

juce::String ToolCommandLine::takeValue (const juce::String& option, const juce::String& fallback)
{
    const int index = indexOf (option);

    if (index < 0)
        return fallback;

    const auto argument = arguments[index];
    juce::String value;

    // "--ppm=-80" carries its value in the same argument, while "--ppm -80" takes the next
    // argument whatever it looks like, which lets a negative number through.
    if (argument.text.containsChar ('='))
    {
        value = argument.getLongOptionValue();
        arguments.arguments.remove (index);
    }
    else if (index + 1 < arguments.size())
    {
        value = arguments[index + 1].text;
        arguments.arguments.removeRange (index, 2);
    }
    else
    {
        fail (option + " needs a value after it");
    }

    // "--name=" and an empty next argument both end here.
    if (value.isEmpty())
        fail (option + " needs a value after it");

    // The taken occurrence is already removed, so any hit here is a second one.
    if (hasOption (option))
        fail (option + " is given more than once");

    return value;
}

bool ToolCommandLine::takeFlag (const juce::String& option)
{
    const int index = indexOf (option);

    if (index < 0)
        return false;

    if (arguments[index].text.containsChar ('='))
        fail (option + " takes no value");

    arguments.arguments.remove (index);

    if (hasOption (option))
        fail (option + " is given more than once");

    return true;
}

double ToolCommandLine::takeNumber (const juce::String& option, double fallback, double minimum, double maximum,
                                    const juce::String& unit)
{
    // Returning early gives the numeric fallback unchecked against the range.
    if (! hasOption (option))
        return fallback;

    return toNumber (takeValue (option, {}), option, minimum, maximum, unit);
}

juce::StringArray ToolCommandLine::takePositionals (int maxCount)
{
    juce::StringArray positionals;

    for (const auto& argument : arguments.arguments)
    {
        double number = 0.0;

        // "-3" counts as an option but parses as a number, so it stays positional; "-x" fails as
        // an unknown option, and "--foo=1" is reported as "--foo".
        if (argument.isOption() && ! parseNumber (argument.text, number))
            fail ("unknown option " + argument.text.upToFirstOccurrenceOf ("=", false, false));

        positionals.add (argument.text);
    }

    // With maxCount 1 and "a b" left, the message names "b" (positionals[1]). The loop runs first,
    // so an unknown option is reported before a count overflow.
    if (positionals.size() > maxCount)
        fail ("unexpected argument \"" + positionals[maxCount] + "\" ("
              + (maxCount == 0 ? juce::String ("none") : "at most " + juce::String (maxCount)) + " expected)");

    // Clearing the list leaves nothing for a later take call to find.
    arguments.arguments.clear();
    return positionals;
}

double ToolCommandLine::toNumber (const juce::String& text, const juce::String& what, double minimum, double maximum,
                                  const juce::String& unit) const
{
    double value = 0.0;

    if (! parseNumber (text, value))
        fail (what + " expects a number, not \"" + text + "\"");

    // Only the maximum gets the unit, e.g. "--ppm must lie between -100 and 0 dB (got 5)".
    if (value < minimum || value > maximum)
        fail (what + " must lie between " + formatNumber (minimum) + " and " + withUnit (formatNumber (maximum), unit)
              + " (got " + text + ")");

    return value;
}

int ToolCommandLine::toInteger (const juce::String& text, const juce::String& what, int minimum, int maximum,
                                const juce::String& unit) const
{
    // A range-free first pass makes "2.5" fail as not whole rather than out of range. The second
    // toNumber then checks [minimum, maximum], so the cast only sees a whole value inside int's
    // range.
    const double value = toNumber (text, what, std::numeric_limits<double>::lowest(),
                                   std::numeric_limits<double>::max());

    if (value != std::floor (value))
        fail (what + " expects a whole number, not \"" + text + "\"");

    return (int) toNumber (text, what, minimum, maximum, unit);
}

void ToolCommandLine::fail (const juce::String& message) const
{
    juce::ConsoleApplication::fail (toolName + ": " + message + "\nTry '" + toolName + " --help' for its usage.",
                                    usageError);
    std::abort();   // not reached: fail() throws to the ConsoleApplication
}

juce::String ToolCommandLine::formatHelp (const Help& help, const juce::String& toolName)
{
    juce::String text;
    text << help.summary.trimEnd() << "\n\nUsage:\n";

    for (const auto& form : help.usage)
        text << "  " << toolName << (form.isEmpty() ? "" : " ") << form << "\n";

    text << "  " << toolName << " --help\n";

    if (help.details.isNotEmpty())
        text << "\n" << help.details.trimEnd() << "\n";

    if (! help.examples.isEmpty())
    {
        text << "\nExamples:\n";

        for (const auto& example : help.examples)
            text << "  " << toolName << (example.isEmpty() ? "" : " ") << example << "\n";
    }

    return text;
}

juce::String ToolCommandLine::formatNumber (double value, bool withSign)
{
    char text[32];
    // Passing 0.0 for any zero turns -0.0 into "0" or "+0" rather than "-0"; %g drops trailing
    // zeros, so 0.5 prints "0.5" and 100 prints "100".
    std::snprintf (text, sizeof (text), withSign ? "%+g" : "%g", value == 0.0 ? 0.0 : value);
    return text;
}
