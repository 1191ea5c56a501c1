#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform.h"

namespace {

volatile LONG gStopRequested = 0;
volatile LONG gInOutput = 0;
HANDLE gMainThread = nullptr;

BOOL WINAPI RequestStop(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    InterlockedExchange(&gStopRequested, 1);
    // The handler runs on a thread of its own: an output call that blocks,
    // or is about to, is cancelled until the capture has left the output.
    for (int round = 0; round < 100 && InterlockedCompareExchange(&gInOutput, 0, 0) != 0; ++round) {
        CancelSynchronousIo(gMainThread);
        Sleep(100);
    }
    return TRUE;
}

} // namespace

void InstallStopRequest()
{
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gMainThread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    SetConsoleCtrlHandler(RequestStop, TRUE);
}

bool StopRequested() { return InterlockedCompareExchange(&gStopRequested, 0, 0) != 0; }

void EnterOutput() { InterlockedExchange(&gInOutput, 1); }

void LeaveOutput() { InterlockedExchange(&gInOutput, 0); }

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool StandardOutputIsOpen()
{
    // A handle can be there without being one a program can write to (Wine
    // hands a closed descriptor over as one that names a disk file yet
    // refuses writes): a write of nothing asks what it is, and moves nothing.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    return WriteFile(output, "", 0, &written, nullptr) != FALSE;
}

void UseBinaryMode(std::FILE *stream) { _setmode(_fileno(stream), _O_BINARY); }

bool EmptyIfRegularFile(std::FILE *stream)
{
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return GetFileType(file) != FILE_TYPE_DISK || _chsize_s(_fileno(stream), 0) == 0;
}

// No gathered write: the first run alone, as one write.
long WriteRuns(std::FILE *stream, const FIFO_RUN *runs, uint32_t count, uint32_t skip)
{
    if (count == 0) {
        return 0;
    }
    const size_t left = runs[0].count - skip;
    const size_t written = std::fwrite(runs[0].bytes + skip, 1, left, stream);
    if (written == 0 && left != 0) {
        return -1;
    }
    return static_cast<long>(written);
}
