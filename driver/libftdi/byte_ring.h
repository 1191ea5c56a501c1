// A fixed ring of bytes: the transmit queue of a channel, and where the
// receive queue keeps what outgrows its transfers.
#ifndef FIFO_LIBFTDI_BYTE_RING_H
#define FIFO_LIBFTDI_BYTE_RING_H

#include <cstdint>
#include <memory>

namespace fifo_libftdi {

class ByteRing {
public:
    // False when the memory could not be had; a ring holds nothing before.
    bool Allocate(uint32_t capacity);

    bool Allocated() const { return bytes_ != nullptr; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t Count() const { return count_; }
    uint32_t Room() const { return capacity_ - count_ - lent_; }
    // Each moves as many of count bytes as fit or are there, and says how many.
    uint32_t Put(const uint8_t *bytes, uint32_t count);
    uint32_t Take(uint8_t *bytes, uint32_t count);
    // The first byte held, and how many follow it before the ring wraps.
    const uint8_t *Front(uint32_t *contiguous) const;
    // Takes count bytes as Take does, but leaves them where they are, kept
    // from Put until GiveBack.
    void Lend(uint32_t count);
    void GiveBack() { lent_ = 0; }
    // Drops what is held; what is lent stays lent.
    void Clear();

private:
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t capacity_ = 0;
    uint32_t start_ = 0;
    uint32_t count_ = 0;
    uint32_t lent_ = 0; // the bytes before start_
};

} // namespace fifo_libftdi

#endif
