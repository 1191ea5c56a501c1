/*
 * Defines the connection state that the device module's procedures share.
 */
#include "fifo_setup/device.h"

FT_HANDLE deviceHandle = nullptr;
FT_STATUS lastStatus = FT_OK;
