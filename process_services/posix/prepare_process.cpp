#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "fifo_setup/process_services.h"

namespace {

// A standard descriptor the process was started without would be taken by
// the next file the driver or its libraries open, and the reports would land
// in that file. The null device holds its number instead.
void HoldClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            const int held = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (held != -1 && held != fd) {
                close(held);
            }
        }
    }
}

} // namespace

void PrepareProcess()
{
    HoldClosedStandardDescriptors();
    (void)ReadMillisecondClock();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // With standard output closed or its reader gone, a write must fail
    // quietly rather than end the run before the device is released.
    std::signal(SIGPIPE, SIG_IGN);
}
