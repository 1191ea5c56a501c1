#include "status_text.h"

namespace status_text {

namespace {

struct NamedStatus {
    const char *name;
    FT_STATUS value;
};

// Every failure status of the driver API.
const NamedStatus kFailures[] = {
    {"FT_INVALID_HANDLE", FT_INVALID_HANDLE},
    {"FT_DEVICE_NOT_FOUND", FT_DEVICE_NOT_FOUND},
    {"FT_DEVICE_NOT_OPENED", FT_DEVICE_NOT_OPENED},
    {"FT_IO_ERROR", FT_IO_ERROR},
    {"FT_INSUFFICIENT_RESOURCES", FT_INSUFFICIENT_RESOURCES},
    {"FT_INVALID_PARAMETER", FT_INVALID_PARAMETER},
    {"FT_INVALID_BAUD_RATE", FT_INVALID_BAUD_RATE},
    {"FT_DEVICE_NOT_OPENED_FOR_ERASE", FT_DEVICE_NOT_OPENED_FOR_ERASE},
    {"FT_DEVICE_NOT_OPENED_FOR_WRITE", FT_DEVICE_NOT_OPENED_FOR_WRITE},
    {"FT_FAILED_TO_WRITE_DEVICE", FT_FAILED_TO_WRITE_DEVICE},
    {"FT_EEPROM_READ_FAILED", FT_EEPROM_READ_FAILED},
    {"FT_EEPROM_WRITE_FAILED", FT_EEPROM_WRITE_FAILED},
    {"FT_EEPROM_ERASE_FAILED", FT_EEPROM_ERASE_FAILED},
    {"FT_EEPROM_NOT_PRESENT", FT_EEPROM_NOT_PRESENT},
    {"FT_EEPROM_NOT_PROGRAMMED", FT_EEPROM_NOT_PROGRAMMED},
    {"FT_INVALID_ARGS", FT_INVALID_ARGS},
    {"FT_NOT_SUPPORTED", FT_NOT_SUPPORTED},
    {"FT_OTHER_ERROR", FT_OTHER_ERROR},
};

} // namespace

std::string StatusName(FT_STATUS status)
{
    if (status == FT_OK) {
        return "FT_OK";
    }
    for (const NamedStatus &named : kFailures) {
        if (named.value == status) {
            return named.name;
        }
    }
    return "status " + std::to_string(status);
}

bool FailureByName(std::string_view name, FT_STATUS *status)
{
    for (const NamedStatus &named : kFailures) {
        if (name == named.name) {
            *status = named.value;
            return true;
        }
    }
    return false;
}

std::string FailureNames()
{
    std::string names;
    for (const NamedStatus &named : kFailures) {
        names += names.empty() ? named.name : std::string(" ") + named.name;
    }
    return names;
}

const char *DeviceTypeName(uint32_t type)
{
    switch (type) {
    case FT_DEVICE_AM:
        return "FT8U232AM";
    case FT_DEVICE_BM:
        return "FT232BM";
    case FT_DEVICE_100AX:
        return "FT8U100AX";
    case FT_DEVICE_2232C:
        return "FT2232C";
    case FT_DEVICE_232R:
        return "FT232R";
    case FT_DEVICE_2232H:
        return "FT2232H";
    case FT_DEVICE_4232H:
        return "FT4232H";
    case FT_DEVICE_232H:
        return "FT232H";
    case FT_DEVICE_X_SERIES:
        return "FT-X";
    default:
        return "FTDI chip";
    }
}

} // namespace status_text
