// The FTDI chips the adapter opens: their product ids and channel counts.
#ifndef FIFO_LIBFTDI_CHIP_MODELS_H
#define FIFO_LIBFTDI_CHIP_MODELS_H

#include <cstdint>

namespace fifo_libftdi {

const uint16_t kFtdiVendorId = 0x0403;

struct ChipModel {
    uint16_t productId;
    int channels;
};

inline constexpr ChipModel kChipModels[] = {
    {0x6001, 1}, {0x6010, 2}, {0x6011, 4}, {0x6014, 1}, {0x6015, 1},
};

} // namespace fifo_libftdi

#endif
