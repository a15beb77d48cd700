/*
 * Steps a discrete-event simulation in integer nanosecond ticks. run() repeatedly picks the
 * earliest of four deadlines (restart timer, fill-control timer, device block, host block), moves
 * now to it and fires that one event. The host and device clocks each keep an unjittered grid in
 * seconds and derive their next tick from the grid plus a random lateness, so jitter never builds
 * up into drift. checkDevice() runs before every step and reschedules when the stream's device,
 * its playing state or its block size changed. pause(), called by the stream from inside a host
 * block, runs only device blocks up to the pause's end, and prepare() sizes the host buffer and
 * sets the host clock's origin before run() uses them.
 */
#include "VirtualTimeDriver.h"

VirtualTimeDriver::VirtualTimeDriver (AudioIODeviceSource& streamToDrive, const Options& optionsToUse)
    : stream (streamToDrive),
      options (optionsToUse),
      random (optionsToUse.seed)
{
    // Installs this driver as the stream's clock; the destructor removes it again, so the stream
    // keeps no pointer to a destroyed driver.
    stream.setClock (this);
    // Each timer first fires one full interval after time zero, not at zero.
    nextFast = secondsToTicks (AudioIODeviceSource::restartIntervalMs / 1000.0);
    nextSlow = secondsToTicks (AudioIODeviceSource::fillControlIntervalMs / 1000.0);
}

VirtualTimeDriver::~VirtualTimeDriver()
{
    stream.setClock (nullptr);
}

void VirtualTimeDriver::prepare (double newSampleRate, int newHostBlockSize)
{
    sampleRate = newSampleRate;
    hostBlockSize = newHostBlockSize;
    hostBlock.setSize (2, hostBlockSize);
    // The host clock restarts from the current virtual time, with its first block due at once.
    hostGrid = getTime();
    nextHost = now;

    // With hostProcess set, its owner prepares the stream instead.
    if (hostProcess == nullptr)
        stream.prepareToPlay (hostBlockSize, sampleRate);
}

void VirtualTimeDriver::scheduleDevice (SimulatedAudioIODevice* device)
{
    // A device that was (re)opened or (re)started begins its own clock from now.
    scheduledDevice = device;

    if (device == nullptr || ! device->isPlaying())
    {
        // A nextDevice of -1 means no device event: run() and pause() then skip the device
        // entirely.
        scheduledBlockSize = 0;
        nextDevice = -1;
        return;
    }

    scheduledBlockSize = device->getCurrentBufferSizeSamples();
    scheduledRate = device->getClockRate();
    deviceGrid = getTime();
    nextDevice = now;
}

SimulatedAudioIODevice* VirtualTimeDriver::checkDevice()
{
    auto* device = dynamic_cast<SimulatedAudioIODevice*> (stream.getAudioIODevice());
    jassert (device == nullptr || device->getOptions().pacing == SimulatedAudioIODevice::Pacing::external);

    // Comparing the playing state with nextDevice >= 0 catches a start or stop that happened
    // without scheduleDevice being called.
    const bool deviceChanged = device != scheduledDevice
                            || (device != nullptr
                                && (device->isPlaying() != (nextDevice >= 0)
                                    || device->getCurrentBufferSizeSamples() != scheduledBlockSize));
    if (deviceChanged)
        scheduleDevice (device);
    else if (device != nullptr && device->getClockRate() != scheduledRate)
        scheduledRate =
            device->getClockRate();   // a clock that changes its rate keeps its phase: from the next block on

    return device;
}

void VirtualTimeDriver::runDevice (SimulatedAudioIODevice* device)
{
    device->renderNextBlock();
    ++deviceBlocks;
    // The grid moves by the nominal period, for example 256 samples at a clock rate of 48048 Hz,
    // which is about 5.328 ms.
    deviceGrid += (double) scheduledBlockSize / scheduledRate;
    const double late = device->nextJitter() * (double) scheduledBlockSize / scheduledRate;
    // Taking at least now + 1 guarantees that time strictly advances, even when rounding lands on
    // the current tick.
    nextDevice = juce::jmax (now + 1, secondsToTicks (deviceGrid + late));
}

// Inside a host block that waits for the pedal: only the device runs meanwhile.
void VirtualTimeDriver::pause (juce::int64 ticks) noexcept
{
    // A pause lasts at least one tick, so a zero or negative request still moves time forward.
    const auto end = now + juce::jmax ((juce::int64) 1, ticks);

    for (;;)
    {
        auto* device = checkDevice();

        if (nextDevice < 0 || nextDevice > end)
            break;

        now = nextDevice;
        runDevice (device);
    }

    // Time lands exactly on the pause's end even when no device block ran.
    now = end;
}

void VirtualTimeDriver::stallHost (double seconds)
{
    // Both the grid and the pending tick move, so the delay carries over into every later block.
    hostGrid += seconds;
    nextHost += secondsToTicks (seconds);
}

void VirtualTimeDriver::run (double seconds)
{
    const auto end = now + secondsToTicks (seconds);

    for (;;)
    {
        auto* device = checkDevice();

        // The earliest event goes first; at equal times timers, then the device, then the host.
        auto next = juce::jmin (nextFast, nextSlow, nextHost);
        if (nextDevice >= 0)
            next = juce::jmin (next, nextDevice);

        if (next > end)
            break;

        now = next;

        // Only one event fires per pass; any others due at the same tick fire on the following
        // passes, because next still equals now. With runTimers off, the timer deadlines still
        // advance so they cannot hold the loop at one tick.
        if (options.runTimers && now == nextSlow)
        {
            stream.timerCallback (AudioIODeviceSource::fillControlTimerId);
            if (afterTimer)
                afterTimer (AudioIODeviceSource::fillControlTimerId);
            nextSlow += secondsToTicks (AudioIODeviceSource::fillControlIntervalMs / 1000.0);
        }
        else if (now == nextSlow)
        {
            nextSlow += secondsToTicks (AudioIODeviceSource::fillControlIntervalMs / 1000.0);
        }
        else if (now == nextFast)
        {
            if (options.runTimers)
            {
                stream.timerCallback (AudioIODeviceSource::restartTimerId);
                if (afterTimer)
                    afterTimer (AudioIODeviceSource::restartTimerId);
            }
            nextFast += secondsToTicks (AudioIODeviceSource::restartIntervalMs / 1000.0);
        }
        else if (now == nextDevice)
        {
            runDevice (device);
        }
        else
        {
            // A host that is not calling still uses up its slot: the sample count and the grid
            // advance, so the blocks after it stay on time.
            if (hostCalling)
            {
                const auto first = hostSamples;
                if (beforeHostBlock)
                    beforeHostBlock (hostBlock, first);
                if (hostProcess != nullptr)
                {
                    hostProcess (hostBlock);
                }
                else
                {
                    stream.setHostNonRealtime (nonRealtime);
                    stream.getNextAudioBlock (juce::AudioSourceChannelInfo (&hostBlock, 0, hostBlockSize));
                }
                if (afterHostBlock)
                    afterHostBlock (hostBlock, first);
                ++hostBlocks;
            }

            // Offline at hostSpeed 4, a block of 512 samples at 48 kHz takes about 2.67 ms instead
            // of 10.67 ms. The speed is floored at 0.001.
            hostSamples += hostBlockSize;

            // Offline the host goes at its own speed from where its block ended (a block that
            // waited for the pedal ended later than it began).
            if (nonRealtime)
                hostGrid = juce::jmax (hostGrid, getTime())
                         + (double) hostBlockSize / (sampleRate * juce::jmax (1.0e-3, hostSpeed));
            else
                hostGrid += (double) hostBlockSize / sampleRate;
            // For example, a hostJitter of 0.5 with 512 samples at 48 kHz makes a block up to
            // about 5.33 ms late.
            const double late = options.hostJitter > 0.0
                                  ? options.hostJitter * random.nextDouble() * (double) hostBlockSize / sampleRate
                                  : 0.0;
            nextHost = juce::jmax (now + 1, secondsToTicks (hostGrid + late));
        }
    }

    // Events due after end stay pending for the next run().
    now = end;
}
