#include "stream_check.h"

#include <cstring>

namespace {

void Expect(StreamCheck *check, uint32_t value, uint64_t valueOffset, uint32_t wrapMask)
{
    if (check->started && value != check->expected) {
        if (check->breaks == 0) {
            check->firstBreakOffset = valueOffset;
        }
        ++check->breaks;
    }
    check->started = true;
    check->expected = (value + 1u) & wrapMask;
}

// Most of a healthy stream is runs without a break: such a run is compared
// whole with the counter's own bytes, a memory compare at memory speed, and
// only a run that differs is walked byte by byte.
const size_t kRun = 256;

// kCounter.bytes[start + k] is start + k wrapped at 256: the bytes that a
// run of up to kRun bytes holds when it goes on from the expected value
// start.
struct CounterBytes {
    uint8_t bytes[256 + kRun];
    constexpr CounterBytes() : bytes()
    {
        for (size_t index = 0; index < sizeof bytes; ++index) {
            bytes[index] = static_cast<uint8_t>(index);
        }
    }
};
constexpr CounterBytes kCounter;

void FeedCounter8(StreamCheck *check, const uint8_t *bytes, size_t count)
{
    for (size_t index = 0; index < count;) {
        const size_t run = count - index < kRun ? count - index : kRun;
        if (check->started &&
            std::memcmp(bytes + index, kCounter.bytes + check->expected, run) == 0) {
            check->expected = static_cast<uint8_t>(check->expected + run);
            index += run;
            continue;
        }
        for (const size_t end = index + run; index < end; ++index) {
            Expect(check, bytes[index], check->offset + index, 0xFFu);
        }
    }
}

} // namespace

void FeedStreamCheck(StreamCheck *check, const uint8_t *bytes, size_t count)
{
    switch (check->mode) {
    case CounterCheck::None:
        break;
    case CounterCheck::Counter8:
        FeedCounter8(check, bytes, count);
        break;
    case CounterCheck::Counter32:
        // A word may straddle two reads: its bytes gather until it is whole.
        for (size_t index = 0; index < count; ++index) {
            check->word[check->wordFill++] = bytes[index];
            if (check->wordFill == 4) {
                const uint32_t value = static_cast<uint32_t>(check->word[0]) |
                                       static_cast<uint32_t>(check->word[1]) << 8 |
                                       static_cast<uint32_t>(check->word[2]) << 16 |
                                       static_cast<uint32_t>(check->word[3]) << 24;
                Expect(check, value, check->offset + index - 3, 0xFFFFFFFFu);
                check->wordFill = 0;
            }
        }
        break;
    }
    check->offset += count;
}

void RestartStreamCheck(StreamCheck *check)
{
    check->started = false;
    check->wordFill = 0;
}
