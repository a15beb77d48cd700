/*
 * Checks the simulated audio device type and its devices. The type lists the pedals added to it by
 * name and creates a device only for a listed name. A device sends its output back to its input,
 * and EchoCallback measures this by writing a single 0.5 impulse at sample 0 and recording the
 * index of the first nonzero input sample. With external pacing the echo must arrive exactly one
 * block plus the converter latency later. With the device's own thread, callbacks must run while
 * the device is playing and stop once it is stopped.
 */
#include <gtest/gtest.h>
#include "Simulator/SimulatedAudioIODeviceType.h"

namespace
{
    /** Sends an impulse in its first callback and records where it comes back. */
    struct EchoCallback : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            ASSERT_EQ (numIn, 2);
            ASSERT_EQ (numOut, 2);

            for (int i = 0; i < numSamples; ++i, ++sample)
            {
                // Only the first nonzero input is recorded; later echoes or tails are ignored.
                if (in[0][i] != 0.0f && echoAt < 0)
                    echoAt = sample;

                // sample counts across callbacks, so the impulse is sent once, in the very first
                // sample of the stream.
                out[0][i] = out[1][i] = (sample == 0 ? 0.5f : 0.0f);
            }

            ++callbacks;
        }

        // clang-format off
        void audioDeviceAboutToStart (juce::AudioIODevice*) override   { ++starts; }
        void audioDeviceStopped() override                            { ++stops; }
        // clang-format on

        std::atomic<int> callbacks { 0 };
        int starts = 0, stops = 0;
        juce::int64 sample = 0, echoAt = -1;
    };
}

TEST (SimulatedAudioIODeviceTest, TheTypeListsAndCreatesDevicesByPedalName)
{
    SimulatedAudioIODeviceType type;
    type.addPedal ("TVL-1A2B");
    type.addPedal ("TVL-00FF");
    type.scanForDevices();

    EXPECT_EQ (type.getDeviceNames(), juce::StringArray ({ "TVL-1A2B", "TVL-00FF" }));
    // The input-side name list equals the default list.
    EXPECT_EQ (type.getDeviceNames (true), type.getDeviceNames());

    std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("TVL-00FF", "TVL-00FF"));
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "TVL-00FF");
    EXPECT_EQ (device->getTypeName(), SimulatedAudioIODeviceType::typeName);
    // The index follows the order in which the pedals were added.
    EXPECT_EQ (type.getIndexOfDevice (device.get(), false), 1);
    EXPECT_EQ (device->getInputChannelNames().size(), 2);
    EXPECT_EQ (device->getOutputChannelNames().size(), 2);

    EXPECT_EQ (type.createDevice ("TVL-9999", {}), nullptr);

    type.removePedal ("TVL-1A2B");
    type.scanForDevices();
    EXPECT_EQ (type.getDeviceNames(), juce::StringArray ({ "TVL-00FF" }));
}

TEST (SimulatedAudioIODeviceTest, WhatGoesOutComesBackOneBlockPlusTheConverterLatencyLater)
{
    struct Case
    {
        int blockSize;
        int converterLatency;
    };

    for (const auto c : { Case { 512, 40 }, Case { 64, 0 }, Case { 128, 300 } })
    {
        SimulatedAudioIODevice::Options options;
        options.converterLatency = c.converterLatency;
        // With external pacing a block is produced only when renderNextBlock is called, so the
        // test fixes exactly how many blocks run.
        options.pacing = SimulatedAudioIODevice::Pacing::external;
        SimulatedAudioIODevice device ("TVL-1A2B", "sim", options);
        // Pass-through lets the impulse come back unchanged.
        device.getModel().getParameters().passThrough = true;

        // The channel arguments are bit masks: 3 selects channels 0 and 1. An empty error string
        // means the device opened.
        ASSERT_EQ (device.open (3, 3, 44100.0, c.blockSize), juce::String());
        EXPECT_EQ (device.getCurrentBufferSizeSamples(), c.blockSize);
        EXPECT_EQ (device.getCurrentSampleRate(), 44100.0);

        EchoCallback callback;
        device.start (&callback);
        // Ten blocks cover every case; the longest, 128 + 300 = 428 samples, needs fewer than 4
        // blocks of 128.
        for (int i = 0; i < 10; ++i)
            device.renderNextBlock();
        device.stop();

        // For example, 512 + 40 gives an echo at sample 552.
        EXPECT_EQ (callback.echoAt, c.blockSize + c.converterLatency);
        EXPECT_EQ (callback.starts, 1);
        EXPECT_EQ (callback.stops, 1);
    }
}

TEST (SimulatedAudioIODeviceTest, ItsOwnThreadCallsBackUntilStopped)
{
    SimulatedAudioIODevice device ("TVL-1A2B", "sim", {});
    ASSERT_TRUE (device.open (3, 3, 48000.0, 256).isEmpty());

    EchoCallback callback;
    device.start (&callback);
    EXPECT_TRUE (device.isPlaying());

    const auto end = juce::Time::getMillisecondCounter() + 5000;
    // Polls every 5 ms for up to 5 s, waiting for 10 callbacks from the device's own thread.
    while (callback.callbacks.load() < 10 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);

    device.stop();
    EXPECT_GE (callback.callbacks.load(), 10);
    EXPECT_FALSE (device.isPlaying());

    const int afterStop = callback.callbacks.load();
    // 30 ms with no new callbacks shows that stop() ended the thread's calls.
    juce::Thread::sleep (30);
    EXPECT_EQ (callback.callbacks.load(), afterStop);
}
