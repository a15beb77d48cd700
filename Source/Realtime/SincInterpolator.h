#pragma once

#include "Realtime/AudioInterpolator.h"

/** One channel's state of the high-quality resampling read: a polyphase windowed-sinc
    interpolator.

    The kernel is a sinc cut off at half the sample rate under a Kaiser window, halfLength taps
    each side of the output position (2 × halfLength in all). Its coefficients are tabulated for
    numPhases fractional positions and interpolated linearly between the two nearest, so any
    ratio near 1.0 is served. Cut off at exactly half the rate, the kernel is zero at every
    other whole sample: at a whole-sample position the output is the input, unchanged.

    Same interface and position rules as AudioInterpolator: the position (in double precision)
    is where the next output lies past the middle of the history, here node halfLength - 1 of
    the 2 × halfLength most recent input samples.
*/
class SincInterpolator final
{
public:
    using Ramp = AudioInterpolator::Ramp;

    static constexpr int halfLength = 24;
    static constexpr int numTaps = 2 * halfLength;
    static constexpr int numPhases = 1024;
    static_assert (numTaps % 4 == 0, "the dot product runs in fours");

    /** Samples the output lies behind the newest input sample taken, at position 0. */
    static constexpr int delay = halfLength;

    SincInterpolator() noexcept;

    /** Position 1.0 and a silent history. */
    void reset() noexcept;

    /** Real-time: as AudioInterpolator::process. */
    int process (const float* storage, int start, int size1, float* dest, int numOutput, Ramp ramp) noexcept;

    /** The output at pos (0 <= pos < 1) past the middle of the history. */
    float interpolate (double pos) const noexcept;

    double getPosition() const noexcept { return position; }
    void advance (double amount) noexcept { position += amount; }   ///< as AudioInterpolator::advance

    /** The kernel's value at x samples from its centre (the table is built from it). */
    static double kernel (double x) noexcept;

private:
    void push (float sample) noexcept;

    // The history twice over, so that the window of the newest numTaps samples is contiguous
    // wherever the write index stands: oldest first from history + next.
    float history[2 * numTaps] {};
    int next = 0;
    double position = 1.0;
    const float* table;   // (numPhases + 1) rows of numTaps coefficients, shared by all

    JUCE_LEAK_DETECTOR (SincInterpolator)
};
