// The chip's receive FIFO takes the counter source's run in from any
// value, at any place in its ring, across the ring's end and the blocks
// it is copied in, and takes in no more than it has room for.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "byte_fifo.h"

namespace {

using fifo_emulator::ByteFifo;

TEST(ByteFifoTest, CounterRunIsUnbrokenWhereverItStartsAndWraps)
{
    const struct {
        const char *what;
        size_t capacity;
        size_t before; // bytes put and taken first, moving the ring's head
        uint8_t first;
        size_t count;
        size_t put; // what fits
    } cases[] = {
        {"a few bytes", 64, 0, 7, 5, 5},
        {"past 255 to 0", 1024, 0, 250, 20, 20},
        {"across the ring's end", 1024, 1000, 3, 100, 100},
        {"more blocks than one, from 255", 20000, 0, 255, 12345, 12345},
        {"across the ring's end, several blocks", 20000, 19990, 128, 19999, 19999},
        {"more than there is room for", 4096, 0, 9, 5000, 4096},
        {"a block exactly", 8192, 0, 1, 4096, 4096},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ByteFifo fifo(c.capacity);
        std::vector<uint8_t> scratch(c.capacity);
        ASSERT_EQ(fifo.PutCounter(0, c.before), c.before);
        ASSERT_EQ(fifo.Take(scratch.data(), c.before), c.before);

        EXPECT_EQ(fifo.PutCounter(c.first, c.count), c.put);
        EXPECT_EQ(fifo.Count(), c.put);
        std::vector<uint8_t> out(c.put + 1, 0xa5);
        ASSERT_EQ(fifo.Take(out.data(), out.size()), c.put);
        size_t wrong = 0;
        for (size_t index = 0; index < c.put; ++index) {
            wrong += out[index] != static_cast<uint8_t>(c.first + index) ? 1u : 0u;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(out[c.put], 0xa5) << "wrote past what it had";
    }
}

} // namespace
