// One open channel of the libftdi adapter. Handles are slots of a fixed
// pool, so a handle is checked against the pool before anything is touched.
#ifndef FIFO_LIBFTDI_ADAPTER_LINK_H
#define FIFO_LIBFTDI_ADAPTER_LINK_H

#include <cstdint>
#include <ftdi.h>
#include <libusb.h>

#include "ftd2xx_api.h"

namespace fifo_libftdi {

// Bytes taken from the chip but not yet read by the caller, status bytes
// already removed.
const uint32_t kReceiveCapacity = 1u << 17;
// The largest IN transfer libftdi uses on Linux.
const uint32_t kMaxInTransfer = 16384;

struct Link {
    bool used = false;
    ftdi_context context{};
    libusb_transfer *inTransfer = nullptr;
    bool inFlight = false;
    bool discardInFlight = false; // a purge came after the transfer was submitted
    bool deviceLost = false;      // for good: the device is gone
    bool transferFailed = false;  // once: the last IN transfer failed
    uint32_t inTransferSize = 4096;
    uint8_t inData[kMaxInTransfer];
    uint8_t received[kReceiveCapacity];
    uint32_t receivedStart = 0;
    uint32_t receivedCount = 0;
};

// The link for a handle the adapter gave out and has not closed, else null.
Link *LinkForHandle(FT_HANDLE handle);
Link *ClaimLink();
void FreeLink(Link *link);

// Opens the channel whose vendor-style serial is serial into link->context.
FT_STATUS OpenBySerial(Link *link, const char *serial);

// Takes what the chip has sent without blocking; keeps one IN transfer
// outstanding while there is room for it.
FT_STATUS PollReceive(Link *link);

// Waits for at least count received bytes, up to timeoutMs (0: no limit).
FT_STATUS WaitReceive(Link *link, uint32_t count, uint32_t timeoutMs);

uint32_t TakeReceived(Link *link, uint8_t *buffer, uint32_t count);
void DiscardReceived(Link *link);

// Cancels and frees the IN transfer, waiting for the cancellation to finish.
void StopReceive(Link *link);

// Writes a line to standard error when FIFO_DRIVER_DIAGNOSTICS is set.
bool DiagnosticsEnabled();
void Diagnose(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace fifo_libftdi

#endif
