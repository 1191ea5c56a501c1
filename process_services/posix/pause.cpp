#include <cerrno>
#include <time.h>

#include "fifo_setup/process_services.h"

void PauseSeconds(uint32_t seconds)
{
    // An absolute deadline keeps the pause whole when a stop/continue or a
    // handled signal interrupts the sleep.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(seconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
