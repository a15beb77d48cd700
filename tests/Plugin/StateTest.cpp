/*
 * Tests how ThornvaleAudioProcessor restores and saves its state through the host calls
 * setStateInformation and getStateInformation. savedBlob() yields a state that differs from a
 * fresh instance, program 12 with vol 17, so a test can tell whether a restore took effect by
 * reading vol and the current program. The cases cover the arbiter dropping a fresh instance's own
 * state once and restores from a host thread that must be complete on return. They also cover
 * restores from a thread the message thread waits for, which are deferred, a deferred restore
 * outliving its instance, a pedal name kept through a save, and broken blobs that change nothing.
 */
#include "ProcessorTestBase.h"
#include <thread>

class StateTest : public ProcessorTestBase
{
protected:
    juce::MemoryBlock stateOf (ThornvaleAudioProcessor& p)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        return blob;
    }

    /** A blob from another instance that differs from a fresh one: vol 17 on program 12. */
    juce::MemoryBlock savedBlob()
    {
        ThornvaleAudioProcessor source;
        source.getPrograms().load (12);
        // Setting vol after loading program 12 leaves the program marked modified, which
        // ARestoredStateIsOneProgramLoad expects to come back too.
        source.getParameterState().getParameter ("vol")->set (17, GestureTracker::sourceEditor);
        return stateOf (source);
    }
};

TEST_F (StateTest, AFreshInstancesOwnStateIsIgnoredOnlyRightAfterConstruction)
{
    const auto own = stateOf (*processor);
    // Applying the instance's own state right after construction is the one case the arbiter
    // drops.
    processor->setStateInformation (own.getData(), (int) own.getSize());
    EXPECT_TRUE (processor->isFreshInstance()) << "the same state within 300 ms is dropped";

    processor->setStateInformation (own.getData(), (int) own.getSize());
    EXPECT_FALSE (processor->isFreshInstance()) << "the arbiter only ever drops the first one";

    auto later = std::make_unique<ThornvaleAudioProcessor>();
    // The second instance is waited on, up to 1500 ms, until its arbiter stops holding; after that
    // even its own state is applied.
    ASSERT_TRUE (pumpUntil ([&] { return ! later->getStateArbiter().isHolding(); }, 1500));
    const auto again = stateOf (*later);
    later->setStateInformation (again.getData(), (int) again.getSize());
    EXPECT_FALSE (later->isFreshInstance()) << "after 300 ms it is applied";
}

TEST_F (StateTest, ARestoredStateIsOneProgramLoad)
{
    const auto blob = savedBlob();
    processor->setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_EQ (processor->getCurrentProgram(), 12);
    EXPECT_EQ (processor->getPrograms().getLoaded().name, "ComfortablyThorn");
    EXPECT_TRUE (processor->getPrograms().getLoaded().modified);
    EXPECT_EQ (param ("vol").get(), 17);
    EXPECT_EQ (param ("bypass").get(), 1);
}

TEST_F (StateTest, AStateFromAHostThreadIsInPlaceWhenTheCallReturns)
{
    // A Linux host restores from its own thread, then at once reads the parameters back and
    // saves: both must see the restored state, not the one before it.
    const auto blob = savedBlob();
    int vol = -1, program = -1;
    juce::MemoryBlock saved;
    // Atomic because the host thread sets it while the message thread polls it.
    std::atomic<bool> done { false };

    std::thread host (
        [&]
        {
            processor->setStateInformation (blob.getData(), (int) blob.getSize());
            vol = param ("vol").get();
            program = processor->getCurrentProgram();
            processor->getStateInformation (saved);
            done = true;
        });

    // pumpUntil keeps the message loop running while it waits, up to 5000 ms, and the thread is
    // joined only after it reports done.
    EXPECT_TRUE (pumpUntil ([&] { return done.load(); }, 5000));
    host.join();

    EXPECT_EQ (vol, 17);
    EXPECT_EQ (program, 12);
    EXPECT_EQ (saved, blob) << "saved again at once, the state round-trips byte for byte";
}

namespace
{
    /** A JUCE thread that restores a state when told to: while the message thread stops it, it
        cannot have the message thread's lock. */
    struct RestoringThread : public juce::Thread
    {
        RestoringThread (ThornvaleAudioProcessor& p, const juce::MemoryBlock& b)
            : juce::Thread ("restoring"),
              processor (p),
              blob (b)
        {
        }

        void run() override
        {
            // Waits for go, checking every millisecond, and stops waiting if the thread is asked
            // to exit.
            while (! go.load() && ! threadShouldExit())
                juce::Thread::sleep (1);

            // Runs on a juce::Thread while the message thread may be blocked in stopThread, so
            // this call must return without the message thread's help.
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
        }

        ThornvaleAudioProcessor& processor;
        const juce::MemoryBlock blob;
        std::atomic<bool> go { false };
    };
}

TEST_F (StateTest, ARestoreFromAThreadTheMessageThreadWaitsForIsDeferredAndSavedMeanwhile)
{
    const auto blob = savedBlob();
    RestoringThread thread (*processor, blob);
    thread.startThread();
    thread.go = true;
    // stopThread blocks the message thread until run returns, so a restore that waited for the
    // message thread would time out here after 5000 ms.
    ASSERT_TRUE (thread.stopThread (5000)) << "the restore must not wait for the message thread that waits for it";

    EXPECT_EQ (param ("vol").get(), 63) << "applied later, on the message thread";
    EXPECT_TRUE (processor->isRestorePending());

    juce::MemoryBlock meanwhile;
    // Until the deferred restore is applied, a save returns the pending blob rather than the live
    // values.
    processor->getStateInformation (meanwhile);
    EXPECT_EQ (meanwhile, blob) << "a save before it is applied gives the restored state, not the older one";

    // Pumping the message loop is what applies the deferred restore, after which nothing is
    // pending.
    ASSERT_TRUE (pumpUntil ([&] { return param ("vol").get() == 17; }));
    EXPECT_FALSE (processor->isRestorePending());
    EXPECT_EQ (processor->getCurrentProgram(), 12);
}

TEST_F (StateTest, ADeferredStateForAnInstanceThatIsGoneIsDropped)
{
    const auto blob = savedBlob();
    {
        // The thread lives in its own scope, so it is stopped and gone before the processor is
        // reset.
        RestoringThread thread (*processor, blob);
        thread.startThread();
        thread.go = true;
        ASSERT_TRUE (thread.stopThread (5000));
    }
    ASSERT_TRUE (processor->isRestorePending());

    processor.reset();
    pump (100);   // the posted restore runs now and must find nobody
    processor = std::make_unique<ThornvaleAudioProcessor>();
}

TEST_F (StateTest, AProjectSavedWhileItsPedalIsAbsentStillNamesIt)
{
    // A project opened without its pedal plugged in, then saved: the pedal it names (and its
    // mode) must survive, so the project finds the pedal when it is back.
    auto xml = StateCodec::readXml (savedBlob());
    ASSERT_NE (xml, nullptr);
    // Adds a DEVICE element by hand, naming a pedal that is not present and its mode.
    auto* deviceElement = xml->createNewChildElement ("DEVICE");
    deviceElement->setAttribute ("name", "TVL-0A0B");
    deviceElement->setAttribute ("mode", "control");
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);

    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    // Runs the pending-device timer at once; with no pedal of that name nothing is taken, yet the
    // save below must still match the blob with its DEVICE element byte for byte.
    processor->timerCallback (ThornvaleAudioProcessor::takePendingDeviceTimer);
    ASSERT_EQ (processor->getDevice(), nullptr);
    EXPECT_EQ (stateOf (*processor), blob);
}

TEST_F (StateTest, BrokenBlobsChangeNothing)
{
    const auto good = savedBlob();
    const auto* bytes = static_cast<const char*> (good.getData());

    // Frames text with the header value a written state starts with and a length field the cases
    // can set wrong on purpose.
    const auto withLength = [] (juce::uint32 length, const juce::String& xml)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) length);
        out << xml;
        out.writeByte (0);
        return out.getMemoryBlock();
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        // clearsFresh marks blobs that get far enough to end the fresh state while still changing
        // no value; the others are turned away before that.
        bool clearsFresh;
    };
    const Case cases[] = {
        { "empty", {}, false },
        { "eight bytes", juce::MemoryBlock (bytes, 8), false },
        { "truncated", juce::MemoryBlock (bytes, good.getSize() / 2), false },
        { "no magic",
          [&]
          {
              auto b = good;
              // Flipping one bit of the first byte spoils the magic while leaving the rest of the
              // blob valid.
              static_cast<char*> (b.getData())[0] ^= 1;
              return b;
          }(),
          false },
        { "zero length", withLength (0, "<Thornvale/>"), false },
        { "not XML", withLength (12, "not xml at all"), false },
        { "length beyond the data", withLength (100000, "<Thornvale version=\"1.0.70\"/>"), true },
        { "foreign root", withLength (20, "<Other vol=\"5\"/>"), true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor = std::make_unique<ThornvaleAudioProcessor>();
        // Firing the arbiter's timer ends its initial hold, so each blob is treated as a real
        // restore and not as the fresh instance's echo.
        processor->getStateArbiter().timerCallback();

        processor->setStateInformation (c.blob.getData(), (int) c.blob.getSize());

        EXPECT_EQ (processor->isFreshInstance(), ! c.clearsFresh);
        EXPECT_EQ (processor->getCurrentProgram(), 0);
        EXPECT_EQ (param ("vol").get(), 63);
    }
}

TEST_F (StateTest, ProcessingInstructionsInsideTheDocumentAreSkipped)
{
    // The framework's reader never returns from this one; ours drops the instruction first.
    const juce::String xml (
        "<?xml version=\"1.0\"?><Thornvale version=\"1.0.70\"><?junk?>text"
        "<PARAM id=\"vol\" value=\"9\"/><PRESET name=\"Default\" program=\"0\" modified=\"1\"/></Thornvale>");
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The length counts UTF-8 bytes, the same bytes the next line writes.
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out << xml;
    out.writeByte (0);
    const auto blob = out.getMemoryBlock();

    // Ends the arbiter's hold first so this restore is applied and not dropped.
    processor->getStateArbiter().timerCallback();
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (param ("vol").get(), 9);
}
