/*
 * Translates between driver statuses and their names through one table, kFailures, searched by
 * value or by name. FT_OK is kept out of the table and handled apart in KnownStatusName, so a
 * lookup by name yields only failures. StatusName builds on KnownStatusName and falls back to the
 * number. Chip names come from the table of eeprom_codec instead.
 */
#include "status_text.h"

#include "chip_facts.h"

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

const char *KnownStatusName(FT_STATUS status)
{
    if (status == FT_OK) {
        return "FT_OK";
    }
    for (const NamedStatus &named : kFailures) {
        if (named.value == status) {
            // A string literal, so the pointer stays good for the whole run and is not the
            // caller's to free.
            return named.name;
        }
    }
    return nullptr;
}

std::string StatusName(FT_STATUS status)
{
    const char *known = KnownStatusName(status);
    // The null test must come first, since a std::string cannot be built from a null pointer.
    return known != nullptr ? known : "status " + std::to_string(status);
}

// The match is exact, case included; *status is left untouched when nothing matches.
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
        // Only names after the first bring a space, so the list has none at either end.
        names += names.empty() ? named.name : std::string(" ") + named.name;
    }
    return names;
}

const char *DeviceTypeName(uint32_t type)
{
    const eeprom_codec::ChipFacts *chip = eeprom_codec::ChipOfType(type);
    return chip != nullptr ? chip->name : "FTDI chip";
}

} // namespace status_text
