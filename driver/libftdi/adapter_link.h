// One open channel of the libftdi adapter. As the vendor driver does, it
// keeps reading the chip in the background from the open to the close, into
// a receive queue, and writes through a transmit queue whose count tells
// what the chip has not yet taken. A thread of its own runs libusb's events
// for the channel, so transfers complete whether or not the caller is
// inside a driver call.
#ifndef FIFO_LIBFTDI_ADAPTER_LINK_H
#define FIFO_LIBFTDI_ADAPTER_LINK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ftdi.h>
#include <libusb.h>
#include <mutex>
#include <thread>

#include "byte_ring.h"
#include "ftd2xx_api.h"

namespace fifo_libftdi {

// Bytes taken from the chip but not yet read by the caller, status bytes
// already removed: at 40 MB/s a tenth of a second of a caller that is busy
// elsewhere.
const uint32_t kReceiveCapacity = 4u << 20;
// Bytes handed to FT_Write that are not yet in a transfer.
const uint32_t kTransmitCapacity = 1u << 20;
// Where the host controller takes no scatter-gather list, libusb carries a
// bulk transfer larger than this as a series of URBs of this size; a babble
// on any but the last of them makes it complete the transfer while the rest
// of the series is still pending, and it then uses memory it has freed. A
// transfer of one URB cannot be split, so none is larger.
const uint32_t kMaxUrbBytes = 16384;
// IN transfers kept in flight, each as large as the in-transfer size asks up
// to one URB: 64 of 16 KiB keep 26 ms of a 40 MB/s stream on the bus, so a
// program or a machine that stalls for that long loses nothing.
const int kInTransfers = 64;
const uint32_t kMaxInTransfer = kMaxUrbBytes;
const uint32_t kMaxOutTransfer = kMaxUrbBytes;
// Every control request's own limit; the caller's timeouts govern only the
// data waits of FT_Read and FT_Write.
const int kControlTimeoutMs = 2500;
// How long a close lets queued bytes reach a chip that is still taking them.
const uint32_t kCloseDrainMs = 3000;

struct Link {
    ftdi_context context{};
    std::thread events;
    std::atomic<bool> stopEvents{false};

    std::mutex lock;
    std::condition_variable changed; // data came, room freed, a transfer ended
    uint32_t readTimeoutMs = 0;      // 0: no limit
    uint32_t writeTimeoutMs = 0;
    bool deviceLost = false;   // for good: the device is gone
    bool pendingError = false; // once: a transfer failed or overflowed
    uint64_t statusSeen = 0;   // the changes counter at the last status call
    uint64_t changes = 0;

    // The queues are allocated once the device is open, so a failed open
    // costs nothing of them.
    ByteRing received; // taken from the chip, not yet read by the caller
    ByteRing queued;   // written by the caller, not yet in a transfer

    // Receive side.
    libusb_transfer *in[kInTransfers] = {};
    bool inFlight[kInTransfers] = {};
    uint32_t inTransferSize = 4096;
    bool receivePaused = false; // a purge or the close is under way

    // Transmit side.
    libusb_transfer *out = nullptr;
    uint32_t outFlightBytes = 0; // of the transfer on its way; 0: none
    uint32_t outTransferSize = 4096;
};

// The link for a handle the adapter gave out and has not closed, else null.
// A handle value is never given out twice in a process.
Link *LinkForHandle(FT_HANDLE handle);
FT_HANDLE AddLink(Link *link);
// Takes the handle out of use; the caller then owns the link.
Link *RemoveLink(FT_HANDLE handle);

// Opens the channel whose vendor-style serial is serial into link->context.
FT_STATUS OpenBySerial(Link *link, const char *serial);

// The background side, from the open to the close.
FT_STATUS StartLink(Link *link);
void StopLink(Link *link);

// With link->lock held. Resubmits what a full queue or a failure held back.
void KeepReceiving(Link *link, std::unique_lock<std::mutex> &held);
// IN transfers in flight now.
int InFlight(const Link *link);
// Cancels the IN transfers and waits for them; their data is dropped.
void PauseReceive(Link *link, std::unique_lock<std::mutex> &held);
// Empties the receive queue and starts receiving again.
void RestartReceive(Link *link, std::unique_lock<std::mutex> &held);

// With link->lock held. Starts a transfer of what is queued, if none is on
// its way.
void KeepTransmitting(Link *link);
// Drops what is queued and cancels the transfer on its way, waiting for it.
void DiscardTransmit(Link *link, std::unique_lock<std::mutex> &held);
// Waits up to kCloseDrainMs for the chip to take what is queued.
void DrainTransmit(Link *link, std::unique_lock<std::mutex> &held);
// With link->lock held. A block written to an empty queue is taken whole,
// whatever its size, so a write to an idle device never waits; the queue
// returns to its own size at the next write that finds it empty. False
// when the memory could not be had.
bool MakeRoomForBlock(Link *link, uint32_t bytes);

// Waits on link->changed until timeoutMs (0: no limit) after start; false,
// without waiting, once that time has passed.
bool WaitForChange(Link *link, std::unique_lock<std::mutex> &held,
                   std::chrono::steady_clock::time_point start, uint32_t timeoutMs);

// Writes a line to standard error when FIFO_DRIVER_DIAGNOSTICS is set.
bool DiagnosticsEnabled();
void Diagnose(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace fifo_libftdi

#endif
