/*
 * Holds the index arithmetic of a single-producer, single-consumer ring. Each side reserves a
 * transfer from its own index, copies its data in up to two segments, and then commits by
 * publishing its advanced index. Indices stay within 0..capacity-1.
 */
#include "Realtime/AbstractQueue.h"

AbstractQueue::AbstractQueue (int capacityToUse) noexcept : capacity (capacityToUse)
{
    // One slot always stays empty, so a capacity of 1 could hold nothing.
    jassert (capacity > 1);
}

int AbstractQueue::numReadable() const noexcept
{
    const int readable = writeIndex.load (std::memory_order_acquire) - readIndex.load (std::memory_order_acquire);
    // Example: with capacity 8, write 2 and read 6, the difference is -4, and adding 8 gives 4
    // readable samples.
    return readable < 0 ? readable + capacity : readable;
}

int AbstractQueue::numWritable() const noexcept
{
    return capacity - 1 - numReadable();
}

AbstractQueue::Reservation AbstractQueue::reserveWrite (int count, bool allOrNothing) const noexcept
{
    // The writer owns its own index, so a relaxed load is enough. Availability is checked only in
    // all-or-nothing mode; otherwise it is passed as 0 and not consulted.
    return reserve (writeIndex.load (std::memory_order_relaxed), allOrNothing ? numWritable() : 0, count, allOrNothing);
}

AbstractQueue::Reservation AbstractQueue::reserveRead (int count, bool allOrNothing) const noexcept
{
    return reserve (readIndex.load (std::memory_order_relaxed), allOrNothing ? numReadable() : 0, count, allOrNothing);
}

AbstractQueue::Reservation AbstractQueue::reserve (int index, int available, int count,
                                                   bool allOrNothing) const noexcept
{
    jassert (count >= 0 && count <= capacity);

    Reservation r;

    // A request larger than the storage could only be copied by running past its end: it is
    // refused whatever the mode.
    if (count <= 0 || count > capacity || (allOrNothing && available < count))
    {
        // A zero count gives an empty, successful reservation.
        r.failed = (count != 0);
        return r;
    }

    r.start1 = index;
    // Example: with capacity 8, index 6 and count 5, the first segment is 2 samples at 6..7 and
    // the second is 3 samples at 0..2.
    r.size1 = juce::jmin (capacity - index, count);
    r.size2 = count - r.size1;
    return r;
}

int AbstractQueue::wrap (juce::int64 index) const noexcept
{
    // Out-of-range arguments are programming errors, but an index outside the storage would let
    // the next copy run past it: wrap whatever comes in.
    const auto wrapped = index % capacity;
    // In C++ the remainder keeps the sign of the dividend, so -3 % 8 is -3, and adding the
    // capacity gives 5.
    return (int) (wrapped < 0 ? wrapped + capacity : wrapped);
}

int AbstractQueue::advance (int index, int count) const noexcept
{
    jassert (count >= 0 && count < capacity);
    const int next = index + count;

    if (next < capacity)
        return next;

    // Normal steps avoid the modulo. Example: with capacity 8, index 6 plus 5 is 11, which gives
    // 3.
    return next < 2 * capacity ? next - capacity : wrap (next);
}

void AbstractQueue::commitWrite (int count) noexcept
{
    // The release half orders the copied samples before the new index, which the other side reads
    // with acquire.
    writeIndex.exchange (advance (writeIndex.load (std::memory_order_relaxed), count), std::memory_order_acq_rel);
}

void AbstractQueue::commitRead (int count) noexcept
{
    readIndex.exchange (advance (readIndex.load (std::memory_order_relaxed), count), std::memory_order_acq_rel);
}

int AbstractQueue::offsetIndex (int index, int offset) const noexcept
{
    jassert (offset > -capacity && offset < capacity);
    // Adding in 64 bits keeps a large index plus an offset from overflowing.
    return wrap ((juce::int64) index + offset);
}

void AbstractQueue::setReadIndex (int newIndex) noexcept
{
    jassert (newIndex >= 0 && newIndex < capacity);
    readIndex.exchange (wrap (newIndex), std::memory_order_acq_rel);
}

void AbstractQueue::setWriteIndex (int newIndex) noexcept
{
    jassert (newIndex >= 0 && newIndex < capacity);
    writeIndex.exchange (wrap (newIndex), std::memory_order_acq_rel);
}

void AbstractQueue::resetIndices() noexcept
{
    readIndex.store (0);
    writeIndex.store (0);
}
