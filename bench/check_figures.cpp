#include "check_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "figure.h"
#include "stream_check.h"

namespace {

struct CheckRun {
    double gigabytesPerSecond;
    uint64_t breaks;
};

// A counter of bufferBytes fed in the capture's default reads of 64 KiB
// until 1 GiB has passed; the buffer's length is a multiple of 256, so the
// count runs on unbroken from its end to its start.
CheckRun CheckOnce(const std::vector<uint8_t> &counter)
{
    const size_t kRead = 65536;
    const uint64_t kTotal = uint64_t{1} << 30;
    StreamCheck check;
    check.mode = CounterCheck::Counter8;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t fed = 0; fed < kTotal;) {
        for (size_t offset = 0; offset < counter.size() && fed < kTotal; offset += kRead) {
            const size_t length = std::min(kRead, counter.size() - offset);
            FeedStreamCheck(&check, counter.data() + offset, length);
            fed += length;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {static_cast<double>(check.offset) / seconds / 1e9, check.breaks};
}

// The median of five runs and their spread; not measured when a run found
// a break in the unbroken counter.
Spread MedianRate(size_t bufferBytes)
{
    std::vector<uint8_t> counter(bufferBytes);
    for (size_t index = 0; index < counter.size(); ++index) {
        counter[index] = static_cast<uint8_t>(index + 17);
    }
    std::vector<double> rates;
    for (int run = 0; run < 5; ++run) {
        const CheckRun checked = CheckOnce(counter);
        if (checked.breaks != 0) {
            std::printf("    the check found %llu breaks in an unbroken counter\n",
                        static_cast<unsigned long long>(checked.breaks));
            return {};
        }
        rates.push_back(checked.gigabytesPerSecond);
    }
    return SpreadOf(rates);
}

} // namespace

void CheckFigures()
{
    // One read's block, in the cache as the capture's freshly read block is.
    Figure("check.counter8_gb_s", "counter8 check over 64 KiB reads (median of 5)",
           MedianRate(65536), "GB/s", Goal::AtLeast(8));
    // The same from a buffer far beyond the caches: the memory's own speed.
    const Spread memory = MedianRate(size_t{256} << 20);
    std::printf("    from 256 MiB beyond the caches: %.2f GB/s (%.2f to %.2f)\n", memory.median,
                memory.least, memory.most);
}
