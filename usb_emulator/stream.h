// What the board around the chip does with its FIFOs: where the receive
// data comes from and how fast, what becomes of it when the FIFO is full,
// how fast the far side takes what the host writes, and the bus.
#ifndef FIFO_EMULATOR_STREAM_H
#define FIFO_EMULATOR_STREAM_H

#include <cstdint>

#include "bus_time.h"

namespace fifo_emulator {

// A rate no source or sink of this emulator limits itself to.
const uint64_t kUnlimited = UINT64_MAX;

// Where the chip's receive data comes from, besides bytes scheduled by
// hand: nowhere, a running 8-bit counter, or what the sink took from the
// transmit FIFO, as an FPGA that sends back what the host wrote.
enum class Source { None, Counter, Loopback };
enum class WhenFull { Stall, Drop };

struct Stream {
    Source source = Source::None;
    uint64_t rate = kUnlimited; // bytes per second into the receive FIFO
    WhenFull whenFull = WhenFull::Stall;
    uint64_t sinkRate = kUnlimited; // bytes per second out of the transmit FIFO; 0 takes none
    // When not 0, the source makes only this many bytes (dropped ones
    // included), starting at each receive purge, as a board told to send
    // one burst once the host is ready.
    uint64_t burst = 0;
    Bus bus = Bus::HighSpeed;
};

} // namespace fifo_emulator

#endif
