/*
 * Turns console control events into a flag that the capture polls, and answers its questions about
 * the standard streams.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform.h"

namespace {

volatile LONG gStopRequested = 0;

// Windows calls this on a thread of its own, hence the interlocked access.
BOOL WINAPI RequestStop(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        InterlockedExchange(&gStopRequested, 1);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void InstallStopRequest() { SetConsoleCtrlHandler(RequestStop, TRUE); }

// Exchanging 0 for 0 changes nothing and serves as an atomic read.
bool StopRequested() { return InterlockedCompareExchange(&gStopRequested, 0, 0) != 0; }

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool StandardOutputIsOpen()
{
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    return output != nullptr && output != INVALID_HANDLE_VALUE;
}

void UseBinaryMode(std::FILE *stream) { _setmode(_fileno(stream), _O_BINARY); }
