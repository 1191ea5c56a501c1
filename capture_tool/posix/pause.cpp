#include <ctime>

#include "platform.h"

// A signal ends the sleep early, so a stop is seen at once.
void PauseMilliseconds(uint32_t milliseconds)
{
    struct timespec wait {};
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    wait.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    nanosleep(&wait, nullptr);
}
