// What the chip answers on its control endpoint: descriptors, and the
// vendor requests a driver sends (purges, latency timer, bit mode, ...).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "descriptors.h"
#include "emulated_chip.h"
#include "wire.h"

namespace fifo_emulator {

namespace rc = wire::request_codes;

using wire::ErrnoOf;

namespace {

uint16_t Le16(const uint8_t *bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

void PutLe16(std::vector<uint8_t> *bytes, uint16_t value)
{
    bytes->push_back(static_cast<uint8_t>(value & 0xFF));
    bytes->push_back(static_cast<uint8_t>(value >> 8));
}

// Builds a USB string descriptor: total length, type 3, then each character as two bytes, low byte
// first. "AB" gives 06 03 41 00 42 00. The length is a single byte, so the text must stay within
// 126 characters.
std::vector<uint8_t> StringDescriptor(const std::string &text)
{
    std::vector<uint8_t> descriptor = {static_cast<uint8_t>(2 + 2 * text.size()), 0x03};
    for (const char c : text) {
        PutLe16(&descriptor, static_cast<uint8_t>(c));
    }
    return descriptor;
}

// The digits are a least width, padded with zeros: Hex(3, 4) gives 0x0003.
std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

} // namespace

// Answers one control transfer from its setup packet. It returns 0 or a positive errno, which
// SubmitControl negates into the URB's status, and sets hung when the URB is to stay unanswered.
// The standard requests return early; vendor requests are recorded, then checked against the fault
// rules, then applied to the channel that index names.
int EmulatedChip::Control(const uint8_t *setup, uint8_t *data, int *actualLength, bool *hung)
{
    const uint8_t requestType = setup[0];
    const uint8_t request = setup[1];
    const uint16_t value = Le16(setup + 2);
    const uint16_t index = Le16(setup + 4);
    const uint16_t length = Le16(setup + 6);
    *actualLength = 0;

    if (requestType == rc::kStandardIn && request == rc::kGetDescriptor) {
        const uint8_t type = static_cast<uint8_t>(value >> 8);
        const uint8_t number = static_cast<uint8_t>(value & 0xFF);
        std::vector<uint8_t> descriptor;
        if (type == rc::kStringDescriptor && number == 0) {
            // String 0 lists the languages: just one, 0x0409 for US English, low byte first.
            descriptor = {4, 0x03, 0x09, 0x04};
        } else if (type == rc::kStringDescriptor && number == kManufacturerIndex) {
            descriptor = StringDescriptor(ManufacturerString(model_));
        } else if (type == rc::kStringDescriptor && number == kProductIndex) {
            descriptor = StringDescriptor(ProductString(model_));
        } else if (type == rc::kStringDescriptor && number == kSerialIndex) {
            descriptor = StringDescriptor(SerialString(model_));
        } else if (type == rc::kDeviceDescriptor) {
            const std::vector<uint8_t> all = Descriptors(model_);
            descriptor.assign(all.begin(), all.begin() + 18);
        } else {
            return EPIPE;
        }
        *actualLength = std::min<int>(length, static_cast<int>(descriptor.size()));
        // The host gets no more than it asked for: 8 of the device descriptor's 18 bytes if length
        // is 8, all 18 if it is 255.
        std::copy_n(descriptor.begin(), *actualLength, data);
        return unplugged_ ? ENODEV : 0;
    }
    if (requestType == rc::kStandardIn && request == rc::kGetConfiguration) {
        data[0] = 1;
        *actualLength = 1;
        return unplugged_ ? ENODEV : 0;
    }
    if ((requestType & rc::kTypeMask) != rc::kVendorType) {
        return EPIPE;
    }

    Record(Hex(requestType, 2) + " " + Hex(request, 2) + " value=" + Hex(value, 4) +
           " index=" + Hex(index, 4));
    requests_.push_back({Microseconds(Clock::now()), requestType, request, value, index});
    How how = How::Stall;
    // Checked ahead of the branches below, so a purge that meets a fault does not empty the FIFO.
    if (FaultFor(Target::VendorRequest, request, value, &how)) {
        *hung = how == How::Hang;
        return *hung ? 0 : ErrnoOf(how);
    }
    const int channelNumber = ChannelOfIndex(index);
    if (channelNumber < 0) {
        return EPIPE;
    }
    Channel &channel = channels_[static_cast<size_t>(channelNumber)];
    if (Streaming(channel)) { // a request: the host is doing more than reading
        // Has to come before the purge below, which sets the flag back to false.
        channel.tally.streamingEnded = true;
    }
    if (requestType == rc::kVendorOut && request == rc::kReset && value == rc::kPurgeChipToHost) {
        // The chip-to-host FIFO; bytes the source makes later still come.
        channel.tally.left += channel.receive.Count();
        channel.receive.Clear();
        // A break at the first byte after the purge has nothing before it.
        while (!channel.tally.breaks.empty() &&
               channel.tally.breaks.front().at <= channel.tally.left) {
            // With 1000 bytes left before and 24 in the FIFO, left is now 1024: breaks at up to
            // 1024 go, one at 1025 stays.
            channel.tally.breaks.pop_front();
        }
        channel.source.counterAtPurge = channel.source.counter;
        channel.source.burstLeft = stream_.burst;
        tally_.breaksDelivered = 0;
        tally_.breaksDeliveredCounter8 = 0;
        channel.tally.deliveredSincePurge = 0;
        channel.tally.streamingEnded = false;
    } else if (requestType == rc::kVendorOut && request == rc::kReset &&
               value == rc::kPurgeHostToChip) {
        channel.sink.count = 0;
    } else if (requestType == rc::kVendorOut && request == rc::kSetLatencyTimer) {
        // Only the low byte counts: a value of 0x0110 sets 16 ms.
        channel.latencyMs = static_cast<uint8_t>(value & 0xFF);
    } else if (requestType == rc::kVendorIn && request == rc::kGetLatencyTimer && length >= 1) {
        data[0] = channel.latencyMs;
        *actualLength = 1;
    } else if (requestType == rc::kVendorIn && length > 0) {
        // Vendor reads without a branch of their own get 0xFF for the whole length asked.
        std::memset(data, 0xFF, length);
        *actualLength = length;
    }
    // Vendor writes that match no branch, such as a bit mode change, also succeed; beyond being
    // recorded and ending streaming they have no effect here.
    return 0;
}

} // namespace fifo_emulator
