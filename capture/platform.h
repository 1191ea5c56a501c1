// What fifo-capture needs of the operating system beyond the process
// services: the stop request (Ctrl+C), whether standard error is a terminal,
// and binary output. Each platform has its own file.
#ifndef FIFO_CAPTURE_PLATFORM_H
#define FIFO_CAPTURE_PLATFORM_H

#include <cstdio>

// Ctrl+C (and on Linux SIGTERM) from now on only asks the capture to stop.
void InstallStopRequest();
bool StopRequested();

// Between these, opening or writing the output may block, on a pipe whose
// reader stopped or a named pipe nobody opened: a stop request then makes
// the blocking call fail within about a second.
void EnterOutput();
void LeaveOutput();

bool StandardErrorIsTerminal();

// Whether the program was started with a standard output; asked before the
// process services stand the null device in for a closed one.
bool StandardOutputIsOpen();

// Bytes pass to the stream unchanged: no line-end translation.
void UseBinaryMode(std::FILE *stream);

// Empties the output when it is a regular file; anything else (a pipe, a
// device) is left as it is. False when a file could not be emptied.
bool EmptyIfRegularFile(std::FILE *stream);

#endif
