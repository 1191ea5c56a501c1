#include <time.h>

#include "fifo_setup/process_services.h"

namespace {

uint64_t MonotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

} // namespace

uint32_t ReadMillisecondClock()
{
    // The first reading is the start; PrepareProcess takes it at start-up,
    // and a program that links the module without it starts on first use.
    static const uint64_t start = MonotonicMilliseconds();
    return static_cast<uint32_t>(MonotonicMilliseconds() - start);
}
