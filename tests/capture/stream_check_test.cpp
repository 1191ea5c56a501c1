// The counter check of fifo-capture, fed as the capture feeds it: in reads
// of any size, with breaks anywhere, on and off the blocks it passes over
// whole.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "case_name.h"
#include "stream_check.h"

namespace {

struct CounterCase {
    const char *name;
    std::vector<size_t> changed; // offsets whose byte is replaced
    std::vector<size_t> skips;   // offsets where the counter jumps ahead by 5
    uint64_t breaks;
    uint64_t firstBreak;
};
FIFO_PRINT_ROW_AS_NAME(CounterCase)

// A running 8-bit counter from 250, so it wraps, with the case's faults.
std::vector<uint8_t> StreamOf(const CounterCase &row)
{
    std::vector<uint8_t> bytes(1000);
    uint8_t value = 250;
    for (size_t offset = 0; offset < bytes.size(); ++offset) {
        for (const size_t skip : row.skips) {
            value = static_cast<uint8_t>(value + (skip == offset ? 5 : 0));
        }
        bytes[offset] = value++;
    }
    for (const size_t offset : row.changed) {
        bytes[offset] = static_cast<uint8_t>(bytes[offset] ^ 0x40);
    }
    return bytes;
}

class Counter8Test : public ::testing::TestWithParam<CounterCase> {};

TEST_P(Counter8Test, BreaksAreCountedAtTheirOffsetsWhateverTheReadSizes)
{
    const std::vector<uint8_t> bytes = StreamOf(GetParam());
    for (const size_t piece :
         {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{100}, size_t{1000}}) {
        StreamCheck check;
        check.mode = CounterCheck::Counter8;
        for (size_t offset = 0; offset < bytes.size(); offset += piece) {
            FeedStreamCheck(&check, bytes.data() + offset, std::min(piece, bytes.size() - offset));
        }
        EXPECT_EQ(check.breaks, GetParam().breaks) << "reads of " << piece;
        if (GetParam().breaks > 0) {
            EXPECT_EQ(check.firstBreakOffset, GetParam().firstBreak) << "reads of " << piece;
        }
        EXPECT_EQ(check.offset, bytes.size());
    }
}

// A replaced byte breaks the count twice (it, and the byte after it); a
// jump breaks it once.
INSTANTIATE_TEST_SUITE_P(
    Streams, Counter8Test,
    ::testing::Values(CounterCase{"WholeAcrossTheWrap", {}, {}, 0, 0},
                      CounterCase{"ReplacedFirstByte", {0}, {}, 1, 1},
                      CounterCase{"ReplacedLastByte", {999}, {}, 1, 999},
                      CounterCase{"ReplacedOnABlockEdge", {64}, {}, 2, 64},
                      CounterCase{"ReplacedJustBeforeABlockEdge", {63}, {}, 2, 63},
                      CounterCase{"JumpOnABlockEdge", {}, {128}, 1, 128},
                      CounterCase{"JumpsInOneBlock", {}, {130, 131, 190}, 3, 130},
                      CounterCase{"ReplacedAndJumps", {5}, {64, 700}, 4, 5}),
    CaseName());

} // namespace
