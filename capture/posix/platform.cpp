/*
 * Turns SIGINT and SIGTERM into a flag that the capture polls, and answers its questions about the
 * standard streams.
 */
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

namespace {

// A type the handler may write at any moment; volatile makes each poll read it anew.
volatile std::sig_atomic_t gStopRequested = 0;

void RequestStop(int) { gStopRequested = 1; }

} // namespace

void InstallStopRequest()
{
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    // Writes in progress go on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return gStopRequested != 0; }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// Reading the descriptor's flags fails when it is closed.
bool StandardOutputIsOpen() { return fcntl(STDOUT_FILENO, F_GETFD) != -1; }

void UseBinaryMode(std::FILE *) {}
