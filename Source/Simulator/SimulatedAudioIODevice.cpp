/*
 * Simulates an audio interface whose outputs loop back to its inputs through a FuzzModel and a
 * circular return path. open checks the rate and size, sizes the blocks and primes the return
 * path. start installs a callback and, with ownThread pacing, starts the thread whose run loop
 * times blocks by the device clock. Each renderNextBlock reads the delayed return, runs the
 * callback, passes its output through the model and writes it back. stop ends the thread and
 * detaches the callback, and close also marks the device closed.
 */
#include "SimulatedAudioIODevice.h"
#include <chrono>
#include <thread>

SimulatedAudioIODevice::SimulatedAudioIODevice (const juce::String& deviceName, const juce::String& deviceTypeName,
                                                const Options& optionsToUse,
                                                std::shared_ptr<FuzzModel::Parameters> pedalParameters)
    : juce::AudioIODevice (deviceName, deviceTypeName),
      juce::Thread (deviceName + " audio"),
      options (optionsToUse),
      model (std::move (pedalParameters)),
      random (optionsToUse.seed)
{
    // With bufferSize at most 8192 and the latency at most 16384, the primed lead plus one block
    // stays within 2 × 8192 + 16384, the size given to returnPath.
    options.converterLatency = juce::jlimit (0, 16384, options.converterLatency);
    options.jitter = juce::jlimit (0.0, 1.0, options.jitter);
}

SimulatedAudioIODevice::~SimulatedAudioIODevice()
{
    close();
}

// clang-format off
juce::StringArray SimulatedAudioIODevice::getOutputChannelNames()   { return { "Output 1", "Output 2" }; }
juce::StringArray SimulatedAudioIODevice::getInputChannelNames()    { return { "Input 1", "Input 2" }; }
juce::Array<double> SimulatedAudioIODevice::getAvailableSampleRates()   { return { 44100.0, 48000.0, 88200.0, 96000.0 }; }
juce::Array<int> SimulatedAudioIODevice::getAvailableBufferSizes()      { return { 32, 64, 128, 256, 512, 1024, 2048, 4096 }; }
// clang-format on

juce::String SimulatedAudioIODevice::open (const juce::BigInteger& inputChannels,
                                           const juce::BigInteger& outputChannels, double newSampleRate,
                                           int bufferSizeSamples)
{
    // Reopening first stops any running callback and thread.
    close();

    // Only positivity and the upper size limit are checked; a rate outside getAvailableSampleRates
    // is still accepted.
    if (newSampleRate <= 0.0 || bufferSizeSamples <= 0 || bufferSizeSamples > maxBufferSize)
    {
        lastError = "unsupported sample rate or buffer size";
        return lastError;
    }

    sampleRate = newSampleRate;
    bufferSize = bufferSizeSamples;
    activeInputs = inputChannels;
    // Clears every requested bit from numChannels up. For example, bits 0..3 give a highest bit of
    // 3, a count of 2, and bits 2 and 3 cleared. With no bits set the highest bit is -1 and jmax
    // makes the count 0.
    activeInputs.setRange (numChannels, juce::jmax (0, activeInputs.getHighestBit() + 1 - numChannels), false);
    activeOutputs = outputChannels;
    activeOutputs.setRange (numChannels, juce::jmax (0, activeOutputs.getHighestBit() + 1 - numChannels), false);

    inputBlock.setSize (numChannels, bufferSize);
    outputBlock.setSize (numChannels, bufferSize);
    model.prepare (sampleRate);

    // What the callback sends comes back one block plus the converter latency later.
    returnPath.reset();
    returnPath.clear();
    // The return path is primed with bufferSize + converterLatency frames before the first read.
    // Each block then reads and writes bufferSize frames, so that lead stays constant: at 512 +
    // 40, output returns 552 samples later.
    returnPath.writeBuffer (nullptr, 0, bufferSize + options.converterLatency, 0, true);

    lastError.clear();
    opened = true;
    ++openCount;
    return {};
}

void SimulatedAudioIODevice::close()
{
    stop();
    opened = false;
}

void SimulatedAudioIODevice::start (juce::AudioIODeviceCallback* callback)
{
    if (! opened || callback == nullptr)
        return;

    // The same callback again is a no-op. A different one first stops the old one, which then
    // receives audioDeviceStopped.
    if (currentCallback.load() == callback)
        return;

    stop();
    // audioDeviceAboutToStart runs before the pointer is published, so no render can reach the
    // callback before it is prepared.
    callback->audioDeviceAboutToStart (this);
    currentCallback.store (callback);

    // A realtime thread is tried only when options.realtime is set, and high priority is used when
    // that fails. With external pacing no thread starts at all.
    if (options.pacing == Pacing::ownThread && ! (options.realtime && startRealtimeThread ({})))
        startThread (juce::Thread::Priority::high);
}

void SimulatedAudioIODevice::stop()
{
    // stopThread waits up to 5000 ms for run to leave its loop. The callback is detached only
    // afterwards, and exchange makes sure audioDeviceStopped is called once.
    if (options.pacing == Pacing::ownThread)
        stopThread (5000);

    if (auto* callback = currentCallback.exchange (nullptr))
        callback->audioDeviceStopped();
}

double SimulatedAudioIODevice::nextJitter() noexcept
{
    return options.jitter > 0.0 ? options.jitter * random.nextDouble() : 0.0;
}

// Device audio thread (or the external driver).
void SimulatedAudioIODevice::renderNextBlock() noexcept
{
    auto* callback = currentCallback.load();

    if (callback == nullptr)
        return;

    // The inputs are what the pedal returned one lead earlier.
    returnPath.readBuffer (inputBlock.getArrayOfWritePointers(), numChannels, bufferSize, 0, false);
    // Cleared so that channels the callback leaves unwritten go into the pedal as silence.
    outputBlock.clear();

    callback->audioDeviceIOCallbackWithContext (inputBlock.getArrayOfReadPointers(), numChannels,
                                                outputBlock.getArrayOfWritePointers(), numChannels, bufferSize, {});

    model.process (outputBlock);
    returnPath.writeBuffer (outputBlock.getArrayOfReadPointers(), numChannels, bufferSize, 0, false);
    blocksRendered.fetch_add (1);
}

void SimulatedAudioIODevice::run()
{
    using clock = std::chrono::steady_clock;
    // The period follows the device clock, not the nominal rate. At 512 samples, 48000 Hz and +100
    // ppm it is 512 / 48004.8 ≈ 10.6656 ms.
    const auto period = std::chrono::duration<double> ((double) bufferSize / getClockRate());
    auto start = clock::now();
    juce::int64 block = 0;

    while (! threadShouldExit())
    {
        ++block;
        // Each deadline is start + block × period, so timing errors do not accumulate. Jitter
        // delays only this deadline and does not shift later ones.
        const auto due = start + std::chrono::duration_cast<clock::duration> (period * ((double) block + nextJitter()));

        // Sleep in slices so that stop() never waits long.
        while (clock::now() < due && ! threadShouldExit())
            std::this_thread::sleep_until (juce::jmin (due, clock::now() + std::chrono::milliseconds (20)));

        // More than eight periods late counts as a stall.
        if (clock::now() - due > period * 8.0)
        {
            // Far behind (the machine stalled): count afresh rather than race to catch up.
            start = clock::now();
            block = 0;
        }

        // Checked again so that no block is rendered after stop has asked the thread to exit.
        if (! threadShouldExit())
            renderNextBlock();
    }
}
