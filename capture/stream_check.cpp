#include "stream_check.h"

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

} // namespace

void FeedStreamCheck(StreamCheck *check, const uint8_t *bytes, size_t count)
{
    switch (check->mode) {
    case CounterCheck::None:
        break;
    case CounterCheck::Counter8:
        for (size_t index = 0; index < count; ++index) {
            Expect(check, bytes[index], check->offset + index, 0xFFu);
        }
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
