/*
 * Bytes enter at start_ + count_ and leave at start_, both wrapping at capacity_, while lent bytes
 * sit just behind start_ and use up room until given back.
 */
#include "byte_ring.h"

#include <cstring>
#include <new>

namespace fifo_libftdi {

bool ByteRing::Allocate(uint32_t capacity)
{
    bytes_.reset(new (std::nothrow) uint8_t[capacity]);
    capacity_ = bytes_ ? capacity : 0;
    lent_ = 0;
    Clear();
    return bytes_ != nullptr;
}

uint32_t ByteRing::Put(const uint8_t *bytes, uint32_t count)
{
    const uint32_t put = count < Room() ? count : Room();
    // Also keeps an unallocated ring, whose capacity_ is 0, from the modulo below.
    if (put == 0) {
        return 0;
    }
    // With capacity 8, start_ 5 and count_ 2, three bytes go one to index 7 and two to index 0.
    const uint32_t end = (start_ + count_) % capacity_;
    const uint32_t first = put < capacity_ - end ? put : capacity_ - end;
    std::memcpy(bytes_.get() + end, bytes, first);
    std::memcpy(bytes_.get(), bytes + first, put - first);
    count_ += put;
    return put;
}

uint32_t ByteRing::Take(uint8_t *bytes, uint32_t count)
{
    const uint32_t taken = count < count_ ? count : count_;
    if (taken == 0) {
        return 0;
    }
    const uint32_t first = taken < capacity_ - start_ ? taken : capacity_ - start_;
    std::memcpy(bytes, bytes_.get() + start_, first);
    std::memcpy(bytes + first, bytes_.get(), taken - first);
    start_ = (start_ + taken) % capacity_;
    count_ -= taken;
    return taken;
}

const uint8_t *ByteRing::Front(uint32_t *contiguous) const
{
    *contiguous = count_ < capacity_ - start_ ? count_ : capacity_ - start_;
    return bytes_.get() + start_;
}

// Needs count no larger than count_, or the unsigned subtraction wraps.
void ByteRing::Lend(uint32_t count)
{
    start_ = (start_ + count) % capacity_;
    count_ -= count;
    lent_ += count;
}

void ByteRing::Clear()
{
    count_ = 0;
    // Rewinding start_ during a loan would let Put overwrite the lent bytes.
    if (lent_ == 0) {
        start_ = 0;
    }
}

} // namespace fifo_libftdi
