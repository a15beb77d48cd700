/*
 * Drives AudioLatencyDetector by calling deviceCallbackFinished directly, one call per device
 * callback, and checks its cycle. After arm it lets a number of callbacks pass, then writes a
 * pulse at pulseLevel into the output. It then silences the output while it scans input channel 0
 * for an echo. The latency, or noEcho, reaches the arm callback only when timerCallback runs.
 */
#include "MessageThreadTest.h"
#include "Devices/AudioLatencyDetector.h"

/** Drives the detector's device-callback step by hand: each call is one device callback. */
class AudioLatencyDetectorTest : public MessageThreadTest
{
protected:
    struct Callback
    {
        bool pulseSent = false;
        bool outputSilent = true;
    };

    // Output starts at 0.25 on both channels so that a pulse, or silencing by the detector, shows.
    // pulseSent reads channel 0's first sample, and outputSilent checks channel 1 only.
    Callback runCallback (int blockSize, int echoAt = -1, float echoLevel = 0.45f)
    {
        juce::AudioBuffer<float> in (2, blockSize), out (2, blockSize);
        in.clear();
        out.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                out.setSample (c, i, 0.25f);   // whatever the stream put there

        if (echoAt >= 0)
            in.setSample (0, echoAt, echoLevel);

        detector.deviceCallbackFinished (in.getArrayOfReadPointers(), 2, out);

        Callback result;
        result.pulseSent = out.getSample (0, 0) == AudioLatencyDetector::pulseLevel;
        result.outputSilent = out.getMagnitude (1, 0, blockSize) == 0.0f;
        return result;
    }

    /** Arms, then runs callbacks until the pulse went out; returns how many it took. */
    int armAndSendPulse (int blockSize)
    {
        detector.arm (blockSize, [this] (int latency) { delivered.push_back (latency); });

        // Gives up after 9999 callbacks and returns -1, which the tests treat as failure.
        for (int k = 1; k < 10000; ++k)
            if (runCallback (blockSize).pulseSent)
                return k;

        return -1;
    }

    AudioLatencyDetector detector;
    std::vector<int> delivered;
};

TEST_F (AudioLatencyDetectorTest, SettlesForTheLimitThenPulses)
{
    // Each limit is 16384 divided by the block size, rounded down. For example 16384 / 96 =
    // 170.67, so 170 callbacks pass and the pulse goes out in callback 171.
    const std::pair<int, int> cases[] = { { 512, 32 }, { 96, 170 }, { 256, 64 }, { 64, 256 } };

    for (auto [block, limit] : cases)
    {
        EXPECT_EQ (armAndSendPulse (block), limit + 1) << "the pulse goes out in callback " << limit + 1;
        EXPECT_EQ (detector.getBlockLimit(), limit);
        EXPECT_EQ (detector.getState(), AudioLatencyDetector::listening);
    }
}

TEST_F (AudioLatencyDetectorTest, FindsTheEchoAndDeliversItOnce)
{
    struct Case
    {
        int block, scannedCallback, sample;
        float level;
        int expected;
    };
    // The expected latency is scannedCallback × block + sample − 32, floored at 0. The second case
    // gives 10 − 32, which becomes 0.
    const Case cases[] = {
        { 256, 1, 100, 0.45f, 324 },          // 100 + 256 − 32
        { 256, 0, 10, 0.45f, 0 },             // below 32: nothing extra
        { 512, 3, 0, -0.9f, 3 * 512 - 32 },   // an inverted echo counts
    };

    for (auto& c : cases)
    {
        delivered.clear();
        ASSERT_GT (armAndSendPulse (c.block), 0);

        for (int k = 0; k < c.scannedCallback; ++k)
            EXPECT_TRUE (runCallback (c.block, -1).outputSilent);

        EXPECT_TRUE (runCallback (c.block, c.sample, c.level).outputSilent);
        EXPECT_EQ (detector.getState(), AudioLatencyDetector::found);
        EXPECT_TRUE (delivered.empty()) << "delivery waits for the message-thread poll";

        // Two polls show the result is delivered once, not once per poll.
        detector.timerCallback();
        detector.timerCallback();
        EXPECT_EQ (delivered, (std::vector<int> { c.expected }));
        EXPECT_EQ (detector.getState(), AudioLatencyDetector::off);
    }
}

TEST_F (AudioLatencyDetectorTest, AMissingEchoTimesOutAndIsReportedOnceAsNoEcho)
{
    ASSERT_GT (armAndSendPulse (512), 0);

    // 0.39 stays below the echo threshold, while the default 0.45 is found elsewhere, so these 32
    // callbacks of 512 samples hear nothing. The 33rd callback is past the window even with a loud
    // echo.
    for (int k = 0; k < 32; ++k)
        runCallback (512, 0, 0.39f);   // below the threshold

    EXPECT_EQ (detector.getState(), AudioLatencyDetector::listening);
    runCallback (512, 0, 0.9f);
    EXPECT_EQ (detector.getState(), AudioLatencyDetector::timedOut) << "too late";
    EXPECT_FALSE (detector.isMeasuring());
    EXPECT_TRUE (delivered.empty()) << "delivery waits for the message-thread poll";

    detector.timerCallback();
    detector.timerCallback();
    EXPECT_EQ (delivered, (std::vector<int> { AudioLatencyDetector::noEcho }))
        << "the end is reported, once, and is no latency";
    EXPECT_EQ (detector.getState(), AudioLatencyDetector::off);

    // The next measurement starts afresh and finds its echo.
    delivered.clear();
    ASSERT_GT (armAndSendPulse (512), 0);
    // Puts the echo at sample 100 of the first callback after the pulse, which gives 100 −
    // resultOffset.
    runCallback (512, 100);
    detector.timerCallback();
    EXPECT_EQ (delivered, (std::vector<int> { 100 - AudioLatencyDetector::resultOffset }));
}

TEST_F (AudioLatencyDetectorTest, AShortCallbackCarriesAShortPulse)
{
    detector.arm (4, nullptr);

    juce::AudioBuffer<float> in (2, 4), out (2, 4);
    in.clear();

    // 16384 / 4 = 4096 callbacks match the settling limit for 4-sample blocks. out is not cleared
    // here because only the next callback is checked.
    for (int k = 0; k < 16384 / 4; ++k)
        detector.deviceCallbackFinished (in.getArrayOfReadPointers(), 2, out);

    out.clear();
    detector.deviceCallbackFinished (in.getArrayOfReadPointers(), 2, out);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (out.getSample (0, i), AudioLatencyDetector::pulseLevel);
}
