#include "ClockRateTracker.h"

void ClockRateTracker::reset (double sampleRate, long long ticksPerSecond) noexcept
{
    resetRequested.store (false);
    resetState (sampleRate, ticksPerSecond);
}

void ClockRateTracker::resetState (double sampleRate, long long ticksPerSecond) noexcept
{
    nominalTicksPerSample = (double) ticksPerSecond / sampleRate;
    segmentLength = std::max (1, (int) std::lround (segmentSeconds * sampleRate));
    started = false;
    origin = samples = segmentStart = earliestAt = reference = 0;
    earliest = 0.0;
    s0 = sx = sy = sxx = sxy = 0.0;
    intercept = slope = 0.0;
    fitted = 0;
    scatter = 0.0;
    strays = drifts = 0;
    lastMiss = 0.0;
    lastTicks = 0;
    lastBlock = 0;
    rateOffset.store (std::numeric_limits<double>::quiet_NaN());
    narrowed.store (false);
    segments.store (0);
}

void ClockRateTracker::requestReset (double sampleRate, long long ticksPerSecond) noexcept
{
    requestedRate.store (sampleRate);
    requestedTicksPerSecond.store (ticksPerSecond);
    rateOffset.store (std::numeric_limits<double>::quiet_NaN());
    narrowed.store (false);
    resetRequested.store (true);
}

// Audio thread.
void ClockRateTracker::restartLine (long long ticks) noexcept
{
    // The estimate published stands; the slope is kept as the line's start.
    started = true;
    origin = ticks;
    samples = segmentStart = earliestAt = reference = 0;
    intercept = 0.0;
    s0 = sx = sy = sxx = sxy = 0.0;
    fitted = 0;
    strays = 0;
    narrowed.store (false);
}

// Audio thread.
void ClockRateTracker::callback (long long ticks, int numSamples) noexcept
{
    if (resetRequested.exchange (false))
        resetState (requestedRate.load(), requestedTicksPerSecond.load());

    if (numSamples <= 0 || nominalTicksPerSample <= 0.0)
        return;   // not reset yet: no rate to count against

    if (! started || (double) (ticks - lastTicks) > pauseBlocks * (double) lastBlock * nominalTicksPerSample)
        restartLine (ticks);

    lastTicks = ticks;
    lastBlock = numSamples;

    // The callback's time less the nominal line, and how late that is against the fitted line.
    const double y = (double) (ticks - origin) - (double) samples * nominalTicksPerSample;
    const double late = y - lineAt (samples);

    if (samples == segmentStart || late < earliest - lineAt (earliestAt))
    {
        earliest = y;
        earliestAt = samples;
    }

    samples += numSamples;

    if (samples - segmentStart >= segmentLength)
        endSegment();
}

// Audio thread.
void ClockRateTracker::endSegment() noexcept
{
    // A narrowed loop whose points stray far off its line several times in a row has lost the
    // clock: its memory starts again from this point (the slope is kept until the next).
    if (fitted >= 2)
    {
        const double miss = earliest - lineAt (earliestAt);
        const double distance = std::abs (miss);
        const double floor = 0.01 * nominalTicksPerSample;
        const bool narrow = fitted >= lockedSegments;

        // Far off, or off to the same side a good way, point after point: the narrow line no
        // longer follows the clock.
        if (narrow && distance > strayFactor * scatter + floor)
            ++strays;
        else
            strays = 0;

        if (narrow && distance > driftFactor * scatter + floor && (miss > 0.0) == (lastMiss > 0.0))
            ++drifts;
        else
            drifts = 0;

        lastMiss = miss;

        if (strays >= straysToWiden || drifts >= driftsToWiden)
        {
            s0 = sx = sy = sxx = sxy = 0.0;
            fitted = 0;
            strays = drifts = 0;
        }
        else if (strays == 0)
        {
            scatter += 0.1 * (distance - scatter);
        }
    }

    // Older points fade once the memory has reached its locked length.
    const bool locked = fitted >= lockedSegments;
    const double keep = locked ? 1.0 - 1.0 / (double) lockedSegments : 1.0;

    // Move the sums' x origin to the new point, then add it.
    const double d = (double) (earliestAt - reference);
    sxx = keep * (sxx - 2.0 * d * sx + d * d * s0);
    sxy = keep * (sxy - d * sy);
    sx = keep * (sx - d * s0);
    sy = keep * sy;
    s0 = keep * s0;
    reference = earliestAt;

    s0 += 1.0;
    sy += earliest;

    const double denominator = s0 * sxx - sx * sx;

    if (s0 > 1.5 && denominator > 0.0)
    {
        slope = (s0 * sxy - sx * sy) / denominator;
        intercept = (sy - slope * sx) / s0;
        rateOffset.store (nominalTicksPerSample / (nominalTicksPerSample + slope) - 1.0);
    }
    else
    {
        intercept = earliest;
    }

    narrowed.store (locked);
    ++fitted;
    segments.store (fitted);
    segmentStart = samples;
}
