#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** One channel's state of the resampling read: the five most recent input samples and the
    fractional read position, with 4th-degree Lagrange interpolation in single precision.

    The position (and the ratio added to it) is kept in double precision so that a ratio that
    differs from 1.0 by about 1e-4 accumulates without drift.
*/
class AudioInterpolator final
{
public:
    using Ramp = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>;

    static constexpr int historySize = 5;

    AudioInterpolator() noexcept;

    /** Position 1.0 and a silent history. */
    void reset() noexcept;

    /** Real-time: produces numOutput samples into dest, taking input from the ring channel
        storage from index start on. size1 samples are available there before the storage wraps
        back to index 0 at wrap = start + size1. The ratio of each output sample comes from ramp,
        a private copy of the caller's ramp. Returns the number of input samples consumed. */
    int process (const float* storage, int start, int size1, float* dest, int numOutput, Ramp ramp) noexcept;

    /** Real-time: the read loop of process(), for any interpolator: each output sample first
        pushes the input samples the position has passed (silence once the ring's are used up),
        then interpolates at the position's fraction and advances it by the ramp's next ratio.
        Returns the number of input samples consumed. */
    template <typename Push, typename Interpolate>
    static int read (double& position, const float* storage, int start, int size1, float* dest, int numOutput,
                     Ramp& ramp, Push&& push, Interpolate&& interpolate) noexcept
    {
        const float* src = storage + start;
        const int wrap = start + size1;
        int left = size1;
        int moved = 0;
        bool exhausted = size1 <= 0;
        double pos = position;

        for (int i = 0; i < numOutput; ++i)
        {
            while (pos >= 1.0)
            {
                if (exhausted)
                {
                    push (0.0f);
                }
                else
                {
                    push (*src++);
                    ++moved;

                    if (--left == 0)
                    {
                        if (wrap != 0)
                        {
                            src -= wrap;
                            left += wrap;
                        }
                        else
                        {
                            exhausted = true;
                        }
                    }
                }

                pos -= 1.0;
            }

            dest[i] = interpolate (pos);
            pos += ramp.getNextValue();
        }

        position = pos;
        return moved;
    }

    /** The Lagrange polynomial through history (oldest at node 0, newest at node 4), at pos + 2. */
    float interpolate (float pos) const noexcept;

    double getPosition() const noexcept { return position; }
    /** Moves the position on by a fraction of a sample (0 <= amount < 1): the next read takes
        the samples it then passes. */
    void advance (double amount) noexcept { position += amount; }

private:
    void push (float sample) noexcept;

    float history[historySize] {};   // newest first
    double position = 1.0;

    JUCE_LEAK_DETECTOR (AudioInterpolator)
};
