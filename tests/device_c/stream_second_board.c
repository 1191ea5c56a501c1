/* A user's C program on a bench of two boards: opens channel A of the
 * FT2232H board by its serial, sets it up, and streams 16 MiB from it,
 * checking that each byte continues the board's 8-bit counter. */
#include <stdio.h>

#include "fifo_setup/device.h"
#include "fifo_setup/process_services.h"

enum { kBlockBytes = 65536, kTotalBytes = 16 << 20 };

static unsigned char block[kBlockBytes];

int main(void)
{
    PrepareProcess();
    if (OpenDeviceBySerial("FT2BBBBBA") != 1) {
        return 1;
    }
    ConfigureDevice();
    if (lastStatus != FT_OK || PurgeReceive() != FT_OK) {
        ReleaseDevice();
        return 1;
    }
    uint32_t streamed = 0;
    uint32_t breaks = 0;
    unsigned expected = 0;
    while (streamed < kTotalBytes) {
        uint32_t read = 0;
        ReadWithTimeout(block, kBlockBytes, &read);
        if (lastStatus != FT_OK || read != kBlockBytes) {
            break;
        }
        for (uint32_t index = 0; index < read; ++index) {
            if (streamed + index != 0 && block[index] != expected) {
                ++breaks;
            }
            expected = (block[index] + 1u) & 0xFFu;
        }
        streamed += read;
    }
    ReleaseDevice();
    printf("streamed=%u breaks=%u\n", (unsigned)streamed, (unsigned)breaks);
    return streamed == kTotalBytes && breaks == 0 ? 0 : 1;
}
