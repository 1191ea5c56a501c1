// What a fully successful set-up run looks like from outside: its standard
// output, and the driver calls the simulated driver traces for it.
#ifndef FIFO_TESTS_FULL_RUN_H
#define FIFO_TESTS_FULL_RUN_H

#include "device_serial.h"
#include <string>
#include <vector>

namespace full_run {

inline const char *const kOutput =
    "FT_Open OK \r\nRST_OK\r\n0x00 written to device\r\nLatency is set\r\nSize is set\r\n"
    "SetResetPipeRetryCount is set\r\nFLOW Control is set\r\nTimeouts is set\r\n";

inline const char *const kOpenFailedOutput = "FT_Open failed \r\n";

inline const std::vector<std::string> kTracedCalls = {
    "FT_OpenEx serial=\"" DEVICE_SERIAL "\" flags=0x1 -> 0 handle=0x1000",
    "FT_SetBitMode h=0x1000 mask=0xff mode=0x00 -> 0",
    "FT_SetBitMode h=0x1000 mask=0xff mode=0x40 -> 0",
    "FT_SetLatencyTimer h=0x1000 latency=2 -> 0",
    "FT_SetUSBParameters h=0x1000 in=65536 out=65536 -> 0",
    "FT_SetResetPipeRetryCount h=0x1000 count=50 -> 0",
    "FT_SetFlowControl h=0x1000 flow=0x0100 xon=0x00 xoff=0x00 -> 0",
    "FT_SetTimeouts h=0x1000 read=0 write=0 -> 0",
    "FT_Purge h=0x1000 mask=0x1 -> 0",
    "FT_SetBitMode h=0x1000 mask=0x00 mode=0x00 -> 0",
    "FT_Close h=0x1000 -> 0",
};

} // namespace full_run

#endif
