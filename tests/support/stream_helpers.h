// What the emulated-chip tests measure a stream and a wait with.
#ifndef FIFO_TESTS_STREAM_HELPERS_H
#define FIFO_TESTS_STREAM_HELPERS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace stream_helpers {

using Clock = std::chrono::steady_clock;

inline long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The offset of the first byte that does not follow its predecessor as a
// running 8-bit counter starting at first, or the size when all do.
inline size_t FirstCounterBreak(const std::vector<uint8_t> &bytes, uint8_t first)
{
    uint8_t expected = first;
    for (size_t offset = 0; offset < bytes.size(); ++offset) {
        if (bytes[offset] != expected) {
            return offset;
        }
        expected = static_cast<uint8_t>(bytes[offset] + 1);
    }
    return bytes.size();
}

// The same, counting on from whatever the first byte is.
inline size_t CounterRun(const std::vector<uint8_t> &bytes)
{
    return bytes.empty() ? 0 : FirstCounterBreak(bytes, bytes[0]);
}

} // namespace stream_helpers

#endif
