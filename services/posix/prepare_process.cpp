#include <csignal>
#include <cstdio>

#include "fifo_setup/process_services.h"

void PrepareProcess()
{
    (void)ReadMillisecondClock();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // With standard output closed or its reader gone, a write must fail
    // quietly rather than end the run before the device is released.
    std::signal(SIGPIPE, SIG_IGN);
}
