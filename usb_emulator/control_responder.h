// What the chip answers on its control endpoint: the standard requests a
// host makes of every device (status, descriptors, configuration,
// interface, endpoint halts), FTDI's vendor requests (purges, latency
// timer, bit mode, modem status, pins) and the EEPROM's words. A request
// the chip does not know, or one it knows sent the wrong way, stalls.
#ifndef FIFO_EMULATOR_CONTROL_RESPONDER_H
#define FIFO_EMULATOR_CONTROL_RESPONDER_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "chip_model.h"
#include "fifo_side.h"
#include "stream.h"

namespace fifo_emulator {

// One request's setup packet.
struct Setup {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};
Setup SetupOf(const uint8_t *bytes);
// Answers with the bytes, cut to the length the host asked for; 0.
int Give(const std::vector<uint8_t> &bytes, uint16_t length, uint8_t *data, int *actualLength);
int Give(std::initializer_list<uint8_t> bytes, uint16_t length, uint8_t *data, int *actualLength);

class ControlResponder {
public:
    ControlResponder(const ChipModel &model, const Stream &stream, std::vector<FifoSide> &fifos);

    const std::vector<uint16_t> &Eeprom() const { return eeprom_; }
    // Answers a request with data of up to setup.length bytes; 0, or the
    // errno of a stall.
    int Answer(const Setup &setup, uint8_t *data, int *actualLength, Clock::time_point now);
    // The interface number of a vendor request's index, or -1.
    int ChannelOfIndex(uint16_t index) const;
    int ChannelOfEndpoint(uint8_t endpoint) const;
    // The host set the configuration or an interface's alternate setting
    // through usbfs's own requests; false when the chip has none such.
    // Either returns the endpoints it names to their defaults: no halt.
    bool SetConfiguration(unsigned value, Clock::time_point now);
    bool Configured() const { return configuration_ != 0; }
    bool SetInterface(unsigned interface, unsigned alternate, Clock::time_point now);

private:
    int Standard(const Setup &setup, uint8_t *data, int *actualLength, Clock::time_point now);
    int Descriptor(const Setup &setup, uint8_t *data, int *actualLength) const;
    int Vendor(const Setup &setup, uint8_t *data, int *actualLength);
    int Eeprom(const Setup &setup, uint8_t *data, int *actualLength);
    void SetBitMode(int channel, uint8_t mode);
    // An endpoint's queue by its address; null for one the chip lacks.
    EndpointQueue *EndpointOf(uint16_t address);

    const ChipModel &model_;
    const Stream &stream_;
    std::vector<FifoSide> &fifos_;
    std::vector<uint16_t> eeprom_;
    const Identity identity_;
    uint8_t configuration_;
    bool remoteWakeupEnabled_ = false;
    std::vector<uint8_t> bitModes_;
};

} // namespace fifo_emulator

#endif
