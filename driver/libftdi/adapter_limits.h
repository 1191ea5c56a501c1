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
// events back, at the soonest, until the stream's pace is known; at the latest
// twice that. Then the span follows the time the transfers in flight cover, so
// that those a stopped caller left unreaped are taken back before they are
// all full, at nine tenths of that time at the latest; callers streaming
// move the sleeper's timer on about once every two spans, every 21 ms at
// 40 MB/s.
const auto kTakeBack = std::chrono::milliseconds(5);
// The bounds of a span: a stream faster than its transfers can cover has no
// slack a take-back could save, and a slow one is looked at still.
const auto kShortestTakeBack = std::chrono::milliseconds(1);
const auto kLongestTakeBack = std::chrono::milliseconds(50);
// The longest round of events; a stop or a hand-over ends it sooner.
const auto kRound = std::chrono::milliseconds(100);
// The longest sleep while others have the events: the alarm, a request's end
// and a stop wake the thread, so this only bounds how long it trusts them.
const auto kLongestSleep = std::chrono::seconds(1);
// The runs a read copies with the channel's lock let go, before it takes
// more: two transfers of 64 KiB, whose packets each carry one.
const uint32_t kCopyPieces = 256;

} // namespace fifo_libftdi

#endif
