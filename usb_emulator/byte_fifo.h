// One of the chip's FIFOs: a ring of bytes of the silicon's size.
#ifndef FIFO_EMULATOR_BYTE_FIFO_H
#define FIFO_EMULATOR_BYTE_FIFO_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fifo_emulator {

class ByteFifo {
public:
    explicit ByteFifo(size_t capacity) : bytes_(capacity) {}

    size_t Count() const { return count_; }
    size_t Capacity() const { return bytes_.size(); }
    bool Full() const { return count_ == bytes_.size(); }
    // Up to count bytes in, as many as there is room for; how many.
    size_t Put(const uint8_t *in, size_t count)
    {
        const size_t put = std::min(count, bytes_.size() - count_);
        if (put == 0) {
            return 0; // in may be null then
        }
        const size_t tail = (head_ + count_) % bytes_.size();
        const size_t first = std::min(put, bytes_.size() - tail);
        std::memcpy(bytes_.data() + tail, in, first);
        std::memcpy(bytes_.data(), in + first, put - first);
        count_ += put;
        return put;
    }
    // Up to count bytes of a running 8-bit counter in, from first, as many
    // as there is room for; how many.
    size_t PutCounter(uint8_t first, size_t count)
    {
        const size_t put = std::min(count, bytes_.size() - count_);
        const size_t tail = (head_ + count_) % bytes_.size();
        const size_t before = std::min(put, bytes_.size() - tail);
        Count(bytes_.data() + tail, before, first);
        Count(bytes_.data(), put - before, static_cast<uint8_t>(first + before));
        count_ += put;
        return put;
    }
    // Up to most bytes out, oldest first; how many.
    size_t Take(uint8_t *out, size_t most)
    {
        const size_t taken = std::min(most, count_);
        const size_t first = std::min(taken, bytes_.size() - head_);
        std::memcpy(out, bytes_.data() + head_, first);
        std::memcpy(out + first, bytes_.data(), taken - first);
        Drop(taken);
        return taken;
    }
    // The oldest count bytes gone unread; there are that many.
    void Drop(size_t count)
    {
        head_ = (head_ + count) % bytes_.size();
        count_ -= count;
    }
    void Clear()
    {
        head_ = 0;
        count_ = 0;
    }

private:
    // Copied from a table of the counter's run, a block at a time, so a
    // paced chip holds its lock for a few microseconds a transfer, not the
    // tens a byte loop takes.
    static void Count(uint8_t *out, size_t count, uint8_t first)
    {
        static const CounterRun run;
        while (count > 0) {
            const size_t block = std::min(count, CounterRun::kBlock);
            std::memcpy(out, run.bytes + first, block);
            out += block;
            count -= block;
        }
    }

    // Each byte its index's low eight bits: from any start, kBlock bytes of
    // the counter; a multiple of 256, so each block starts where the last did.
    struct CounterRun {
        static constexpr size_t kBlock = 4096;
        uint8_t bytes[kBlock + 256];
        CounterRun()
        {
            for (size_t index = 0; index < sizeof bytes; ++index) {
                bytes[index] = static_cast<uint8_t>(index);
            }
        }
    };

    std::vector<uint8_t> bytes_;
    size_t head_ = 0;
    size_t count_ = 0;
};

} // namespace fifo_emulator

#endif
