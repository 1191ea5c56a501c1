#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform.h"

namespace {

volatile std::sig_atomic_t gStopRequested = 0;
volatile std::sig_atomic_t gInOutput = 0;

// A stop that finds the output blocked, or arrives just before it blocks,
// is followed by an alarm each second, which interrupts the blocking call.
void RequestStop(int)
{
    gStopRequested = 1;
    if (gInOutput != 0) {
        alarm(1);
    }
}

void OnAlarm(int)
{
    if (gStopRequested != 0 && gInOutput != 0) {
        alarm(1);
    }
}

} // namespace

void InstallStopRequest()
{
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    // Calls in progress go on rather than fail with EINTR: the driver's
    // requests are not cut short. The output's calls are, by the alarm.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction alarmAction {};
    alarmAction.sa_handler = OnAlarm;
    sigemptyset(&alarmAction.sa_mask);
    sigaction(SIGALRM, &alarmAction, nullptr);
}

bool StopRequested() { return gStopRequested != 0; }

void EnterOutput()
{
    gInOutput = 1;
    if (gStopRequested != 0) {
        alarm(1);
    }
}

void LeaveOutput()
{
    gInOutput = 0;
    // Only a stop arms the alarm, and one that comes from here on arms none.
    if (gStopRequested != 0) {
        alarm(0);
    }
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool StandardOutputIsOpen() { return fcntl(STDOUT_FILENO, F_GETFD) != -1; }

void UseBinaryMode(std::FILE *) {}

bool EmptyIfRegularFile(std::FILE *stream)
{
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return false;
    }
    return !S_ISREG(status.st_mode) || ftruncate(fileno(stream), 0) == 0;
}

long WriteRuns(std::FILE *stream, const FIFO_RUN *runs, uint32_t count, uint32_t skip)
{
    iovec pieces[IOV_MAX];
    const uint32_t used = std::min<uint32_t>(count, IOV_MAX);
    for (uint32_t index = 0; index < used; ++index) {
        const uint32_t from = index == 0 ? skip : 0;
        pieces[index].iov_base = const_cast<uint8_t *>(runs[index].bytes + from);
        pieces[index].iov_len = runs[index].count - from;
    }
    return static_cast<long>(writev(fileno(stream), pieces, static_cast<int>(used)));
}
