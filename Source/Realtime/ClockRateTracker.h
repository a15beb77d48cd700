#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

/** Estimates the rate of one side's audio clock against a common time base from the times of
    its callbacks and the samples each one moves.

    Callbacks come late by a varying amount but never early, so what shows a clock's rate is the
    lower envelope of their times (time against sample count), not their mean. The tracker keeps
    the lower convex hull of every callback in its memory and takes as the clock's line the
    hull's chord across the middle third of that memory. The hull runs within a small fraction
    of the jitter of the clock's true line after a few hundred callbacks (the jitter over their
    number), where a least-squares fit of the same points would still scatter by the jitter over
    their square root.

    The memory grows with the callbacks at first (a wide loop: it locks within the first
    seconds), up to lockedSeconds; from then on it slides (a narrow loop that follows a slow
    change of the clock). Once a segment (segmentSeconds), the earliest callback of the segment
    is compared with the line: when these points rise above it by far more than they scatter,
    or fall below it, several segments in a row (the clock's rate stepped), the memory starts
    again from the latest callback: the loop is wide again until it has relocked.

    The first callback of a line and one that comes within catchUpBlocks of a block after the
    one before (catching up after a stall) move their samples, but their times do not count:
    they were not woken by the clock, and are less late than the callbacks that were.

    A pause in the callbacks (more than pauseBlocks blocks without one), a callback far earlier
    than the line allows (jumpBlocks: the clock jumped), or the clock's owner saying that it
    starts again, breaks the count of samples against time: the line starts again from the next
    callback, and the estimate of before stands until the new line has one.

    One audio thread calls callback(), which neither locks nor allocates; any thread reads the
    atomics and may ask for a reset, which the next callback carries out.
*/
class ClockRateTracker final
{
public:
    static constexpr double segmentSeconds = 0.25;
    static constexpr double lockedSeconds = 20.0;   ///< the narrowed loop's memory
    static constexpr int maxHullPoints = 4096;      ///< beyond, the oldest corner goes
    static constexpr double strayFactor = 8.0;      ///< a point this many times the scatter above the line strays
    static constexpr int straysToWiden = 3;         ///< in a row
    static constexpr double driftFactor = 2.5;      ///< points this far above the line, driftsToWiden in a row, drift
    static constexpr int driftsToWiden = 8;
    static constexpr double earlyFactor = 0.5;   ///< a point this far below the line is early
    static constexpr int earliesToWiden = 4;     ///< more early points than others by this many
    static constexpr double pauseBlocks = 3.0;
    static constexpr double jumpBlocks = 0.25;     ///< a callback this much earlier than the line breaks it
    static constexpr double catchUpBlocks = 0.5;   ///< a callback this soon after the one before catches up

    ClockRateTracker();

    /** Forgets everything: the nominal rate (samples per second) and the time base's ticks per
        second. Only while callback() does not run. */
    void reset (double sampleRate, long long ticksPerSecond) noexcept;

    /** Any thread: the next callback forgets everything and starts with this nominal rate and
        time base (a new device, sample rate or clock). The estimate reads NaN from now on. */
    void requestReset (double sampleRate, long long ticksPerSecond) noexcept;

    /** Any thread: the clock is about to start again (its callbacks keep neither their phase nor
        their count): the next callback starts a new line, as after a pause. */
    void requestNewLine() noexcept { newLineRequested.store (true); }

    /** Audio thread: a callback at the given time that moves numSamples samples. */
    void callback (long long ticks, int numSamples) noexcept;

    /** Any thread: the clock's rate against its nominal rate, less 1 (+1e-6: 1 ppm fast). NaN
        until two segments have been seen. */
    double getRateOffset() const noexcept { return rateOffset.load(); }

    /** Any thread: how far the estimate may be off, as a rate (the scatter of the segments'
        earliest callbacks over the base the line is read from). Infinite until it is known. */
    double getRateUncertainty() const noexcept { return rateUncertainty.load(); }
    /** Any thread: whether the loop has narrowed to its locked memory. */
    bool isNarrowed() const noexcept { return narrowed.load(); }

    /** Any thread: how often since the reset the line broke (a pause, a jump or a start) or the
        memory started again (the clock's rate stepped). */
    int getBreaks() const noexcept { return breaks.load(); }

    /** Any thread: segments seen since the reset. */
    int getSegments() const noexcept { return segments.load(); }

private:
    /** A callback: x, the samples before it since the line started; y, its time less the
        nominal line, in ticks. */
    struct Point
    {
        long long x;
        double y;
    };

    void resetState (double sampleRate, long long ticksPerSecond) noexcept;
    void restartLine (long long ticks) noexcept;
    void forgetHull() noexcept;
    void addToHull (Point p) noexcept;
    void endSegment() noexcept;
    void fitLine() noexcept;
    double hullAt (long long x) const noexcept;
    // clang-format off
    const Point& corner (int i) const noexcept   { return hull[(size_t) ((hullStart + i) % maxHullPoints)]; }
    double lineAt (long long x) const noexcept   { return intercept + slope * (double) (x - reference); }
    // clang-format on

    double nominalTicksPerSample = 0.0;   // 0: never reset, nothing to count against
    int segmentLength = 1;                // samples
    long long memoryLength = 1;           // samples

    bool started = false;
    long long origin = 0;        // ticks of the first callback
    long long samples = 0;       // samples since the first callback
    long long memoryStart = 0;   // the first callback the hull has seen
    long long segmentStart = 0;
    Point earliest { 0, 0.0 };   // the segment's earliest callback against the line
    bool segmentEmpty = true;    // no callback of the segment has been taken yet

    std::vector<Point> hull;   // a ring of maxHullPoints: the lower hull's corners, oldest first
    int hullStart = 0, hullSize = 0;

    bool fitted = false;   // whether the line below is the hull's
    long long reference = 0;
    double intercept = 0.0, slope = 0.0;   // y = intercept + slope * (x - reference)
    double scatter = 0.0;                  // mean distance of the segments' earliest callbacks from the line, ticks
    bool scatterKnown = false;             // whether a segment has been held against a line before it
    int strays = 0;                        // points in a row far off the line
    int drifts = 0;                        // points in a row well above the line
    int earlies = 0;                       // early points less the others since the last of none
    long long lastTicks = 0;
    int lastBlock = 0;

    std::atomic<bool> resetRequested { false }, newLineRequested { false };
    std::atomic<double> requestedRate { 48000.0 };
    std::atomic<long long> requestedTicksPerSecond { 1 };

    std::atomic<double> rateOffset { std::numeric_limits<double>::quiet_NaN() };
    std::atomic<double> rateUncertainty { std::numeric_limits<double>::infinity() };
    std::atomic<bool> narrowed { false };
    std::atomic<int> segments { 0 };
    std::atomic<int> breaks { 0 };
};
