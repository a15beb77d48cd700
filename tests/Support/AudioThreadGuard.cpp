/*
 * Counts allocations and lock acquisitions only on threads marked by a live guard, into
 * process-wide atomic totals.
 */
#include "AudioThreadGuard.h"

namespace
{
    // A depth rather than a flag, so nested guards keep the thread marked until the outermost one
    // is destroyed.
    thread_local int markDepth = 0;
    std::atomic<juce::int64> allocations { 0 };
    std::atomic<juce::int64> locks { 0 };
}

std::atomic<bool> AudioThreadGuard::hooksInstalled { false };

// clang-format off
AudioThreadGuard::AudioThreadGuard() noexcept    { ++markDepth; }
AudioThreadGuard::~AudioThreadGuard() noexcept   { --markDepth; }
// clang-format on

bool AudioThreadGuard::isMarked() noexcept
{
    return markDepth > 0;
}

void AudioThreadGuard::noteAllocation() noexcept
{
    if (markDepth > 0)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

void AudioThreadGuard::noteLock() noexcept
{
    if (markDepth > 0)
        locks.fetch_add (1, std::memory_order_relaxed);
}

// clang-format off
juce::int64 AudioThreadGuard::getAllocationCount() noexcept   { return allocations.load(); }
juce::int64 AudioThreadGuard::getLockCount() noexcept         { return locks.load(); }
// clang-format on

void AudioThreadGuard::resetCounts() noexcept
{
    allocations.store (0);
    locks.store (0);
}
