#include "tally.h"

namespace fifo_emulator {

uint64_t Digest(const uint8_t *bytes, size_t count, uint64_t digest)
{
    for (size_t index = 0; index < count; ++index) {
        digest = (digest ^ bytes[index]) * 0x100000001b3ull;
    }
    return digest;
}

} // namespace fifo_emulator
