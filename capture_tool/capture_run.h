// The capture: the device link set up as the set-up run does it, then blocks
// borrowed from the driver (read with ReadWithTimeout where it cannot lend)
// into the output until a stop condition, then the release and a summary on
// standard error. Returns the exit status.
#ifndef FIFO_CAPTURE_CAPTURE_RUN_H
#define FIFO_CAPTURE_CAPTURE_RUN_H

#include "options.h"

enum CaptureStatus {
    kCaptureDone = 0,
    kCaptureNotOpened = 1,
    kCaptureMismatch = 2,
    kCaptureDriverFailed = 3,
    kCaptureOutputFailed = 4,
    kCaptureNoData = 5, // not one byte came, however the capture ended
    kCaptureUsage = 64,
};

int RunCapture(const CaptureOptions &options);

#endif
