// The process services the device module stands on: standard output, the
// one-second pause and the millisecond clock. Each platform provides them in
// its own folder; tests link their own versions to drive time without
// sleeping and to capture output.
#ifndef FIFO_SETUP_PROCESS_SERVICES_H
#define FIFO_SETUP_PROCESS_SERVICES_H

#include <stdint.h>

// C linkage, so a C program links the module as a C++ one does.
#ifdef __cplusplus
extern "C" {
#endif

// Readies the process before the set-up run: unbuffered standard output, a
// failed write that cannot end the process, and the reading the millisecond
// clock counts from.
void PrepareProcess(void);

// Writes one zero-terminated text to standard output as it stands. The result
// is deliberately not reported: a failed write changes nothing.
void ReportMessage(const char *text);

// Waits the given number of whole seconds.
void PauseSeconds(uint32_t seconds);

// Milliseconds since the process's start reading, on a monotonic source,
// truncated to 32 bits; differences stay right across the 2^32 wrap.
uint32_t ReadMillisecondClock(void);

#ifdef __cplusplus
}
#endif

#endif
