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

// Most of a healthy stream is blocks without a break: such a block is
// passed over eight byte pairs at a time.
const size_t kQuickBlock = 64;

uint64_t Load(const uint8_t *bytes)
{
    uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Each byte of word plus one, wrapping at 256 with no carry into the next:
// compared with the same word loaded one byte on, it tells whether every
// byte is one more than the one before, in either byte order.
uint64_t EachByteOnePlus(uint64_t word)
{
    return ((word & 0x7F7F7F7F7F7F7F7Full) + 0x0101010101010101ull) ^
           (word & 0x8080808080808080ull);
}

// True when bytes[0] is the expected value and each of the next 64 bytes
// is one more than the one before; it reads bytes[0] to bytes[64].
bool WholeBlock(const uint8_t *bytes, uint8_t expected)
{
    uint64_t differs = bytes[0] ^ expected;
    for (size_t word = 0; word < kQuickBlock; word += 8) {
        differs |= Load(bytes + word + 1) ^ EachByteOnePlus(Load(bytes + word));
    }
    return differs == 0;
}

void FeedCounter8(StreamCheck *check, const uint8_t *bytes, size_t count)
{
    size_t index = 0;
    while (index < count) {
        if (check->started && count - index > kQuickBlock &&
            WholeBlock(bytes + index, static_cast<uint8_t>(check->expected))) {
            check->expected = static_cast<uint8_t>(bytes[index + kQuickBlock - 1] + 1);
            index += kQuickBlock;
            continue;
        }
        const size_t end = count - index < kQuickBlock ? count : index + kQuickBlock;
        for (; index < end; ++index) {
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
