// What fifo-capture needs of the operating system beyond the process
// services: the stop request (Ctrl+C), whether standard error is a terminal,
// binary output and gathered writes. Each platform has its own file.
#ifndef FIFO_CAPTURE_PLATFORM_H
#define FIFO_CAPTURE_PLATFORM_H

#include <cstdio>

#include "ftd2xx_api.h"

// Ctrl+C (and on Linux SIGTERM) from now on only asks the capture to stop.
void InstallStopRequest();
bool StopRequested();

// Between these, opening or writing the output may block, on a pipe whose
// reader stopped or a named pipe nobody opened: a stop request then makes
// the blocking call fail within about a second.
void EnterOutput();
void LeaveOutput();

bool StandardErrorIsTerminal();

// Waits about this long, or less when a stop is requested; in a file of
// its own, so a test can wait on virtual time instead.
void PauseMilliseconds(uint32_t milliseconds);

// Whether the program was started with a standard output; asked before the
// process services stand the null device in for a closed one.
bool StandardOutputIsOpen();

// Bytes pass to the stream unchanged: no line-end translation.
void UseBinaryMode(std::FILE *stream);

// Empties the output when it is a regular file; anything else (a pipe, a
// device) is left as it is. False when a file could not be emptied.
bool EmptyIfRegularFile(std::FILE *stream);

// Writes the runs to the unbuffered stream, from byte skip of the first
// on, as far as one system call takes them (at most IOV_MAX runs where the
// system gathers them). Returns the bytes written, or -1 with errno set.
long WriteRuns(std::FILE *stream, const FIFO_RUN *runs, uint32_t count, uint32_t skip);

#endif
