#pragma once

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include "ThornvaleSimControl.h"
#include "Platform/AudioDeviceEvents.h"

/** The ALSA bench from a test: the simulated pedals' control functions, loaded once for the
    process (which keeps the pedals' state between opens), and every pedal back to its first state
    before each test. The process runs with ALSA_CONFIG_PATH naming the bench's configuration. */
class AlsaBench
{
public:
    AlsaBench()
    {
        static void* library = dlopen (THORNVALE_ALSA_SIM_LIB, RTLD_NOW | RTLD_GLOBAL);
        loaded = library != nullptr && tvsim_resolve (library, &api) == 0;

        if (loaded)
            api.reset_all();
    }

    bool loaded = false;
    tvsim_api api {};
};

/** A device callback that sends one impulse on output 0 once the device has run a while, and
    notes where it came back on input 0, in frames counted from the device's (re)start. */
class EchoProbe : public juce::AudioIODeviceCallback
{
public:
    static constexpr long long impulseFrame = 4096;

    // clang-format off
    void audioDeviceAboutToStart (juce::AudioIODevice*) override   { restart(); }
    void audioDeviceStopped() override {}
    // clang-format on

    void audioDeviceError (const juce::String& message) override
    {
        if (message == AudioDeviceEvents::xrun)
        {
            ++xruns;
            restartRequested = true;
        }
        else if (message == AudioDeviceEvents::gone)
        {
            ++gone;
        }
    }

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        if (restartRequested.exchange (false))
            restart();

        ++callbacks;
        stamped = context.hostTimeNs != nullptr;

        for (int i = 0; i < numSamples && numInputs > 0; ++i)
            if (impulseAt.load() >= 0 && echoAt.load() < 0 && inputs[0][i] > 0.5f)
                echoAt = inFrames + i;

        inFrames += numSamples;

        for (int ch = 0; ch < numOutputs; ++ch)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);

        if (impulseAt.load() < 0 && outFrames + numSamples > impulseFrame && numOutputs > 0)
        {
            outputs[0][impulseFrame - outFrames] = 1.0f;
            impulseAt = impulseFrame;
        }

        outFrames += numSamples;
    }

    /** The echo's delay in frames (-1 until it came back). */
    long long roundTrip() const { return echoAt.load() < 0 ? -1 : echoAt.load() - impulseAt.load(); }

    std::atomic<int> callbacks { 0 }, xruns { 0 }, gone { 0 };
    std::atomic<bool> stamped { false };

private:
    void restart()
    {
        inFrames = outFrames = 0;
        impulseAt = echoAt = -1;
    }

    long long inFrames = 0, outFrames = 0;
    std::atomic<long long> impulseAt { -1 }, echoAt { -1 };
    std::atomic<bool> restartRequested { false };
};
