// Makes the driver calls whose trace file the trace test reads: three
// identical writes that each take bytes, a hundred reads that return
// nothing, then status polls for the given seconds while the scenario's
// bytes arrive part-way, and the close, unless asked to exit with the
// device still open.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device_serial.h"
#include "ftd2xx_api.h"

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    char serial[] = DEVICE_SERIAL;
    FT_HANDLE handle = nullptr;
    if (FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK) {
        std::fprintf(stderr, "sim_trace_probe: no simulated device (set FIFO_SIM_SCENARIO)\n");
        return 1;
    }
    char block[8] = {};
    uint32_t count = 0;
    for (int write = 0; write < 3; ++write) {
        FT_Write(handle, block, sizeof block, &count);
    }
    for (int read = 0; read < 100; ++read) {
        FT_Read(handle, block, sizeof block, &count);
    }
    unsigned long polls = 0;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    while (std::chrono::steady_clock::now() < end) {
        uint32_t rx = 0, tx = 0, events = 0;
        FT_GetStatus(handle, &rx, &tx, &events);
        ++polls;
    }
    if (argc <= 2 || std::strcmp(argv[2], "leave-open") != 0) {
        FT_Close(handle);
    }
    std::printf("polls=%lu\n", polls);
    return 0;
}
