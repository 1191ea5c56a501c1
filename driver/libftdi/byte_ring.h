// A fixed ring of bytes: the receive and the transmit queue of a link.
#ifndef FIFO_LIBFTDI_BYTE_RING_H
#define FIFO_LIBFTDI_BYTE_RING_H

#include <cstdint>
#include <memory>

namespace fifo_libftdi {

class ByteRing {
public:
    // False when the memory could not be had; a ring holds nothing before.
    bool Allocate(uint32_t capacity);

    uint32_t Capacity() const { return capacity_; }
    uint32_t Count() const { return count_; }
    uint32_t Room() const { return capacity_ - count_; }
    // Each moves as many of count bytes as fit or are there, and says how many.
    uint32_t Put(const uint8_t *bytes, uint32_t count);
    uint32_t Take(uint8_t *bytes, uint32_t count);
    void Clear();

private:
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t capacity_ = 0;
    uint32_t start_ = 0;
    uint32_t count_ = 0;
};

} // namespace fifo_libftdi

#endif
