#include "descriptors.h"

#include "wire.h"

namespace fifo_emulator {

namespace {

const uint16_t kVendorId = 0x0403;

void PutLe16(std::vector<uint8_t> *bytes, uint16_t value)
{
    bytes->push_back(static_cast<uint8_t>(value & 0xFF));
    bytes->push_back(static_cast<uint8_t>(value >> 8));
}

} // namespace

std::vector<uint8_t> Descriptors(const ChipModel &model)
{
    std::vector<uint8_t> bytes = {18, 0x01};
    PutLe16(&bytes, 0x0200);
    bytes.insert(bytes.end(), {0x00, 0x00, 0x00, 64});
    PutLe16(&bytes, kVendorId);
    PutLe16(&bytes, model.productId);
    PutLe16(&bytes, model.bcdDevice);
    bytes.insert(bytes.end(), {kManufacturerIndex, kProductIndex, kSerialIndex, 1});

    const uint16_t total = static_cast<uint16_t>(9 + model.channels * (9 + 7 + 7));
    bytes.insert(bytes.end(), {9, 0x02});
    PutLe16(&bytes, total);
    bytes.insert(bytes.end(), {static_cast<uint8_t>(model.channels), 1, 0, 0x80, 50});
    for (int channel = 0; channel < model.channels; ++channel) {
        bytes.insert(bytes.end(), {9, 0x04, static_cast<uint8_t>(channel), 0, 2, 0xFF, 0xFF, 0xFF,
                                   kProductIndex});
        bytes.insert(bytes.end(), {7, 0x05, static_cast<uint8_t>(0x81 + 2 * channel), 0x02});
        PutLe16(&bytes, wire::kPacketSize);
        bytes.push_back(0);
        bytes.insert(bytes.end(), {7, 0x05, static_cast<uint8_t>(0x02 + 2 * channel), 0x02});
        PutLe16(&bytes, wire::kPacketSize);
        bytes.push_back(0);
    }
    return bytes;
}

std::string ManufacturerString(const ChipModel &) { return "FTDI"; }

std::string ProductString(const ChipModel &model)
{
    return model.channels > 1 ? "Dual RS232-HS" : "FT232H";
}

std::string SerialString(const ChipModel &model) { return model.serial; }

} // namespace fifo_emulator
