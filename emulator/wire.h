// The chip's wire format, shared by the emulated chip's parts.
#ifndef FIFO_EMULATOR_WIRE_H
#define FIFO_EMULATOR_WIRE_H

#include <cerrno>
#include <cstdint>

#include "emulated_chip.h"

namespace fifo_emulator {
namespace wire {

const uint32_t kPacketSize = 512;
const uint32_t kStatusBytes = 2;
const uint32_t kPacketData = kPacketSize - kStatusBytes;
const uint8_t kModemStatus[2] = {0x31, 0x60};

inline int ErrnoOf(How how)
{
    switch (how) {
    case How::Stall:
        return EPIPE;
    case How::Eproto:
        return EPROTO;
    case How::Overflow:
        return EOVERFLOW;
    default:
        return ENODEV;
    }
}

// The control requests the chip answers, by name: the standard requests a
// host makes of every device, and FTDI's vendor requests with the values
// this chip tells apart.
namespace request_codes {

// bmRequestType
const uint8_t kStandardIn = 0x80;
const uint8_t kVendorOut = 0x40;
const uint8_t kVendorIn = 0xC0;
const uint8_t kTypeMask = 0x60; // the request's type bits: standard, class, vendor
const uint8_t kVendorType = 0x40;

// Standard requests.
const uint8_t kGetDescriptor = 0x06;
const uint8_t kGetConfiguration = 0x08;
const uint8_t kDeviceDescriptor = 0x01;
const uint8_t kStringDescriptor = 0x03;

// FTDI vendor requests.
const uint8_t kReset = 0x00; // with a value saying what to reset
const uint16_t kPurgeHostToChip = 1;
const uint16_t kPurgeChipToHost = 2;
const uint8_t kSetFlowControl = 0x02;
const uint8_t kSetLatencyTimer = 0x09;
const uint8_t kGetLatencyTimer = 0x0A;
const uint8_t kSetBitMode = 0x0B;

} // namespace request_codes

} // namespace wire
} // namespace fifo_emulator

#endif
