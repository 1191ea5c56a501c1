/*
 * Takes the clock's start reading, then turns off buffering of standard output.
 */
#include <cstdio>

#include "fifo_setup/process_services.h"

void PrepareProcess()
{
    (void)ReadMillisecondClock();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}
