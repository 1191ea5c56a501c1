// Control of the simulated driver: which devices are attached, what they
// receive, which calls fail, and the trace of every call made. Unit tests use
// this directly; a process is configured through FIFO_SIM_SCENARIO and
// FIFO_SIM_TRACE instead (see ApplyScenario for the format).
#ifndef FIFO_SIM_CONTROL_H
#define FIFO_SIM_CONTROL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chip_facts.h"
#include "eeprom_codec.h"
#include "ftd2xx_api.h"

namespace fifo_sim {

enum class Op {
    OpenEx,
    SetBitMode,
    SetLatencyTimer,
    SetUSBParameters,
    SetResetPipeRetryCount,
    SetFlowControl,
    SetTimeouts,
    Purge,
    Close,
    GetStatus,
    Write,
    Read,
    ReadEE,
    WriteEE,
    EraseEE,
    BorrowRead,
    ReturnRead,
    CreateDeviceInfoList,
    GetDeviceInfoList,
    GetDeviceInfoDetail,
};

const char *OpName(Op op);

// What the chip holds, as the last accepted settings left it.
struct ChipState {
    bool open = false;
    uint8_t bitMask = 0x00;
    uint8_t bitMode = FT_BITMODE_RESET;
    uint8_t latencyMs = 16;
    uint32_t inTransferSize = 4096;
    uint32_t outTransferSize = 4096;
    uint32_t pipeRetryCount = 0;
    uint16_t flowControl = FT_FLOW_NONE;
    uint8_t xon = 0x11;
    uint8_t xoff = 0x13;
    uint32_t readTimeoutMs = 0;
    uint32_t writeTimeoutMs = 0;
};

struct TraceRecord {
    uint64_t microseconds; // on the simulator's time source
    Op op;
    std::string line; // "FT_Name args -> status [outputs]"
    FT_STATUS result;
};

// Back to nothing attached, no faults, no data, an empty trace kept in
// memory and the monotonic clock; the process scenario variables are no
// longer consulted.
void Reset();

void Attach(std::string_view serial);

// The chips a simulated device may be, those whose EEPROM the codec reads:
// an FT232H lists one entry, an FT2232H two, one per channel.
using ChipKind = eeprom_codec::Chip;

// A device as a scenario's device= item describes it.
struct DeviceProperties {
    std::string serial; // may be empty only for a blank EEPROM
    ChipKind chip = ChipKind::Ft232h;
    bool eepromGiven = false; // else the scenario's eeprom= holds
    eeprom_codec::BuiltInImage eeprom = eeprom_codec::BuiltInImage::Fifo;
    // Another program holds it: the list flags it opened, and it cannot be
    // opened here.
    bool heldElsewhere = false;
};
// Attaches one device entry per channel, in order: an FT2232H's channel A
// then B, each counted as a device by the index calls below, and both
// reading and writing the chip's one EEPROM.
void Attach(const DeviceProperties &properties);

// Makes every call of op fail with status (nthCall 0), or only its nthCall-th
// call counted from the last Reset. A failed call has no other effect.
void FailCall(Op op, FT_STATUS status, uint32_t nthCall = 0);

// Bytes that reach the receive queue of the next device opened, the given
// time after its open; once its receive queue has been purged, the given
// time after that first purge (what arrived before is purged with it).
void ScheduleReceive(uint32_t millisecondsAfterOpen, std::vector<uint8_t> bytes);

// What FT_GetStatus reports as waiting in the transmit queue.
void SetTransmitCount(uint32_t count);

// Written bytes appear in the device's own receive queue.
void SetLoopback(bool enabled);
// The schedule's times count from the first receive purge (rx-from-purge).
void SetReceiveFromPurge(bool enabled);

// Each chip leaves the bus this long after it is first opened; given
// again, this long after its open that follows each replug. Once off
// the bus, as the libftdi adapter has it after an unplug: every call on a
// handle of it gives FT_IO_ERROR, except that FT_Read and FIFO_BorrowRead
// first hand out what had arrived by the unplug (a borrow's wait ends at
// it); FT_Close frees the handle and gives FT_IO_ERROR too; the chip is
// neither listed nor opened, and nothing more arrives.
void UnplugAfterOpen(uint32_t milliseconds);
// Each unplugged chip is back this long after it left: listed, opened by
// its serial again, and its receive schedule starting anew from that open
// (or its first receive purge). A handle still open from before is of the
// old device: its calls keep failing until it is closed. Without this, an
// unplugged chip stays away.
void ReplugAfter(uint32_t milliseconds);

// What every device's EEPROM holds until written, unless its own item says:
// an image for its chip with the device's serial and channel A a 245 FIFO or
// a UART, or all ones.
void SetEepromImage(eeprom_codec::BuiltInImage image);
// The EEPROM is kept in this file, read from it when it exists and written
// back after every change, so it outlives the process as a chip's does.
void SetEepromFile(std::string path);
// The index-th device's EEPROM, as the driver calls see it.
std::vector<uint16_t> Eeprom(size_t index);

// Replaces the simulator's clock (microseconds, monotonic); nullptr restores
// the real one.
void SetTimeSource(uint64_t (*microseconds)());

// Keeping the in-memory trace off lets a long busy poll run in constant
// memory.
void SetTraceKept(bool kept);

const std::vector<TraceRecord> &Trace();
void ClearTrace();

// The chip state of the index-th attached device.
ChipState Chip(size_t index);
size_t ReceiveQueued(size_t index);
// When the index-th device was last opened, on the simulator's time source.
uint64_t OpenedAtMicroseconds(size_t index);

// Applies a scenario: items separated by ';', each one of
//   device=SERIAL[,chip=ft232h|ft2232h][,eeprom=fifo|uart|blank][,held=0|1]
//                          attach a device: an FT232H unless chip= says,
//                          its EEPROM the scenario's eeprom= unless its own
//                          says, held by another program with held=1. The
//                          serial may be empty only with its own
//                          eeprom=blank
//   fail=OP[@N][:STATUS]   OP fails (on its N-th call only) with STATUS,
//                          a number or an FT_ name; FT_IO_ERROR by default.
//                          FT_Read's failures are the receive path's: a
//                          FIFO_BorrowRead counts as a read and fails with
//                          them, besides failing as FIFO_BorrowRead
//   rx=T:N[:FIRST]         N bytes of a running counter arrive T ms after
//                          the open, the counter continued or started anew at
//                          FIRST; 64 MiB in all at most. A receive purge
//                          drops every byte due by then, whether or not a
//                          call had looked
//   rx-from-purge          the rx= times count from the first receive purge
//                          instead, and nothing arrives before it: a far side
//                          that starts once the host has cleared the way
//   tx=N                   the transmit queue holds N bytes
//   loopback               written bytes come back in the receive queue, up to
//                          4 MiB held: a write takes what fits of that
//   eeprom=fifo|uart|blank the EEPROM's image (fifo by default)
//   eeprom-size=64|128|256 the EEPROM part's words (a 93C46, 93C56 or 93C66;
//                          128 by default); an offset past them wraps
//   eeprom-file=PATH       the EEPROM is kept in PATH across processes, a file
//                          of the part's size
//   unplug=MS              MS ms after a chip's open it leaves the bus, as
//                          UnplugAfterOpen says; again for the open after
//                          each replug
//   replug=MS              MS ms after each unplug it is back (ReplugAfter)
// Blanks around keys and values are dropped. Returns false with a one-line
// message naming the bad item, applying nothing.
bool ApplyScenario(std::string_view scenario, std::string *error);

// Text as the simulator's messages show it: one line, control and non-ASCII
// bytes escaped, cut to a readable length.
std::string Printable(std::string_view text);

} // namespace fifo_sim

#endif
