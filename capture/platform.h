// What fifo-capture needs of the operating system beyond the process
// services: the stop request (Ctrl+C), whether standard error is a terminal,
// and binary output. Each platform has its own file.
#ifndef FIFO_CAPTURE_PLATFORM_H
#define FIFO_CAPTURE_PLATFORM_H

#include <cstdio>

// Ctrl+C (and on Linux SIGTERM) from now on only asks the capture to stop.
void InstallStopRequest();
bool StopRequested();

bool StandardErrorIsTerminal();

// Whether the program was started with a standard output; asked before the
// process services stand the null device in for a closed one.
bool StandardOutputIsOpen();

// Bytes pass to the stream unchanged: no line-end translation.
void UseBinaryMode(std::FILE *stream);

#endif
