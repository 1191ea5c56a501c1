/*
 * Answers the control requests a host sends to the emulated chip. Answer sorts a request by type
 * into Standard or Vendor, and these check direction, recipient and lengths before they act on the
 * FIFOs, the EEPROM words or the configuration. Results are 0 or EPIPE, the error Linux gives for
 * a stalled request, and replies go out through Give. The configuration, the bit modes and the
 * remote wakeup flag last from one request to the next, so the order of requests matters.
 */
#include "control_responder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "descriptors.h"
#include "wire.h"

namespace fifo_emulator {

namespace rc = wire::request_codes;

namespace {

// Low byte first, as USB sends its numbers: bytes 03 04 give 0x0403.
uint16_t Le16(const uint8_t *bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// The data bus with nothing driving it: the chip's pull-ups hold it high.
const uint8_t kIdlePins = 0xFF;

} // namespace

// Reads the eight bytes of a USB setup packet; the caller must have that many.
Setup SetupOf(const uint8_t *bytes)
{
    return {bytes[0], bytes[1], Le16(bytes + 2), Le16(bytes + 4), Le16(bytes + 6)};
}

// Cuts the reply to what the host asked for: of 18 bytes, a length of 8 sends 8 and a length of
// 255 sends 18. The buffer needs room for the smaller of the two.
int Give(const std::vector<uint8_t> &bytes, uint16_t length, uint8_t *data, int *actualLength)
{
    *actualLength = std::min<int>(length, static_cast<int>(bytes.size()));
    std::copy_n(bytes.begin(), *actualLength, data);
    return 0;
}

int Give(std::initializer_list<uint8_t> bytes, uint16_t length, uint8_t *data, int *actualLength)
{
    return Give(std::vector<uint8_t>(bytes), length, data, actualLength);
}

// The identity is worked out once, here, from the model's EEPROM. The FIFOs are indexed by
// channel, so there must be one for each of the model's channels.
ControlResponder::ControlResponder(const ChipModel &model, const Stream &stream,
                                   std::vector<FifoSide> &fifos)
    : model_(model), stream_(stream), fifos_(fifos), eeprom_(model.eeprom),
      identity_(IdentityOf(model)), configuration_(model.configured ? 1 : 0),
      bitModes_(static_cast<size_t>(model.channels), rc::kModeReset)
{
}

int ControlResponder::ChannelOfIndex(uint16_t index) const
{
    // The low byte is the port, counted from 1; 0 also means the first channel. On a two-channel
    // chip 0 and 1 give channel 0, 2 gives 1, and 3 gives -1. The high byte is ignored.
    const int port = index & 0xFF;
    const int channel = port == 0 ? 0 : port - 1;
    return channel < model_.channels ? channel : -1;
}

int ControlResponder::ChannelOfEndpoint(uint8_t endpoint) const
{
    const int number = endpoint & 0x7F;
    // Pairs the endpoint numbers: 1 and 2 give channel 0, 3 and 4 give channel 1.
    const int channel = (number - 1) / 2;
    // Each channel has IN endpoint 0x81 + 2n and OUT endpoint 0x02 + 2n.
    const bool in = (endpoint & 0x80) != 0;
    // Number 0 needs its own test: as an OUT endpoint it is even, and (0 - 1) / 2 rounds to
    // channel 0. The parity test refuses addresses such as 0x82, an IN endpoint with an even
    // number.
    if (number == 0 || (in ? number % 2 != 1 : number % 2 != 0) || channel >= model_.channels) {
        return -1;
    }
    return channel;
}

EndpointQueue *ControlResponder::EndpointOf(uint16_t address)
{
    const int channel = ChannelOfEndpoint(static_cast<uint8_t>(address));
    // The cast above drops the high byte, so without this test 0x0181 would pass for endpoint
    // 0x81.
    if ((address & 0xFF00) != 0 || channel < 0) {
        return nullptr;
    }
    FifoSide &fifo = fifos_[static_cast<size_t>(channel)];
    return (address & 0x80) != 0 ? &fifo.In() : &fifo.Out();
}

bool ControlResponder::SetConfiguration(unsigned value, Clock::time_point now)
{
    // Value 1 is the one configuration there is, and 0 leaves the device unconfigured.
    if (value > 1) {
        return false;
    }
    configuration_ = static_cast<uint8_t>(value);
    // Halts are cleared even when the value is the one already set.
    for (FifoSide &fifo : fifos_) {
        fifo.In().SetHalt(false, now);
        fifo.Out().SetHalt(false, now);
    }
    return true;
}

bool ControlResponder::SetInterface(unsigned interface, unsigned alternate, Clock::time_point now)
{
    // Interfaces match channels one to one and have alternate setting 0 alone. Choosing it again
    // is still useful to a host, as it clears the halts of that channel's two endpoints.
    if (configuration_ == 0 || interface >= static_cast<unsigned>(model_.channels) ||
        alternate != 0) {
        return false;
    }
    FifoSide &fifo = fifos_[interface];
    fifo.In().SetHalt(false, now);
    fifo.Out().SetHalt(false, now);
    return true;
}

int ControlResponder::Answer(const Setup &setup, uint8_t *data, int *actualLength,
                             Clock::time_point now)
{
    *actualLength = 0;
    // The length was set to 0 first, so refused requests and those without a reply report no data.
    switch (setup.requestType & rc::kTypeMask) {
    case rc::kStandardType:
        return Standard(setup, data, actualLength, now);
    case rc::kVendorType:
        return Vendor(setup, data, actualLength);
    default:
        return EPIPE; // the chip has no class requests
    }
}

int ControlResponder::Standard(const Setup &setup, uint8_t *data, int *actualLength,
                               Clock::time_point now)
{
    const bool in = (setup.requestType & rc::kDirectionIn) != 0;
    const uint8_t recipient = setup.requestType & rc::kRecipientMask;
    // The whole 16-bit index is compared, so a nonzero high byte makes the interface unknown.
    const bool interfaceExists = setup.index < static_cast<unsigned>(model_.channels);
    switch (setup.request) {
    case rc::kGetStatus:
        if (!in || setup.value != 0 || setup.length != 2) {
            return EPIPE;
        }
        if (recipient == rc::kToDevice) {
            // Bit 0 is self-powered and bit 1 remote wakeup: a self-powered device with wakeup
            // enabled answers 3.
            const uint8_t status = static_cast<uint8_t>((identity_.selfPowered ? 1 : 0) |
                                                        (remoteWakeupEnabled_ ? 2 : 0));
            return Give({status, 0}, setup.length, data, actualLength);
        }
        if (recipient == rc::kToInterface && interfaceExists && configuration_ != 0) {
            return Give({0, 0}, setup.length, data, actualLength);
        }
        if (recipient == rc::kToEndpoint) {
            // The control endpoint, in either direction, reports no halt and answers even when the
            // device is unconfigured.
            if ((setup.index & 0x7F) == 0) {
                return Give({0, 0}, setup.length, data, actualLength);
            }
            const EndpointQueue *endpoint = EndpointOf(setup.index);
            if (endpoint != nullptr && configuration_ != 0) {
                return Give({static_cast<uint8_t>(endpoint->HaltFeature() ? 1 : 0), 0},
                            setup.length, data, actualLength);
            }
        }
        return EPIPE;
    case rc::kClearFeature:
    case rc::kSetFeature: {
        const bool set = setup.request == rc::kSetFeature;
        if (in || setup.length != 0) {
            return EPIPE;
        }
        if (recipient == rc::kToEndpoint && setup.value == rc::kEndpointHalt) {
            EndpointQueue *endpoint = EndpointOf(setup.index);
            if (endpoint == nullptr || configuration_ == 0) {
                // EndpointOf gives null for endpoint 0, where the request succeeds and changes
                // nothing. Other endpoints are refused when unknown or when the device is
                // unconfigured.
                return (setup.index & 0x7F) == 0 ? 0 : EPIPE;
            }
            endpoint->SetHalt(set, now);
            return 0;
        }
        // Taken only if the EEPROM allows remote wakeup; the flag then shows in the device's
        // status.
        if (recipient == rc::kToDevice && setup.value == rc::kDeviceRemoteWakeup &&
            identity_.remoteWakeup) {
            remoteWakeupEnabled_ = set;
            return 0;
        }
        return EPIPE;
    }
    case rc::kGetDescriptor:
        return in && recipient == rc::kToDevice ? Descriptor(setup, data, actualLength) : EPIPE;
    case rc::kGetConfiguration:
        if (!in || recipient != rc::kToDevice || setup.length != 1) {
            return EPIPE;
        }
        return Give({configuration_}, setup.length, data, actualLength);
    case rc::kSetConfiguration:
        // SetConfiguration stands last in the condition, so a request with the wrong direction or
        // recipient changes nothing.
        return !in && recipient == rc::kToDevice && SetConfiguration(setup.value, now) ? 0 : EPIPE;
    case rc::kGetInterface:
        if (!in || recipient != rc::kToInterface || setup.length != 1 || !interfaceExists ||
            configuration_ == 0) {
            return EPIPE;
        }
        return Give({0}, setup.length, data, actualLength);
    case rc::kSetInterface:
        return !in && recipient == rc::kToInterface && SetInterface(setup.index, setup.value, now)
                   ? 0
                   : EPIPE;
    default:
        return EPIPE;
    }
}

int ControlResponder::Descriptor(const Setup &setup, uint8_t *data, int *actualLength) const
{
    // The value's high byte is the descriptor's type and the low byte its number: 0x0302 asks for
    // string 2.
    const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
    const uint8_t number = static_cast<uint8_t>(setup.value & 0xFF);
    const std::vector<uint8_t> all = Descriptors(model_);
    std::vector<uint8_t> descriptor;
    switch (type) {
    case rc::kDeviceDescriptor:
        // Descriptors returns one run of bytes: the 18-byte device descriptor, then the
        // configuration with all that belongs to it. Both cases rely on that split at 18.
        descriptor.assign(all.begin(), all.begin() + 18);
        break;
    case rc::kConfigurationDescriptor:
        if (number != 0) {
            return EPIPE;
        }
        descriptor.assign(all.begin() + 18, all.end());
        break;
    case rc::kStringDescriptor:
        if (!StringDescriptor(model_, number, &descriptor)) {
            return EPIPE;
        }
        break;
    case rc::kDeviceQualifier:
        descriptor = DeviceQualifier();
        break;
    case rc::kOtherSpeedConfiguration:
        if (number != 0) {
            return EPIPE;
        }
        descriptor = OtherSpeedConfiguration(model_);
        break;
    default:
        return EPIPE;
    }
    return Give(descriptor, setup.length, data, actualLength);
}

int ControlResponder::Vendor(const Setup &setup, uint8_t *data, int *actualLength)
{
    // These must come before the channel lookup, because their index is a word's address, not a
    // port: address 5 would come out as channel 4 and be refused.
    if (setup.request == rc::kReadEeprom || setup.request == rc::kWriteEeprom ||
        setup.request == rc::kEraseEeprom) {
        return Eeprom(setup, data, actualLength);
    }
    const int channelNumber = ChannelOfIndex(setup.index);
    if (channelNumber < 0) {
        return EPIPE;
    }
    FifoSide &fifo = fifos_[static_cast<size_t>(channelNumber)];
    // Counted before direction and request are checked, so a request refused below has been noted
    // on the channel too.
    fifo.RequestSeen();
    // The whole request type is compared, so a vendor request to another recipient than these two
    // constants name is refused.
    const bool in = setup.requestType == rc::kVendorIn;
    if (!in && setup.requestType != rc::kVendorOut) {
        return EPIPE;
    }
    switch (setup.request) {
    case rc::kReset:
        if (in || setup.value > rc::kPurgeChipToHost) {
            return EPIPE;
        }
        // The purges are named from the chip's side here and from the host's in the calls: chip to
        // host is what the host receives. Other accepted values succeed and leave the FIFO as it
        // is.
        if (setup.value == rc::kPurgeChipToHost) {
            fifo.PurgeReceive(stream_.burst);
        } else if (setup.value == rc::kPurgeHostToChip) {
            fifo.PurgeTransmit();
        }
        return 0;
    case rc::kSetModemControl:
    case rc::kSetFlowControl:
    case rc::kSetBaudRate:
    case rc::kSetData:
    case rc::kSetEventChar:
    case rc::kSetErrorChar:
        // Accepted in the OUT direction and otherwise ignored; no state changes.
        return in ? EPIPE : 0;
    case rc::kSetLatencyTimer:
        if (in) {
            return EPIPE;
        }
        fifo.SetLatency(static_cast<uint8_t>(setup.value & 0xFF));
        return 0;
    case rc::kSetBitMode:
        if (in) {
            return EPIPE;
        }
        // The mode is the value's high byte, so 0x4000 asks for mode 0x40; the low byte is not
        // used.
        SetBitMode(channelNumber, static_cast<uint8_t>(setup.value >> 8));
        return 0;
    case rc::kGetModemStatus:
        return in ? Give({wire::kModemStatus[0], wire::kModemStatus[1]}, setup.length, data,
                         actualLength)
                  : EPIPE;
    case rc::kGetLatencyTimer:
        return in ? Give({fifo.Latency()}, setup.length, data, actualLength) : EPIPE;
    case rc::kReadPins:
        return in ? Give({kIdlePins}, setup.length, data, actualLength) : EPIPE;
    default:
        return EPIPE;
    }
}

void ControlResponder::SetBitMode(int channel, uint8_t mode)
{
    const size_t index = static_cast<size_t>(channel);
    // Synchronous FIFO mode is entered from the reset mode, on channel A,
    // when the EEPROM made it a 245 FIFO; any other mode ends it.
    // Channel B of an FT2232H has no such mode: the chip gives channel B's
    // resources to channel A for it.
    const bool syncFifo = mode == rc::kModeSyncFifo && bitModes_[index] == rc::kModeReset &&
                          channel == 0 && identity_.fifoChannel[0];
    // Stored after the test above, which needs the previous mode, and stored even when clocking
    // was not granted. A host coming from another mode must therefore send the reset mode before
    // synchronous FIFO mode can start.
    bitModes_[index] = mode;
    fifos_[index].SetClocked(syncFifo);
}

int ControlResponder::Eeprom(const Setup &setup, uint8_t *data, int *actualLength)
{
    // Zero words means there is no EEPROM. The cases below refuse that before they take the index
    // modulo the size, which would divide by zero.
    const size_t words = eeprom_.size();
    switch (setup.request) {
    case rc::kReadEeprom:
        if (setup.requestType != rc::kVendorIn || setup.length < 2 || words == 0) {
            return EPIPE;
        }
        {
            // The address wraps at the part's size, as a 93Cx6 takes only
            // the address bits it has.
            const uint16_t word = eeprom_[setup.index % words];
            // Two bytes, low one first: word 0x0403 goes out as 03 04. The test above has made
            // sure the host asked for at least two.
            return Give({static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)}, 2,
                        data, actualLength);
        }
    case rc::kWriteEeprom:
        if (setup.requestType != rc::kVendorOut || words == 0) {
            return EPIPE;
        }
        // Wraps as a read does: index 130 on a 128-word part writes word 2. The identity worked
        // out at construction is not touched.
        eeprom_[setup.index % words] = setup.value;
        return 0;
    case rc::kEraseEeprom:
        if (setup.requestType != rc::kVendorOut || words == 0) {
            return EPIPE;
        }
        // Erasing sets all bits, so every word then reads 0xFFFF.
        std::fill(eeprom_.begin(), eeprom_.end(), 0xFFFF);
        return 0;
    default:
        return EPIPE;
    }
}

} // namespace fifo_emulator
