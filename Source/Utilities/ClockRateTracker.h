#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

/** Estimates the rate of one side's audio clock against a common time base from the times of
    its callbacks and the samples each one moves.

    Callbacks come late by a varying amount but never early, so what shows a clock's rate is the
    lower envelope of their times, not their mean. For each segment of about segmentSeconds the
    tracker takes the earliest callback against its present line (time against sample count) and
    fits the line to these points by least squares, which is a second-order loop (phase and
    period) that handles the points' uneven spacing. Its memory grows with the points at first
    (a wide loop: it locks within the first seconds), up to lockedSegments; from then on older
    points fade with that time constant (a narrow loop that follows a slow change of the clock
    and no longer the jitter). When the earliest callbacks leave the narrow loop's line by far
    more than they scatter, or off to the same side, several segments in a row (the clock's rate
    stepped), the memory
    starts again from the latest point: the loop is wide again until it has relocked.

    A pause in the callbacks (more than pauseBlocks blocks without one) breaks the count of
    samples against time: the line starts again from the next callback, and the estimate of
    before stands until the new line has one.

    One audio thread calls callback(); any thread reads the atomics and may ask for a reset,
    which the next callback carries out.
*/
class ClockRateTracker
{
public:
    static constexpr double segmentSeconds = 0.25;
    static constexpr int lockedSegments = 80;   ///< the narrowed loop's memory: 20 s
    static constexpr double strayFactor = 8.0;  ///< a point this many times the scatter off the line strays
    static constexpr int straysToWiden = 3;
    static constexpr double driftFactor = 2.5;  ///< points this far off to the same side, driftsToWiden in a row, drift
    static constexpr int driftsToWiden = 8;
    static constexpr double pauseBlocks = 3.0;

    ClockRateTracker() noexcept = default;

    /** Forgets everything: the nominal rate (samples per second) and the time base's ticks per
        second. Only while callback() does not run. */
    void reset (double sampleRate, long long ticksPerSecond) noexcept;

    /** Any thread: the next callback forgets everything and starts with this nominal rate and
        time base (a new device, sample rate or clock). The estimate reads NaN from now on. */
    void requestReset (double sampleRate, long long ticksPerSecond) noexcept;

    /** Audio thread: a callback at the given time that moves numSamples samples. */
    void callback (long long ticks, int numSamples) noexcept;

    /** Any thread: the clock's rate against its nominal rate, less 1 (+1e-6: 1 ppm fast). NaN
        until two segments have been seen. */
    double getRateOffset() const noexcept   { return rateOffset.load(); }

    /** Any thread: whether the loop has narrowed to its locked memory. */
    bool isNarrowed() const noexcept        { return narrowed.load(); }

    /** Any thread: segments seen since the reset. */
    int getSegments() const noexcept        { return segments.load(); }

private:
    void resetState (double sampleRate, long long ticksPerSecond) noexcept;
    void endSegment() noexcept;
    void restartLine (long long ticks) noexcept;
    double lineAt (long long sample) const noexcept   { return intercept + slope * (double) (sample - reference); }

    double nominalTicksPerSample = 0.0;     // 0: never reset, nothing to count against
    int segmentLength = 1;                  // samples

    bool started = false;
    long long origin = 0;                   // ticks of the first callback
    long long samples = 0;                  // samples since the first callback
    long long segmentStart = 0;
    double earliest = 0.0;                  // the segment's earliest callback: its time less the nominal line
    long long earliestAt = 0;               // and the sample it starts with

    // The weighted sums of the fit, with x in samples from the reference and y the time less
    // the nominal line, in ticks; the line: y = intercept + slope * (x - reference).
    long long reference = 0;
    double s0 = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    double intercept = 0.0, slope = 0.0;
    int fitted = 0;
    double scatter = 0.0;                   // mean distance of the points from the narrowed line, ticks
    int strays = 0;                         // points in a row far off the line
    int drifts = 0;                         // points in a row off to the same side
    double lastMiss = 0.0;
    long long lastTicks = 0;
    int lastBlock = 0;

    std::atomic<bool> resetRequested { false };
    std::atomic<double> requestedRate { 48000.0 };
    std::atomic<long long> requestedTicksPerSecond { 1 };

    std::atomic<double> rateOffset { std::numeric_limits<double>::quiet_NaN() };
    std::atomic<bool> narrowed { false };
    std::atomic<int> segments { 0 };
};
