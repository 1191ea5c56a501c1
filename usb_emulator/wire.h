// The chip's wire format, shared by the emulated chip's parts.
#ifndef FIFO_EMULATOR_WIRE_H
#define FIFO_EMULATOR_WIRE_H

#include <cstdint>

namespace fifo_emulator {
namespace wire {

const uint32_t kPacketSize = 512;
const uint32_t kStatusBytes = 2;
const uint32_t kPacketData = kPacketSize - kStatusBytes;
// The modem status that leads every packet and answers its request: CTS
// and DSR up, and the transmitter empty.
const uint8_t kModemStatus[2] = {0x31, 0x60};

// The control requests the chip answers, by name: the standard requests a
// host makes of every device, and FTDI's vendor requests.
namespace request_codes {

// bmRequestType: direction, type and recipient.
const uint8_t kDirectionIn = 0x80;
const uint8_t kTypeMask = 0x60;
const uint8_t kStandardType = 0x00;
const uint8_t kVendorType = 0x40;
const uint8_t kRecipientMask = 0x1F;
const uint8_t kToDevice = 0x00;
const uint8_t kToInterface = 0x01;
const uint8_t kToEndpoint = 0x02;
const uint8_t kVendorOut = 0x40;
const uint8_t kVendorIn = 0xC0;

// Standard requests.
const uint8_t kGetStatus = 0x00;
const uint8_t kClearFeature = 0x01;
const uint8_t kSetFeature = 0x03;
const uint8_t kGetDescriptor = 0x06;
const uint8_t kGetConfiguration = 0x08;
const uint8_t kSetConfiguration = 0x09;
const uint8_t kGetInterface = 0x0A;
const uint8_t kSetInterface = 0x0B;
// Descriptor types.
const uint8_t kDeviceDescriptor = 0x01;
const uint8_t kConfigurationDescriptor = 0x02;
const uint8_t kStringDescriptor = 0x03;
const uint8_t kDeviceQualifier = 0x06;
const uint8_t kOtherSpeedConfiguration = 0x07;
// Feature selectors.
const uint16_t kEndpointHalt = 0;
const uint16_t kDeviceRemoteWakeup = 1;

// FTDI vendor requests.
const uint8_t kReset = 0x00; // with a value saying what to reset
const uint16_t kPurgeHostToChip = 1;
const uint16_t kPurgeChipToHost = 2;
const uint8_t kSetModemControl = 0x01;
const uint8_t kSetFlowControl = 0x02;
const uint8_t kSetBaudRate = 0x03;
const uint8_t kSetData = 0x04;
const uint8_t kGetModemStatus = 0x05;
const uint8_t kSetEventChar = 0x06;
const uint8_t kSetErrorChar = 0x07;
const uint8_t kSetLatencyTimer = 0x09;
const uint8_t kGetLatencyTimer = 0x0A;
const uint8_t kSetBitMode = 0x0B;
const uint8_t kReadPins = 0x0C;
const uint8_t kReadEeprom = 0x90;
const uint8_t kWriteEeprom = 0x91;
const uint8_t kEraseEeprom = 0x92;

// Bit modes, the high byte of kSetBitMode's value.
const uint8_t kModeReset = 0x00;
const uint8_t kModeSyncFifo = 0x40;

} // namespace request_codes

} // namespace wire
} // namespace fifo_emulator

#endif
