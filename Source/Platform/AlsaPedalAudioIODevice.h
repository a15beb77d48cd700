#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include "AudioDeviceEvents.h"
#include "DeviceReservation.h"

struct _snd_pcm;   // ALSA's snd_pcm_t

/** One pedal's USB audio device, opened through ALSA's own API by its hardware id, both
    directions at one rate, one period and one buffer.

    What JUCE's ALSA device does not, this one does:
    - it asks the desktop's sound server to let go of the card first (DeviceReservation), and a
      card another program holds is reported as busy, with the holder's name where it is known;
    - it opens only at a rate the device really runs at, and reads back what it got: a rate the
      pedal does not run at is refused with a message that names the rates it does run at;
    - it starts both directions in a known phase: the output is pre-rolled with prerollPeriods
      periods of silence before both start, and right after the start the frames the output
      still holds plus the frames the input has captured are read back and brought to exactly
      the pre-roll (frames of input dropped, or silence added to the output). So the device's
      round trip is the same after every start, restart and recovered xrun;
    - its thread runs at a realtime priority where the system allows it, and says when it
      cannot (isRealtime(), and AudioDeviceEvents::notRealtime to the callback);
    - an xrun is recovered by a fresh start in the known phase and reported to the callback
      (audioDeviceError with AudioDeviceEvents::xrun), so that the stream above re-places its rings; a device
      that stops answering (unplugged) is reported with AudioDeviceEvents::gone and the thread ends;
    - each callback carries the time at which the device captured the block's last frame
      (AudioIODeviceCallbackContext::hostTimeNs, CLOCK_MONOTONIC nanoseconds), read from the
      device's own timestamps where the driver gives them, so that a clock tracker can learn
      the device's rate from device time instead of the callback's wake-up time.

    Threads: open, close, start and stop on the message thread; the callback on the device's own
    thread, which never locks or allocates.
*/
class AlsaPedalAudioIODevice final : public juce::AudioIODevice,
                                     private juce::Thread
{
public:
    static constexpr int numChannels = 2;
    static constexpr int prerollPeriods = 2;
    static constexpr int bufferPeriods = prerollPeriods + 2;
    /** How long the thread waits for the device to move before it counts it as gone. */
    static constexpr int stallTimeoutMs = 1000;

    /** How the last open or the running device failed. */
    enum class Failure
    {
        none,
        busy,
        gone,
        refused
    };

    AlsaPedalAudioIODevice (const juce::String& pedalName, const juce::String& pcmId,
                            const juce::String& deviceTypeName);
    ~AlsaPedalAudioIODevice() override;

    //==============================================================================
    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return 256; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                       int bufferSizeSamples) override;
    void close() override;
    // clang-format off
    bool isOpen() override                 { return capture != nullptr; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override              { return isThreadRunning() && callback != nullptr; }
    juce::String getLastError() override   { return lastError; }
    // clang-format on

    // clang-format off
    int getCurrentBufferSizeSamples() override   { return (int) periodFrames; }
    double getCurrentSampleRate() override       { return (double) rate; }
    int getCurrentBitDepth() override            { return bitDepth; }
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override     { return prerollPeriods * (int) periodFrames; }
    int getInputLatencyInSamples() override      { return 0; }
    int getXRunCount() const noexcept override   { return xruns.load(); }
    // clang-format on

    //==============================================================================
    /** The ALSA id it opens ("hw:CARD=TVL1A2B,DEV=0"). */
    // clang-format off
    const juce::String& getPcmId() const noexcept   { return pcmId; }
    Failure getFailure() const noexcept             { return failure.load(); }
    // clang-format on
    /** Whether the device's thread got a realtime priority (known once it has started). */
    bool isRealtime() const noexcept { return realtime.load(); }
    /** Frames the last start had to correct to reach the known phase (input frames dropped when
        positive, output frames of silence added when negative). */
    int getLastStartCorrection() const noexcept { return lastStartCorrection.load(); }
    /** Starts since open (the first, and one per recovered xrun). */
    int getStartCount() const noexcept { return starts.load(); }
    /** Whether the last callbacks carried the device's own timestamps. */
    bool hasDeviceTimestamps() const noexcept { return deviceTimestamps.load(); }

    /** Where a driver that cannot pass its own timestamps through alsa-lib (an external plug-in,
        as on the test bench) gives them: the input frame, counted from the device's last start,
        that its hardware pointer reached, and the monotonic time in nanoseconds at which it did.
        Called on the device's thread; it must not lock or allocate. Set before start(). */
    using TimestampSource = std::function<bool (juce::int64& captureFrame, uint64_t& monotonicNs)>;
    void setTimestampSource (TimestampSource source) { timestampSource = std::move (source); }

private:
    void run() override;
    bool startStreams() noexcept;
    bool transfer (_snd_pcm* pcm, char* data, long frames, bool keepData) noexcept;
    bool waitFor (_snd_pcm* pcm) noexcept;
    bool recoverFromXrun (_snd_pcm* pcm) noexcept;
    void fail (Failure reason) noexcept;
    uint64_t captureTimeOfLastFrame() noexcept;
    juce::String configure (_snd_pcm* pcm, bool isCapture, unsigned int wantedRate, long wantedPeriod);
    juce::String describeHolder() const;
    int cardIndex() const;

    juce::String pcmId;
    DeviceReservation reservation;
    _snd_pcm* capture = nullptr;
    _snd_pcm* playback = nullptr;
    bool linked = false;
    int format = 0;   // snd_pcm_format_t
    int bytesPerSample = 4;
    int bitDepth = 32;
    unsigned int rate = 0;
    unsigned long periodFrames = 0;
    juce::String lastError;

    juce::HeapBlock<char> interleavedIn, interleavedOut;
    juce::AudioBuffer<float> inputs, outputs;

    TimestampSource timestampSource;
    juce::int64 framesRead = 0;   // input frames read since the last start
    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<Failure> failure { Failure::none };
    std::atomic<bool> realtime { false };
    std::atomic<bool> deviceTimestamps { false };
    std::atomic<int> xruns { 0 };
    std::atomic<int> starts { 0 };
    std::atomic<int> lastStartCorrection { 0 };
    const juce::String xrunText { AudioDeviceEvents::xrun };
    const juce::String goneText { AudioDeviceEvents::gone };
    const juce::String notRealtimeText { AudioDeviceEvents::notRealtime };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlsaPedalAudioIODevice)
};
