// The counter check of fifo-capture, fed as the capture feeds it: in reads
// of any size, with breaks anywhere, on and off the runs it compares whole.
#include <gtest/gtest.h>

#include <string>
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
std::vector<uint8_t> StreamOf(const CounterCase &row, size_t length = 1000)
{
    std::vector<uint8_t> bytes(length);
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

// Read sizes on and off the runs the check compares whole (256 bytes) and
// the words and vectors a compare of memory steps in.
const size_t kReadSizes[] = {1, 7, 63, 64, 100, 255, 256, 257, 1000, 4096};

StreamCheck Checked(const std::vector<uint8_t> &bytes, size_t piece)
{
    StreamCheck check;
    check.mode = CounterCheck::Counter8;
    for (size_t offset = 0; offset < bytes.size(); offset += piece) {
        FeedStreamCheck(&check, bytes.data() + offset, std::min(piece, bytes.size() - offset));
    }
    return check;
}

void ExpectBreaks(const CounterCase &row, size_t length)
{
    const std::vector<uint8_t> bytes = StreamOf(row, length);
    for (const size_t piece : kReadSizes) {
        const StreamCheck check = Checked(bytes, piece);
        EXPECT_EQ(check.breaks, row.breaks) << row.name << ", reads of " << piece;
        if (row.breaks > 0) {
            EXPECT_EQ(check.firstBreakOffset, row.firstBreak) << row.name << ", reads of " << piece;
        }
        EXPECT_EQ(check.offset, bytes.size());
    }
}

class Counter8Test : public ::testing::TestWithParam<CounterCase> {};

TEST_P(Counter8Test, BreaksAreCountedAtTheirOffsetsWhateverTheReadSizes)
{
    ExpectBreaks(GetParam(), 1000);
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

// A fault at each offset of a stream of several runs, so at every byte of a
// word, on each side of every run's edge and at every wrap (the stream
// wraps at offset 6 and every 256 bytes on).
const size_t kSweptLength = 1100;

TEST(Counter8EveryOffsetTest, AReplacedByteBreaksTheCountAtItAndAtTheByteAfterIt)
{
    for (size_t offset = 0; offset < kSweptLength; ++offset) {
        const std::string name = "replaced at " + std::to_string(offset);
        if (offset == 0) {
            ExpectBreaks({name.c_str(), {offset}, {}, 1, 1}, kSweptLength);
        } else if (offset == kSweptLength - 1) {
            ExpectBreaks({name.c_str(), {offset}, {}, 1, offset}, kSweptLength);
        } else {
            ExpectBreaks({name.c_str(), {offset}, {}, 2, offset}, kSweptLength);
        }
    }
}

TEST(Counter8EveryOffsetTest, AJumpBreaksTheCountOnceWhereItLands)
{
    for (size_t offset = 1; offset < kSweptLength; ++offset) {
        const std::string name = "jump at " + std::to_string(offset);
        ExpectBreaks({name.c_str(), {}, {offset}, 1, offset}, kSweptLength);
    }
}

// Past a break the count follows the stream: a stream stuck at one value
// breaks at every byte after the first, every run differing throughout.
TEST(Counter8EveryOffsetTest, AStuckStreamBreaksAtEveryByteAfterTheFirst)
{
    const std::vector<uint8_t> stuck(kSweptLength, 0x5A);
    for (const size_t piece : kReadSizes) {
        const StreamCheck check = Checked(stuck, piece);
        EXPECT_EQ(check.breaks, kSweptLength - 1) << "reads of " << piece;
        EXPECT_EQ(check.firstBreakOffset, 1u) << "reads of " << piece;
    }
}

} // namespace
