// Opens the device, sends one block and reads it back (the simulated driver
// loops it back), printing what happened.
#include <cstdio>
#include <cstring>

#include "fifo_setup/device.h"
#include "fifo_setup/process_services.h"

int main()
{
    PrepareProcess();
    if (OpenDevice() != 1) {
        return 1;
    }
    const char block[] = "capture";
    uint32_t written = 0;
    WriteWhenIdle(block, sizeof block, &written);
    char back[sizeof block] = {};
    uint32_t read = 0;
    ReadWithTimeout(back, sizeof back, &read);
    std::printf("written=%u read=%u match=%d\n", written, read,
                read == sizeof block && std::memcmp(block, back, sizeof block) == 0);
    ReleaseDevice();
    return 0;
}
