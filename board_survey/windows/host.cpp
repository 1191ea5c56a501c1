// Windows: the vendor's driver is the only one a channel can have, any
// user may open it, and its location is its own number.
#include "host.h"

#include <cstdio>

namespace board_host {

std::string LocationText(uint32_t locId)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(locId));
    return text;
}

KernelHolder InterfaceHolder(const Device &, int) { return {}; }

Access DeviceAccess(const Device &) { return {}; }

std::string AccessFix() { return ""; }

std::string SerialDriverRelease(const Device &, int) { return ""; }

} // namespace board_host
