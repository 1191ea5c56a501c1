/*
 * Turns a scenario, a text of items parted by semicolons, into devices, faults, receive arrivals
 * and switches of the shared simulator state. ApplyScenario splits and trims the items and hands
 * the compound values to parsers, which return whether they succeeded and give a reason in why. It
 * works on a copy of the state and stores that back only after the last item has parsed, so a bad
 * item leaves the state as it was. Devices, faults and arrivals are added to those already there,
 * while a repeated tx= replaces the earlier count.
 */
#include <cstdlib>
#include <string>

#include "sim_state.h"

namespace fifo_sim {

namespace {

struct NamedStatus {
    const char *name;
    FT_STATUS value;
};

// The names ParseStatus takes besides plain numbers; FT_OK is left out, since a fault has to fail.
const NamedStatus kStatusNames[] = {
    {"FT_INVALID_HANDLE", FT_INVALID_HANDLE},
    {"FT_DEVICE_NOT_FOUND", FT_DEVICE_NOT_FOUND},
    {"FT_DEVICE_NOT_OPENED", FT_DEVICE_NOT_OPENED},
    {"FT_IO_ERROR", FT_IO_ERROR},
    {"FT_INSUFFICIENT_RESOURCES", FT_INSUFFICIENT_RESOURCES},
    {"FT_INVALID_PARAMETER", FT_INVALID_PARAMETER},
    {"FT_INVALID_ARGS", FT_INVALID_ARGS},
    {"FT_NOT_SUPPORTED", FT_NOT_SUPPORTED},
    {"FT_OTHER_ERROR", FT_OTHER_ERROR},
};

// Gives an empty view for a blank item, which ApplyScenario then skips.
std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool ParseNumber(std::string_view text, uint32_t *value)
{
    // Ten digits are the most a uint32_t needs and cannot overflow the 64-bit sum; 4294967296
    // passes here and is refused by the range test below.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t number = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') {
            return false;
        }
        number = number * 10u + static_cast<uint64_t>(digit - '0');
    }
    if (number > UINT32_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

bool ParseOp(std::string_view text, Op *op)
{
    for (int index = 0; index < kOpCount; ++index) {
        if (text == OpName(static_cast<Op>(index))) {
            *op = static_cast<Op>(index);
            return true;
        }
    }
    return false;
}

bool ParseStatus(std::string_view text, FT_STATUS *status)
{
    for (const NamedStatus &named : kStatusNames) {
        if (text == named.name) {
            *status = named.value;
            return true;
        }
    }
    // A number outside the table is taken too, but 0 is refused, as it would inject a success.
    return ParseNumber(text, status) && *status != FT_OK;
}

// fail=OP[@N][:STATUS]
bool ParseFault(std::string_view text, Fault *fault, std::string *why)
{
    fault->status = FT_IO_ERROR;
    fault->nthCall = 0;
    // The status is cut off first, then the call number, which leaves the bare operation name:
    // OP@3:7 gives status 7, then call 3, then OP.
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        if (!ParseStatus(text.substr(colon + 1), &fault->status)) {
            *why = "unknown failure status (a non-zero number or an FT_ name)";
            return false;
        }
        text = text.substr(0, colon);
    }
    const size_t at = text.find('@');
    if (at != std::string_view::npos) {
        // Zero is refused because nthCall keeps 0 for a fault given without a call number.
        if (!ParseNumber(text.substr(at + 1), &fault->nthCall) || fault->nthCall == 0) {
            *why = "the call number after '@' must be 1 or more";
            return false;
        }
        text = text.substr(0, at);
    }
    if (!ParseOp(text, &fault->op)) {
        *why = "unknown driver operation";
        return false;
    }
    return true;
}

// rx=T:N
bool ParseArrival(std::string_view text, uint8_t *nextByte, Arrival *arrival, std::string *why)
{
    const size_t colon = text.find(':');
    uint32_t milliseconds = 0;
    uint32_t count = 0;
    if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), &milliseconds) ||
        !ParseNumber(text.substr(colon + 1), &count) || count > (1u << 24)) {
        *why = "expected rx=MILLISECONDS:BYTES (at most 16 MiB)";
        return false;
    }
    arrival->microsecondsAfterOpen = static_cast<uint64_t>(milliseconds) * 1000u;
    arrival->bytes.resize(count);
    for (uint8_t &byte : arrival->bytes) {
        // The values count on across the rx items of one scenario and wrap after 255: rx=5:3 gives
        // 0, 1, 2 and the next item starts at 3, so a lost or reordered byte shows.
        byte = (*nextByte)++;
    }
    return true;
}

} // namespace

bool ApplyScenario(std::string_view scenario, std::string *error)
{
    State parsed = GetState();
    uint8_t nextByte = 0;
    while (!scenario.empty()) {
        const size_t end = scenario.find(';');
        const std::string_view item = Trim(scenario.substr(0, end));
        scenario = end == std::string_view::npos ? std::string_view{} : scenario.substr(end + 1);
        if (item.empty()) {
            continue;
        }
        const size_t equals = item.find('=');
        // Only the whole item was trimmed, so a blank before the equals sign stays in the key and
        // makes it unknown.
        const std::string_view key = item.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
        const bool hasValue = equals != std::string_view::npos;
        std::string why;
        bool good = false;
        if (key == "device" && hasValue && !value.empty() && value.size() < 64) {
            Device device;
            device.serial = std::string(value);
            parsed.devices.push_back(device);
            good = true;
        } else if (key == "device") {
            why = "expected device=SERIAL";
        } else if (key == "fail" && hasValue) {
            Fault fault{};
            good = ParseFault(value, &fault, &why);
            if (good) {
                parsed.faults.push_back(fault);
            }
        } else if (key == "rx" && hasValue) {
            Arrival arrival;
            good = ParseArrival(value, &nextByte, &arrival, &why);
            if (good) {
                parsed.schedule.push_back(std::move(arrival));
            }
        } else if (key == "tx" && hasValue) {
            good = ParseNumber(value, &parsed.transmitCount);
            why = "expected tx=BYTES";
        } else if (key == "loopback" && !hasValue) {
            parsed.loopback = true;
            good = true;
        } else {
            why = "unknown item (device=, fail=, rx=, tx=, loopback)";
        }
        if (!good) {
            *error = "bad item '" + std::string(item) + "': " + why;
            return false;
        }
    }
    GetState() = std::move(parsed);
    return true;
}

} // namespace fifo_sim
