/* The capture example in C: opens the device, sends one block and reads it
 * back (the simulated driver loops it back), printing what happened. */
#include <stdio.h>
#include <string.h>

#include "fifo_setup/device.h"
#include "fifo_setup/process_services.h"

int main(void)
{
    PrepareProcess();
    if (OpenDevice() != 1) {
        return 1;
    }
    const char block[] = "capture";
    uint32_t written = 0;
    WriteWhenIdle(block, sizeof block, &written);
    char back[sizeof block] = {0};
    uint32_t read = 0;
    ReadWithTimeout(back, sizeof back, &read);
    printf("written=%u read=%u match=%d\n", (unsigned)written, (unsigned)read,
           read == sizeof block && memcmp(block, back, sizeof block) == 0);
    ReleaseDevice();
    return 0;
}
