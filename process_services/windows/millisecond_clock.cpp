#include <windows.h>

#include "fifo_setup/process_services.h"

namespace {

// The performance counter, not the 15 ms system tick, so the 1000 ms wait
// ends within a millisecond of its limit.
uint64_t MonotonicMilliseconds()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
    const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
    return ticks / perSecond * 1000u + ticks % perSecond * 1000u / perSecond;
}

} // namespace

uint32_t ReadMillisecondClock()
{
    static const uint64_t start = MonotonicMilliseconds();
    return static_cast<uint32_t>(MonotonicMilliseconds() - start);
}
