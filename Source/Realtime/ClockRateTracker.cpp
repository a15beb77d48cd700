#include "Realtime/ClockRateTracker.h"

ClockRateTracker::ClockRateTracker() : hull ((size_t) maxHullPoints)
{
}

void ClockRateTracker::reset (double sampleRate, long long ticksPerSecond) noexcept
{
    resetRequested.store (false);
    resetState (sampleRate, ticksPerSecond);
}

void ClockRateTracker::resetState (double sampleRate, long long ticksPerSecond) noexcept
{
    nominalTicksPerSample = (double) ticksPerSecond / sampleRate;
    segmentLength = std::max (1, (int) std::lround (segmentSeconds * sampleRate));
    memoryLength = std::max (1LL, (long long) std::llround (lockedSeconds * sampleRate));
    started = false;
    origin = samples = memoryStart = segmentStart = 0;
    earliest = { 0, 0.0 };
    segmentEmpty = true;
    forgetHull();
    fitted = false;
    reference = 0;
    intercept = slope = 0.0;
    scatter = 0.0;
    scatterKnown = false;
    strays = drifts = earlies = 0;
    lastTicks = 0;
    lastBlock = 0;
    rateOffset.store (std::numeric_limits<double>::quiet_NaN());
    rateUncertainty.store (std::numeric_limits<double>::infinity());
    narrowed.store (false);
    segments.store (0);
    breaks.store (0);
}

void ClockRateTracker::requestReset (double sampleRate, long long ticksPerSecond) noexcept
{
    requestedRate.store (sampleRate);
    requestedTicksPerSecond.store (ticksPerSecond);
    rateOffset.store (std::numeric_limits<double>::quiet_NaN());
    rateUncertainty.store (std::numeric_limits<double>::infinity());
    narrowed.store (false);
    resetRequested.store (true);
}

void ClockRateTracker::forgetHull() noexcept
{
    hullStart = hullSize = 0;
}

// Audio thread.
void ClockRateTracker::restartLine (long long ticks) noexcept
{
    // The estimate published stands; the slope is kept as the new line's start until the hull
    // has one of its own.
    if (started)
        breaks.fetch_add (1);

    started = true;
    origin = ticks;
    samples = memoryStart = segmentStart = reference = 0;
    segmentEmpty = true;
    intercept = 0.0;
    forgetHull();
    fitted = false;
    strays = drifts = earlies = 0;
    narrowed.store (false);
}

// Audio thread.
void ClockRateTracker::callback (long long ticks, int numSamples) noexcept
{
    if (resetRequested.exchange (false))
        resetState (requestedRate.load(), requestedTicksPerSecond.load());

    if (numSamples <= 0 || nominalTicksPerSample <= 0.0)
        return;   // not reset yet: no rate to count against

    if (newLineRequested.exchange (false))
        started = false;

    if (! started || (double) (ticks - lastTicks) > pauseBlocks * (double) lastBlock * nominalTicksPerSample)
        restartLine (ticks);

    // A callback far earlier than the line allows: the clock jumped (it resynchronised), and
    // its count against time starts again like after a pause.
    if (fitted
        && (double) (ticks - origin) - (double) samples * nominalTicksPerSample - lineAt (samples)
               < -jumpBlocks * (double) numSamples * nominalTicksPerSample)
        restartLine (ticks);

    // The first callback of a line (the clock just started, or resumed) and one that comes hard
    // on the heels of the one before (catching up after a stall) were not woken by the clock:
    // they are not late by the wake-up as the others are, and would pull the lower envelope
    // below the clock's line. Their samples count; their times do not.
    const bool notWoken = samples == 0
                       || (double) (ticks - lastTicks) < catchUpBlocks * (double) lastBlock * nominalTicksPerSample;

    lastTicks = ticks;
    lastBlock = numSamples;

    if (! notWoken)
    {
        const Point point { samples, (double) (ticks - origin) - (double) samples * nominalTicksPerSample };

        if (segmentEmpty || point.y - lineAt (point.x) < earliest.y - lineAt (earliest.x))
            earliest = point;

        segmentEmpty = false;
        addToHull (point);
    }

    samples += numSamples;

    if (samples - segmentStart >= segmentLength)
        endSegment();
}

// Audio thread.
void ClockRateTracker::addToHull (Point p) noexcept
{
    // A corner on or above the line from the one before it to the new point is no longer on the
    // lower hull.
    while (hullSize >= 2)
    {
        const auto& a = corner (hullSize - 2);
        const auto& b = corner (hullSize - 1);
        const double cross = (double) (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (double) (p.x - a.x);

        if (cross > 0.0)
            break;

        --hullSize;
    }

    if (hullSize == maxHullPoints)
    {
        hullStart = (hullStart + 1) % maxHullPoints;
        --hullSize;
    }

    hull[(size_t) ((hullStart + hullSize) % maxHullPoints)] = p;
    ++hullSize;

    // The memory slides once full: the oldest corner goes once the next one is out of it too,
    // so that an edge always reaches back to the memory's start.
    const long long memoryFrom = p.x - memoryLength;

    while (hullSize > 2 && corner (1).x <= memoryFrom)
    {
        hullStart = (hullStart + 1) % maxHullPoints;
        --hullSize;
    }
}

// Audio thread.
double ClockRateTracker::hullAt (long long x) const noexcept
{
    int low = 0, high = hullSize - 1;   // corner (low).x <= x < corner (high).x, or the ends

    while (high - low > 1)
    {
        const int mid = (low + high) / 2;

        if (corner (mid).x <= x)
            low = mid;
        else
            high = mid;
    }

    const auto& a = corner (low);
    const auto& b = corner (high);
    return a.y + (b.y - a.y) * (double) (x - a.x) / (double) (b.x - a.x);
}

// Audio thread.
void ClockRateTracker::fitLine() noexcept
{
    if (hullSize < 2 || samples - memoryStart < 2 * (long long) segmentLength)
        return;   // too short a memory to tell a rate: the estimate of before stands

    // The hull runs closest to the clock's line where the callbacks are many on both sides of
    // it, and an edge of it can be short: the chord of the hull across the memory's middle third
    // is what tells the slope, from a long base.
    const long long first = std::max (corner (0).x, std::max (memoryStart, corner (hullSize - 1).x - memoryLength));
    const long long last = corner (hullSize - 1).x;
    const long long from = first + (last - first) / 3;
    const long long to = last - (last - first) / 3;

    if (to <= from)
        return;

    const double yFrom = hullAt (from);
    slope = (hullAt (to) - yFrom) / (double) (to - from);
    intercept = yFrom;
    reference = from;
    fitted = true;
    rateOffset.store (nominalTicksPerSample / (nominalTicksPerSample + slope) - 1.0);
    const double floor = 0.01 * nominalTicksPerSample;   // as endSegment's
    rateUncertainty.store (scatterKnown ? 2.0 * (scatter + floor) / ((double) (to - from) * nominalTicksPerSample)
                                        : std::numeric_limits<double>::infinity());
}

// Audio thread.
void ClockRateTracker::endSegment() noexcept
{
    // Once the memory spans some seconds, the segments' earliest callbacks tell whether the
    // clock still runs along the line. A steady clock's lie on it or a little above (by the
    // scatter). A clock that slowed down leaves them above it by far more, segment after
    // segment; one that sped up brings them below it, which a steady clock never does (the hull
    // bends toward them, so these misses stay small). Either way the memory starts again from the
    // latest callback (the estimate stands until the new memory has one).
    const bool checked = fitted && ! segmentEmpty && samples - memoryStart >= 8 * (long long) segmentLength;

    if (checked)
    {
        const double miss = earliest.y - lineAt (earliest.x);
        const double floor = 0.01 * nominalTicksPerSample;

        strays = miss > strayFactor * scatter + floor ? strays + 1 : 0;
        drifts = miss > driftFactor * scatter + floor ? drifts + 1 : 0;
        earlies = miss < -(earlyFactor * scatter + floor) ? earlies + 1 : std::max (0, earlies - 1);

        if (strays >= straysToWiden || drifts >= driftsToWiden || earlies >= earliesToWiden)
        {
            const Point latest = corner (hullSize - 1);
            forgetHull();
            addToHull (latest);
            memoryStart = latest.x;
            strays = drifts = earlies = 0;
            narrowed.store (false);
            breaks.fetch_add (1);
        }
        else if (strays == 0)
        {
            scatter += 0.1 * (std::abs (miss) - scatter);
        }
    }

    // Before the memory is long enough to check, the scatter is how far each segment's earliest
    // callback lies from the line the segments before it gave.
    if (! checked && fitted && ! segmentEmpty)
    {
        scatter = std::max (scatter, std::abs (earliest.y - lineAt (earliest.x)));
        scatterKnown = true;
    }

    fitLine();

    narrowed.store (samples - memoryStart >= memoryLength);
    segments.fetch_add (1);
    segmentStart = samples;
    segmentEmpty = true;
}
