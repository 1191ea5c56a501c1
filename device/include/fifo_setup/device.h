// The device module: the one connection to the FIFO device, its set-up steps
// and two queue-guarded block transfers. Plain procedures over two
// process-wide variables, called from one thread.
#ifndef FIFO_SETUP_DEVICE_H
#define FIFO_SETUP_DEVICE_H

#include <stdint.h>

#include "ftd2xx_api.h"

// C linkage, so a C program links the module as a C++ one does.
#ifdef __cplusplus
extern "C" {
#endif

// The open device; written only by a successful OpenDevice, never cleared.
extern FT_HANDLE deviceHandle;
// Status of the most recent recorded driver call; FT_OK means success.
extern FT_STATUS lastStatus;

// Opens the device with the built-in serial number and reports the outcome.
// Returns 1 when it opened, 0 when it did not.
int OpenDevice(void);

// The same for the device with this serial, handed to the driver as it is:
// a single-channel chip's own serial, or a dual-channel chip's serial plus
// the channel's letter. Same reports, results and lastStatus as OpenDevice.
int OpenDeviceBySerial(const char *serial);

// Resets the bit mode, pauses one second, then applies synchronous FIFO mode,
// latency timer, USB transfer sizes, pipe retry count, flow control and
// timeouts, reporting each of the seven steps.
void ConfigureDevice(void);

// Empties the driver's receive queue; returns the driver's status unchanged.
FT_STATUS PurgeReceive(void);

// Returns the chip to its reset bit mode and closes the device.
void ReleaseDevice(void);

// Writes the block only when the transmit queue is empty. The outcome is in
// lastStatus; *bytesWritten is filled only when the write took place.
void WriteWhenIdle(const void *data, uint32_t bytesToWrite, uint32_t *bytesWritten);

// Waits, polling without pause, up to 1000 ms for bytesWanted bytes in the
// receive queue, then reads exactly that many. *bytesRead is filled only when
// the read took place. A wait that times out after a failed status query
// leaves that failure in lastStatus, so a device that vanished during the
// wait is not taken for a quiet one.
void ReadWithTimeout(void *buffer, uint32_t bytesWanted, uint32_t *bytesRead);

#ifdef __cplusplus
}
#endif

#endif
