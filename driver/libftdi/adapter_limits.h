// The sizes and times the adapter works with, every one of them here.
#ifndef FIFO_LIBFTDI_ADAPTER_LIMITS_H
#define FIFO_LIBFTDI_ADAPTER_LIMITS_H

#include <chrono>
#include <cstdint>

namespace fifo_libftdi {

// Bytes taken from the chip but not yet read by the caller, status bytes
// already removed: at 40 MB/s a tenth of a second of a caller that is busy
// elsewhere.
const uint32_t kReceiveCapacity = 4u << 20;
// Bytes handed to FT_Write that are not yet in a transfer, once the queue
// holds some (an empty queue takes a larger block whole).
const uint32_t kTransmitCapacity = 1u << 20;
// The modem-status bytes the chip puts in front of every IN packet.
const uint32_t kStatusBytes = 2;
// Where the host controller takes no scatter-gather list, libusb carries a
// bulk transfer larger than this as a series of URBs of this size; a babble
// on any but the last of them makes it complete the transfer while the rest
// of the series is still pending, and it then uses memory it has freed. A
// transfer of one URB cannot be split, so on such a host none is larger.
const uint32_t kSplitUrbBytes = 16384;
// The largest in-transfer size the chip's driver takes; a host with a
// scatter-gather list gets a transfer this large as one URB.
const uint32_t kLargestTransfer = 65536;
// Bytes of IN transfers kept in flight, in transfers as large as the
// in-transfer size asks up to one URB: 26 ms of a 40 MB/s stream on the
// bus, so a program or a machine that stalls for that long loses nothing.
// 16 transfers of 64 KiB, or 64 of 16 KiB, fewer larger URBs costing the
// host less.
const uint32_t kInFlightBytes = 1u << 20;
// The most IN transfers in flight, of the smaller sizes.
const int kInTransfers = 64;
// The limit libftdi gives each control request; the caller's timeouts
// govern only the data waits of FT_Read and FT_Write.
const int kControlRequestMs = 2500;
// How long a purge or a close waits for the transfers it cancelled.
const uint32_t kCancelWaitMs = 2500;
// How long a close lets queued bytes reach a chip that is still taking them.
const uint32_t kCloseDrainMs = 3000;
// How long a status call waits for news when nothing changed since the
// last one, so a caller polling in a loop leaves the processor to the
// transfers it waits for. News ends the wait at once; the wait bounds how
// late such a caller sees its own deadline, at most 5 ms. A 64 KiB transfer
// takes 1.6 ms at 40 MB/s, so a caller waiting for one wakes about once for
// it. The bound is kept well past that time: a wait whose limit falls just
// after the completion that ends it costs the processor more at every wake
// than one whose limit lies further off, though neither limit is reached.
const uint32_t kQuietStatusWaitMs = 5;
// How long after the last caller left a wait the background thread takes the
// events back, at the soonest; at the latest twice that. A caller that
// stopped leaves them unreaped for 5 to 10 ms, at most two fifths of the
// 26 ms of a 40 MB/s stream that the transfers in flight cover.
const auto kTakeBack = std::chrono::milliseconds(5);
// How long a caller waits on the background thread's round before it takes
// the events over.
const auto kHandOver = std::chrono::milliseconds(1);
// The longest round of events; a stop or a hand-over ends it sooner.
const auto kRound = std::chrono::milliseconds(100);

} // namespace fifo_libftdi

#endif
