// Writes two blocks with WriteWhenIdle to a chip whose far side may not
// drain, timing each, the way a user checks that the write never waits.
#include <chrono>
#include <cstdio>
#include <vector>

#include "fifo_setup/device.h"
#include "fifo_setup/process_services.h"

namespace {

void WriteTimed(const char *name, const std::vector<unsigned char> &block)
{
    uint32_t written = 0xDEADBEEF;
    const auto start = std::chrono::steady_clock::now();
    WriteWhenIdle(block.data(), static_cast<uint32_t>(block.size()), &written);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%s status=%d written=%s%u ms=%lld\n", name, static_cast<int>(lastStatus),
                written == 0xDEADBEEF ? "untouched:" : "", written,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

} // namespace

int main()
{
    PrepareProcess();
    if (OpenDevice() != 1) {
        return 1;
    }
    ConfigureDevice();
    const std::vector<unsigned char> block(4096, 0xA5);
    WriteTimed("first", block);
    WriteTimed("second", block);
    ReleaseDevice();
    return 0;
}
