// The names the tools print.
#include "eeprom_codec.h"

namespace eeprom_codec {

const char *ChipName(Chip chip) { return FactsOf(chip).name; }

// The switch has no default, so a compiler can warn when a new type lacks a name here. The return
// after it answers for a value outside the enum.
const char *ChannelTypeName(ChannelType type)
{
    switch (type) {
    case ChannelType::Uart:
        return "UART";
    case ChannelType::Fifo245:
        return "245 FIFO";
    case ChannelType::CpuFifo:
        return "CPU FIFO";
    case ChannelType::Opto:
        return "opto-isolated";
    case ChannelType::Ft1248:
        return "FT1248";
    }
    return "unknown";
}

const char *DriverName(Driver driver) { return driver == Driver::Vcp ? "VCP" : "D2XX"; }

} // namespace eeprom_codec
