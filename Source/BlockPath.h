#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include "Realtime/AudioValue.h"
#include "Parameters/AudioValueTreeState.h"
#include "Realtime/CircularAudioBuffer.h"

class UsbDevice;

/** The host's side of the audio bridge: the dry delay line at the reported latency, the DAC
    gains, the wet/dry crossfade and the mute around latency changes, the plan of the host block
    the pedal's stream is set up for, and the hand-over of the pedal to the audio thread.

    Rendering offline (an export or a bounce: the host says so on every block), the pedal's
    stream paces the host (its blocks wait for the pedal). Before the pedal streams, a block
    waits outside the block (so that the message thread, which takes the pedal and may wait for
    a block to leave, is never waited for by one) until it does: up to startWaitSeconds at the
    start of a render, resumeWaitSeconds when the pedal went away after it streamed. A block the
    pedal cannot give goes out dry, at the same latency, and is counted: the message thread
    reports the render's dry seconds once it is over. A block whose pedal path is silent anyway
    (bypassed, or the footswitch off) does not ask the pedal at all.

    Threads: process() runs on the host's audio thread; everything else on the message thread.
*/
class BlockPath
{
public:
    using Parameter = AudioValueTreeState::Parameter;

    /** Rendering offline: the longest the blocks wait for a pedal to stream, at the start of a
        render and after it stopped streaming in one. */
    static constexpr double startWaitSeconds = 10.0;
    static constexpr double resumeWaitSeconds = 2.0;

    /** The largest host block processed in one piece (longer blocks are split). */
    static constexpr int maxBlockSize = 8192;
    /** The longest dry delay: a block plus the delay must fit the dry delay line. */
    static constexpr int maxDryDelay = CircularAudioBuffer::defaultSize - 1 - maxBlockSize;

    BlockPath (Parameter& bypass, Parameter& dacLeft, Parameter& dacRight);

    //==============================================================================
    // Message thread.

    /** Resets the delay line and the ramps for the host's announced block; the plan starts at it. */
    void prepare (double sampleRate, int samplesPerBlock, bool withPedal);
    void release();
    // clang-format off
    bool isPrepared() const noexcept             { return prepared; }
    double getSampleRate() const noexcept        { return sampleRate; }
    // clang-format on

    /** The host block the latency and the pedal's stream are planned for: the prepared size until
        the host's real blocks are known. Many hosts prepare with their largest block (8192 in some)
        and then send much shorter ones; planning for the prepared size would report a latency
        several times too long, or more than the dry delay can hold. */
    int getPlannedBlockSize() const noexcept { return plannedBlock.load(); }

    /** Plans for the blocks the host really sends: at once for a longer one, after half a second
        of them for shorter ones. Returns true when the plan changed. */
    bool updatePlannedBlock();

    /** The latency the dry path is delayed by (reached through a fade). */
    // clang-format off
    void setLatency (int samples) noexcept       { latencySamples.store (samples); }
    int getLatency() const noexcept              { return latencySamples.load(); }
    // clang-format on

    /** Publishes the pedal the audio thread uses, then waits until no block still uses the old
        one. The audio thread never waits. */
    void setPedal (UsbDevice* newPedal);

    /** True on the host's audio thread while it is inside a block (the message thread may be
        waiting for it: see setPedal). Any thread. */
    bool isCallingFromInsideABlock() const noexcept;

    /** Whether the instance means to stream through a pedal (one in use in audio mode, or one a
        restored state names): a render waits for it to stream. */
    void setPedalExpected (bool expected) noexcept { pedalExpected.store (expected); }

    /** The longest waits of a render (startWaitSeconds and resumeWaitSeconds by default; tests
        shorten them). Only while no block runs. */
    void setWaitLimits (double startSeconds, double resumeSeconds) noexcept
    {
        startWait = startSeconds;
        resumeWait = resumeSeconds;
    }

    /** The dry seconds of the render that ended since the last call (a render ends with the
        host's first real-time block, or when the host releases the plug-in); -1: none ended. */
    double takeFinishedRenderDrySeconds() noexcept;
    /** The dry samples of the render going on (0 outside one). */
    juce::int64 getRenderDrySamples() const noexcept { return renderDrySamples.load(); }

    //==============================================================================
    // Host audio thread: no lock, no allocation; a wait (bounded) only while rendering offline.
    void process (juce::AudioBuffer<float>& buffer, bool bypassed, bool nonRealtime = false) noexcept;

private:
    void processPiece (juce::AudioBuffer<float>& buffer, bool bypassed, bool nonRealtime, UsbDevice* pedal) noexcept;
    void waitForPedalToStream() noexcept;
    void endRender() noexcept;

    Parameter& bypassParameter;
    Parameter& dacLeftParameter;
    Parameter& dacRightParameter;

    // Message thread.
    bool prepared = false;
    double sampleRate = 44100.0;
    int blockSize = 512;

    // Hand-overs between the message thread and the audio thread.
    std::atomic<UsbDevice*> audioDevice { nullptr };
    std::atomic<bool> audioThreadInside { false };
    std::atomic<juce::Thread::ThreadID> audioThreadId { nullptr };   // the thread inside, while it is
    std::atomic<int> plannedBlock { 512 };
    std::atomic<int> largestBlock { 0 };               // the longest block since preparing
    std::atomic<juce::int64> samplesProcessed { 0 };   // samples since preparing
    std::atomic<int> latencySamples { 0 };
    std::atomic<bool> pedalExpected { false };
    std::atomic<bool> waitingForPedal { false };   // a render's block waits for the pedal to stream
    std::atomic<juce::int64> renderDrySamples { 0 };
    std::atomic<juce::int64> finishedRenderDrySamples { -1 };

    // The render going on (audio thread only, but for rendering).
    std::atomic<bool> rendering { false };   // the host's thread, or release() while it waits
    bool streamedInRender = false;
    double waitLeft = 0.0;   // seconds the render's blocks may still wait
    double startWait = startWaitSeconds, resumeWait = resumeWaitSeconds;

    // Audio thread only (the message thread sets them up in prepare, while no block runs).
    int rampBlock = 0;   // the block the ramps count in
    int appliedLatency = 0;
    CircularAudioBuffer dryDelay { 2, CircularAudioBuffer::defaultSize };
    juce::AudioBuffer<float> dryBlock;
    AudioMute mute { 0.0f, 0.06f };
    AudioSmoothedValue wetLevel { 0.0f, 0.1f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockPath)
};
