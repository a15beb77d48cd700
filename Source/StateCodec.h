#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The state blob a host saves and restores: its layout, its reader, the arbiter that ignores a
    fresh instance's own state right after construction, and a restore that waits for the message
    thread.

    The blob is the framework's binary XML wrapper (magic, text length, the XML text, a zero
    byte) around the parameter tree's root with a "PRESET" element (the loaded program) and, while
    a pedal is named, a "DEVICE" element.

    Threads: write, read and the arbiter on the message thread; the pending restore from any
    thread (it holds a lock of its own).
*/
class StateCodec
{
public:
    static constexpr juce::uint32 magic = 0x21324356;

    /** The program a state names; these defaults stand for a state that names none. */
    struct Program
    {
        juce::String name { "Default" };
        int number = 0;
        bool modified = false;
    };

    /** The pedal a state names; an empty name names none. */
    struct Pedal
    {
        juce::String name;
        bool control = false;   ///< taken in control mode, not audio
    };

    /** What a blob of ours restores. */
    struct Restored
    {
        juce::var values;   ///< "PARAM" id → value, as stored
        bool hasProgram = false;
        Program program;
        bool hasPedal = false;
        Pedal pedal;
    };

    /** The blob of a parameter tree (its copyState), a program and a pedal. */
    static juce::MemoryBlock write (const juce::ValueTree& parameters, const Program& program, const Pedal& pedal);

    /** The XML document of a blob, or nullptr when the blob is not one. */
    static std::unique_ptr<juce::XmlElement> readXml (const juce::MemoryBlock& blob);

    /** The longest state text and the deepest nesting of elements a state of ours can have. */
    static constexpr size_t maxStateBytes = 64 * 1024;
    static constexpr int maxStateDepth = 8;

    /** The state's text as the XML reader may see it: the declaration and the elements, with
        every other processing instruction dropped; "" when it is longer than maxStateBytes, nests
        deeper than maxStateDepth, holds "<!" (a document type, entities, comments), a '<' inside
        a tag, an unfinished tag or an '&' that starts no whole reference ("&amp;", "&#10;",
        "&#x41;"). Linear in the text's length. */
    static std::string cleanStateText (const std::string& text);
    /** Well-formed UTF-8: complete, shortest-form sequences, no surrogates, nothing past U+10FFFF. */
    static bool isStrictUtf8 (const std::string& text);
    /** True when the document's root is ours ("Thornvale", in any case). */
    static bool isOurs (const juce::XmlElement& xml);
    /** What a document of ours restores. */
    static Restored read (const juce::XmlElement& xml);

    //==============================================================================
    /** Holds the state a new instance would save, for a short while after construction, so that
        a host restoring exactly that state right away does not overwrite the pedal's live
        settings. */
    class Arbiter : public juce::Timer
    {
    public:
        static constexpr int holdMs = 300;

        void timerCallback() override
        {
            initialState.reset();
            stopTimer();
        }

        /** Holds the state a new instance would save, for holdMs. */
        void hold (const juce::MemoryBlock& blob)
        {
            initialState = blob;
            startTimer (holdMs);
        }

        /** Whether a state is held (until the first restore or holdMs). */
        bool isHolding() const noexcept { return ! initialState.isEmpty(); }

        /** True for the held blob (which is then dropped); any first restore drops it. */
        bool isInitialState (const juce::MemoryBlock& blob)
        {
            if (initialState.isEmpty())
                return false;

            const bool same = initialState == blob;
            initialState.reset();
            return same;
        }

    private:
        juce::MemoryBlock initialState;
    };

    Arbiter arbiter;

    //==============================================================================
    /** Keeps a restore that waits for the message thread; returns its number, 0 when the blob
        is not a state of ours (applying it changes nothing, so it is not kept). Any thread. */
    juce::uint32 setPendingRestore (const juce::MemoryBlock& blob);
    /** The restore of that number was applied: it is no longer pending unless a newer one is. */
    void pendingRestoreApplied (juce::uint32 number);
    /** Copies the newest pending restore into destination; false when none waits. */
    bool getPendingRestore (juce::MemoryBlock& destination) const;
    bool isRestorePending() const;

private:
    juce::CriticalSection pendingLock;
    juce::MemoryBlock pendingRestore;
    juce::uint32 pendingNumber = 0;
};
