// What the chip counts of a run, for the report and the tests.
#ifndef FIFO_EMULATOR_TALLY_H
#define FIFO_EMULATOR_TALLY_H

#include <cstddef>
#include <cstdint>

namespace fifo_emulator {

// What the host wrote to one channel, kept as a count and a digest rather
// than the bytes, so a long run costs no memory.
struct WrittenBytes {
    uint64_t count = 0;
    uint64_t digest = kEmptyDigest;
    static const uint64_t kEmptyDigest = 0xcbf29ce484222325ull;
};
// The digest of bytes following those digest already covers (FNV-1a).
uint64_t Digest(const uint8_t *bytes, size_t count, uint64_t digest = WrittenBytes::kEmptyDigest);

// Totals over all channels since the chip was attached.
struct Tally {
    uint64_t produced = 0;  // by the source, lost bytes included
    uint64_t delivered = 0; // data bytes the host received
    uint64_t lost = 0;      // dropped at a full receive FIFO
    // Of those, while streaming: from the first MiB the host took after a
    // receive purge to its next request to the chip.
    uint64_t lostStreaming = 0;
    uint64_t lossEvents = 0;         // runs of dropped bytes
    uint64_t lossEventsCounter8 = 0; // of those, runs a byte counter shows
    // Since the last receive purge: runs of dropped bytes whose next byte
    // reached the host after a byte before it, the breaks a reader of the
    // stream sees, and of those the ones an 8-bit counter check can see.
    uint64_t breaksDelivered = 0;
    uint64_t breaksDeliveredCounter8 = 0;
    uint64_t stalledMicroseconds = 0;
    uint64_t stalledStreamingMicroseconds = 0;
    uint64_t streamingMicroseconds = 0;
    uint64_t overflowed = 0; // data bytes lost from packets that did not fit an IN buffer
    uint64_t hostWrote = 0;  // bytes of the host's bulk OUT transfers
    uint64_t sinkTook = 0;
    uint64_t mostInFlight = 0;       // IN URBs the host had waiting at once
    uint64_t mostInBytesWaiting = 0; // the bytes those URBs asked for, at most at once
    uint64_t largestInUrb = 0;
};

} // namespace fifo_emulator

#endif
