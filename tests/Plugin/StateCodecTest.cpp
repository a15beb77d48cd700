/*
 * Checks StateCodec, which packs parameter values, the loaded program and the chosen pedal into a
 * length-prefixed XML blob and reads such blobs back. The tests cover a round trip and text that
 * readXml must refuse. They also cover the tickets that keep a waiting restore until the newest
 * one is applied, and the Arbiter that drops one echo of the initial state. parameters() builds a
 * minimal tree with one vol value, and blobOf() puts arbitrary text in the same header so readXml
 * can be fed text directly.
 */
#include <gtest/gtest.h>
#include "StateCodec.h"
#include "Parameters/AudioValueTreeState.h"

namespace
{
    // Builds a state tree carrying only the vol parameter, set to vol, under a root stamped with
    // the build's version string.
    juce::ValueTree parameters (int vol)
    {
        juce::ValueTree tree ("Thornvale");
        tree.setProperty (ID::version, THORNVALE_VERSION_STRING, nullptr);
        juce::ValueTree param (ID::PARAM);
        param.setProperty (ID::id, "vol", nullptr);
        param.setProperty (ID::value, vol, nullptr);
        tree.appendChild (param, nullptr);
        return tree;
    }
}

TEST (StateCodecTest, WhatIsWrittenReadsBack)
{
    struct Case
    {
        StateCodec::Program program;
        StateCodec::Pedal pedal;
    };
    // The first case has an empty Pedal, so hasPedal must come back false; the other two cover
    // both values of control.
    const Case cases[] = { { { "Default", 0, false }, {} },
                           { { "ComfortablyThorn", 12, true }, { "TVL-5EED", false } },
                           { { "Mine", 30, false }, { "TVL-0A0B", true } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.program.name);
        const auto blob = StateCodec::write (parameters (17), c.program, c.pedal);

        // The header is two little-endian 32-bit words, the magic and then the text length; the
        // length equals size minus 9, which is the 8 header bytes plus one trailing zero byte.
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (blob.getData()), StateCodec::magic);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + 4),
                   blob.getSize() - 9);

        const auto xml = StateCodec::readXml (blob);
        ASSERT_NE (xml, nullptr);
        ASSERT_TRUE (StateCodec::isOurs (*xml));
        const auto restored = StateCodec::read (*xml);

        EXPECT_EQ ((int) restored.values.getProperty ("vol", -1), 17);
        ASSERT_TRUE (restored.hasProgram);
        EXPECT_EQ (restored.program.name, c.program.name);
        EXPECT_EQ (restored.program.number, c.program.number);
        EXPECT_EQ (restored.program.modified, c.program.modified);
        // hasPedal comes back exactly when a pedal name was written, so an empty name reads as no
        // pedal at all.
        EXPECT_EQ (restored.hasPedal, c.pedal.name.isNotEmpty());
        EXPECT_EQ (restored.pedal.name, c.pedal.name);
        EXPECT_EQ (restored.pedal.control, c.pedal.control);
    }
}

namespace
{
    /** A state blob around any text, as a project file could hand it over. */
    juce::MemoryBlock blobOf (const std::string& text)
    {
        juce::MemoryOutputStream out;
        // writeInt stores little-endian, the same order the round-trip test reads, so the framed
        // text is checked as a written state would be.
        out.writeInt ((int) StateCodec::magic);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        // The trailing zero keeps the length field equal to size minus 9, as in a blob from write.
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    std::string repeated (const std::string& piece, int times)
    {
        std::string text;

        for (int i = 0; i < times; ++i)
            text += piece;

        return text;
    }
}

// What crashed or hung a host at project load: a self-referencing entity (the reader recursed
// without end), 300 000 nested elements (its recursion again), processing instructions by the
// thousand (quadratic), an unfinished character reference at the end (it read past the text). None reaches the XML reader; a state of ours with an instruction between
// its elements still reads.
TEST (StateCodecTest, HostileStateTextNeverReachesTheXmlReader)
{
    const std::string entityLoop = "<?xml version=\"1.0\"?><!DOCTYPE T [<!ENTITY a \"&a;&a;\">]><Thornvale v=\"&a;\"/>";
    const std::string deep = repeated ("<a>", 300000) + repeated ("</a>", 300000);
    const std::string instructions = "<Thornvale>" + repeated ("<?x y?>", 9000) + "</Thornvale>";
    // A > inside a quoted attribute value must not end the tag, so this state still reads.
    const std::string quotedBracket = "<Thornvale><PARAM id=\"vol\" value=\"3\" note=\"a>b\"/></Thornvale>";

    // Each pair is the text and whether readXml returns an element. Doctypes, comments, unfinished
    // tags, an instruction inside a tag, < in an attribute and unfinished or bare references are
    // refused. Instructions between elements, a quoted > and complete character and entity
    // references pass.
    const std::pair<std::string, bool> cases[] = {
        { entityLoop, false },
        { deep, false },
        { "<Thornvale><!-- a comment --></Thornvale>", false },
        { "<Thornvale><PARAM id=\"vol\"", false },
        { instructions, true },
        { quotedBracket, true },
        { "<Thornvale><PARAM id=\"vol\" x <?-;?\"?> y=\"1\"/></Thornvale>", false },   // an instruction inside a tag
        { "<Thornvale><PARAM id=\"a<b\"/></Thornvale>", false },
        { "<?xml version=\"1.0\"?><Thornvale><?pi?><PARAM id=\"vol\" value=\"5\"/></Thornvale>", true },
        // An unfinished reference at the end: the framework's reader read on past the text.
        { "<Thornvale>&#x", false },
        { "<Thornvale>&#", false },
        { "<Thornvale>&amp", false },
        { "<Thornvale><PARAM id=\"&#x\"/></Thornvale>", false },
        { "<Thornvale>& </Thornvale>", false },
        { "<Thornvale><PARAM id=\"a&amp;b&#10;&#x41;&quot;\"/></Thornvale>", true }
    };

    for (const auto& [text, reads] : cases)
    {
        const auto xml = StateCodec::readXml (blobOf (text));
        EXPECT_EQ (xml != nullptr, reads) << text.substr (0, 80);

        // Every accepted case has a Thornvale root, so anything that reads must also pass isOurs.
        if (xml != nullptr)
            EXPECT_TRUE (StateCodec::isOurs (*xml));
    }

    // cleanStateText removes instructions outright, so 9000 of them leave just the empty root
    // element.
    EXPECT_EQ (StateCodec::cleanStateText (instructions), "<Thornvale></Thornvale>");
    // Padding with spaces to maxStateBytes puts the text over the limit whatever else it holds, so
    // it is refused on length alone.
    EXPECT_EQ (StateCodec::readXml (
                   blobOf ("<Thornvale>" + repeated (" ", (int) StateCodec::maxStateBytes) + "</Thornvale>")),
               nullptr)
        << "longer than any state of ours";
}

TEST (StateCodecTest, APendingRestoreLastsUntilTheNewestIsApplied)
{
    StateCodec codec;
    const auto first = StateCodec::write (parameters (1), {}, {});
    const auto second = StateCodec::write (parameters (2), {}, {});
    juce::MemoryBlock pending;

    const char junk[] = "junk";
    // setPendingRestore returns a ticket, and zero for a blob that is not a state, in which case
    // nothing is kept pending.
    EXPECT_EQ (codec.setPendingRestore (juce::MemoryBlock (junk, sizeof (junk))), 0u) << "not a state: nothing to keep";
    EXPECT_FALSE (codec.isRestorePending());

    const auto one = codec.setPendingRestore (first);
    const auto two = codec.setPendingRestore (second);

    // Applying the older ticket leaves the newer restore waiting, and only the newest ticket
    // clears it.
    codec.pendingRestoreApplied (one);
    ASSERT_TRUE (codec.getPendingRestore (pending)) << "the newer restore still waits";
    EXPECT_EQ (pending, second);

    codec.pendingRestoreApplied (two);
    EXPECT_FALSE (codec.getPendingRestore (pending));
}

TEST (StateCodecTest, TheArbiterDropsOnlyTheFirstRestoreOfTheInitialState)
{
    // hold records the initial state. The first different state ends the hold and is not dropped,
    // and a matching state is dropped only the first time it arrives.
    StateCodec::Arbiter arbiter;
    arbiter.hold (StateCodec::write (parameters (63), {}, {}));
    const auto other = StateCodec::write (parameters (5), {}, {});

    EXPECT_FALSE (arbiter.isInitialState (other)) << "another state is applied, and the hold ends";
    EXPECT_FALSE (arbiter.isHolding());

    arbiter.hold (StateCodec::write (parameters (63), {}, {}));
    EXPECT_TRUE (arbiter.isInitialState (StateCodec::write (parameters (63), {}, {})));
    EXPECT_FALSE (arbiter.isInitialState (StateCodec::write (parameters (63), {}, {}))) << "only once";
}
