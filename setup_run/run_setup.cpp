/*
 * Sets the device up in one pass; a failed purge still returns 0.
 */
#include "run_setup.h"

#include "fifo_setup/device.h"

int RunSetup(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    if (OpenDevice() != 1) {
        return 1;
    }
    ConfigureDevice();
    (void)PurgeReceive();
    ReleaseDevice();
    return 0;
}
