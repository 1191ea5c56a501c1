// The command line of fifo-capture, read into plain settings.
#ifndef FIFO_CAPTURE_OPTIONS_H
#define FIFO_CAPTURE_OPTIONS_H

#include <stddef.h>
#include <stdint.h>

#include "stream_check.h"

namespace command_line {
enum class Outcome;
struct Tool;
} // namespace command_line

struct CaptureOptions {
    uint64_t byteLimit = 0;      // 0: no limit
    uint32_t secondsLimitMs = 0; // 0: no limit
    uint32_t blockSize = 65536;
    CounterCheck check = CounterCheck::None;
    uint64_t loopbackBytes = 0; // 0: no loopback
    uint32_t idleLimitMs = 0;   // 0: wait for ever
    bool quiet = false;
    const char *serial = nullptr; // the board's; main starts from the built-in one
    bool reconnect = false;
    uint32_t reconnectWaitMs = 30000;
    const char *eventsFile = nullptr; // null: no events written
    const char *file = nullptr;       // null: count and drop; "-": standard output
    bool standardOutputOpen = true;   // as the program was started
};

// The largest block a read may ask for: what the driver providers queue.
const uint32_t kMaxBlockSize = 131072;

using ParseOutcome = command_line::Outcome;

// Reads argv into *options. On Usage, *message holds one line saying what
// is wrong, without a line end.
ParseOutcome ParseOptions(int argc, char **argv, CaptureOptions *options, char *message,
                          size_t messageSize);

// The options, their help and the exit statuses: --help and the manual page.
const command_line::Tool &CaptureTool();

#endif
