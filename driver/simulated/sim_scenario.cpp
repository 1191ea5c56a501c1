/*
 * Turns a scenario string into simulator state. ApplyScenario splits it at semicolons, splits each
 * item at its first equals sign and hands the value to the parser for that key; a parser that
 * refuses it returns false with a reason, which is reported together with the escaped item.
 * Everything is applied to a copy of the current State that replaces the live one only after the
 * last item has parsed. The rx items share a running byte counter and a byte total, so their order
 * among themselves matters.
 */
#include <cstdio>
#include <string>

#include "escaped_text.h"
#include "number_text.h"
#include "sim_state.h"
#include "status_text.h"

namespace fifo_sim {

namespace {

// An item is echoed at most this long, so a runaway value stays one
// readable line.
const size_t kShownItemLength = 60;

// Drops spaces and tabs only; text of nothing else gives an empty view. The result points into the
// given text and must not outlive it.
std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

using number_text::Parsed;

// Writes *value only on Good, so a caller's default survives a failed parse. The UINT32_MAX limit
// handed to ParseWhole is what makes the narrowing from 64 bits lossless.
Parsed ParseNumber(std::string_view text, uint32_t *value)
{
    uint64_t number = 0;
    const Parsed parsed = number_text::ParseWhole(text, UINT32_MAX, &number);
    if (parsed == Parsed::Good) {
        *value = static_cast<uint32_t>(number);
    }
    return parsed;
}

// Casts each index from 0 to kOpCount - 1 to an Op, so the enumerators must stay consecutive from
// 0 and kOpCount must match them. The name has to equal OpName's spelling exactly, case included.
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

// Names are tried before numbers. A status of 0 is refused because it is FT_OK, and a fault
// carrying it would report success.
bool ParseStatus(std::string_view text, FT_STATUS *status, std::string *why)
{
    if (status_text::FailureByName(text, status)) {
        return true;
    }
    switch (ParseNumber(text, status)) {
    case Parsed::Good:
        if (*status != FT_OK) {
            return true;
        }
        *why = "the failure status must not be 0 (FT_OK)";
        return false;
    case Parsed::TooLarge:
        *why = "the failure status is too large (at most 4294967295)";
        return false;
    case Parsed::NotANumber:
        break;
    }
    *why =
        "unknown failure status: give a non-zero number or one of " + status_text::FailureNames();
    return false;
}

// fail=OP[@N][:STATUS]
bool ParseFault(std::string_view text, Fault *fault, std::string *why)
{
    // These defaults stand when a part is left out: a bare OP fails with FT_IO_ERROR, and an
    // nthCall of 0 means every call.
    fault->status = FT_IO_ERROR;
    fault->nthCall = 0;
    // The text is taken apart from its end: "OP@3:5" gives status 5 and leaves "OP@3", which gives
    // call 3 and leaves "OP" for ParseOp. A colon must therefore come after the '@' part.
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        if (!ParseStatus(Trim(text.substr(colon + 1)), &fault->status, why)) {
            return false;
        }
        text = Trim(text.substr(0, colon));
    }
    const size_t at = text.find('@');
    if (at != std::string_view::npos) {
        switch (ParseNumber(Trim(text.substr(at + 1)), &fault->nthCall)) {
        case Parsed::NotANumber:
            *why = "the call number after '@' is not a number";
            return false;
        case Parsed::TooLarge:
            *why = "the call number after '@' is too large (at most 4294967295)";
            return false;
        case Parsed::Good:
            break;
        }
        // Refused because a stored 0 already means every call, so "@0" would quietly fail all of
        // them.
        if (fault->nthCall == 0) {
            *why = "the call number after '@' must be 1 or more";
            return false;
        }
        text = Trim(text.substr(0, at));
    }
    if (!ParseOp(text, &fault->op)) {
        *why = "unknown driver operation";
        return false;
    }
    return true;
}

// rx=T:N[:FIRST]; the bytes continue the scenario's running counter, or
// start it anew at FIRST.
bool ParseArrival(std::string_view text, uint64_t *scheduled, uint8_t *nextByte, Arrival *arrival,
                  std::string *why)
{
    const size_t colon = text.find(':');
    const size_t second = colon == std::string_view::npos ? colon : text.find(':', colon + 1);
    uint32_t milliseconds = 0;
    uint32_t count = 0;
    uint32_t first = *nextByte;
    // The missing colon is tested first, since the later tests cut the text relative to it.
    // Without a second colon, the length computed for the count is far larger than the text, and
    // substr stops at its end: "5:100" gives 5 ms and 100 bytes.
    if (colon == std::string_view::npos ||
        ParseNumber(Trim(text.substr(0, colon)), &milliseconds) != Parsed::Good ||
        ParseNumber(Trim(text.substr(colon + 1, second - colon - 1)), &count) != Parsed::Good ||
        (second != std::string_view::npos &&
         (ParseNumber(Trim(text.substr(second + 1)), &first) != Parsed::Good || first > 255))) {
        *why = "expected rx=MILLISECONDS:BYTES or rx=MILLISECONDS:BYTES:FIRST (0 to 255)";
        return false;
    }
    // The sum is made in 64 bits, so a count near 4294967295 cannot wrap past the limit. It is
    // checked before anything is stored, leaving the total and the counter untouched on failure.
    if (*scheduled + count > kScenarioByteLimit) {
        *why = "the scenario's received bytes would pass " +
               std::to_string(kScenarioByteLimit >> 20) + " MiB in all";
        return false;
    }
    // A run is stored as its start and length instead of its bytes. The counter wraps at 256: 300
    // bytes from 250 end at 550, so the next rx item without a FIRST starts at 550 - 512 = 38.
    arrival->microsecondsAfterOpen = static_cast<uint64_t>(milliseconds) * 1000u;
    arrival->counterStart = static_cast<uint8_t>(first);
    arrival->counterLength = count;
    *scheduled += count;
    *nextByte = static_cast<uint8_t>(first + count);
    return true;
}

} // namespace

// The item as one line: control and non-ASCII bytes escaped, long ones cut.
std::string Printable(std::string_view item)
{
    return escaped_text::Escaped(item, "\\'", kShownItemLength);
}

bool ApplyScenario(std::string_view scenario, std::string *error)
{
    // The copy includes what is already set up, so a scenario adds to it: devices, faults,
    // arrivals and unplugs are appended, while single settings such as tx or eeprom are
    // overwritten.
    State parsed = GetState();
    uint64_t scheduled = 0;
    uint8_t nextByte = 0;
    // Picks up from the arrivals already scheduled, so the byte limit on rx items counts those of
    // earlier calls too and the counter goes on from the last arrival's run.
    for (const Arrival &arrival : parsed.schedule) {
        scheduled += arrival.bytes.size() + arrival.counterLength;
        nextByte = static_cast<uint8_t>(arrival.counterStart + arrival.counterLength);
    }
    while (!scenario.empty()) {
        const size_t end = scenario.find(';');
        const std::string_view item = Trim(scenario.substr(0, end));
        scenario = end == std::string_view::npos ? std::string_view{} : scenario.substr(end + 1);
        // Empty items are skipped, so a trailing or doubled semicolon does no harm.
        if (item.empty()) {
            continue;
        }
        // Only the first equals sign separates key and value, so an eeprom-file path may contain
        // further ones, though not a semicolon.
        const size_t equals = item.find('=');
        const std::string_view key = Trim(item.substr(0, equals));
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : Trim(item.substr(equals + 1));
        // Tells "loopback" from "loopback=": the second has a value, though an empty one, and is
        // refused as an unknown item.
        const bool hasValue = equals != std::string_view::npos;
        std::string why;
        bool good = false;
        if (key == "device" && hasValue) {
            DeviceProperties properties;
            good = ParseDeviceItem(value, &properties, &why);
            if (good) {
                AttachTo(&parsed, properties);
            }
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
            good = ParseArrival(value, &scheduled, &nextByte, &arrival, &why);
            if (good) {
                parsed.schedule.push_back(std::move(arrival));
            }
        } else if (key == "tx" && hasValue) {
            switch (ParseNumber(value, &parsed.transmitCount)) {
            case Parsed::Good:
                good = true;
                break;
            case Parsed::TooLarge:
                why = "the transmit count is too large (at most 4294967295)";
                break;
            case Parsed::NotANumber:
                why = "expected tx=BYTES";
                break;
            }
        } else if (key == "loopback" && !hasValue) {
            parsed.loopback = true;
            good = true;
        } else if (key == "rx-from-purge" && !hasValue) {
            parsed.receiveFromPurge = true;
            good = true;
        } else if (key == "eeprom" &&
                   eeprom_codec::BuiltInImageByName(value, &parsed.eepromImage)) {
            // An image is built from the State when a device's EEPROM is first needed, so this
            // also covers device items standing earlier in the same scenario.
            good = true;
        } else if (key == "eeprom") {
            // Reached when the branch above knows the key but cannot read its value; the same
            // pairing serves eeprom-size and eeprom-file. Keep each pair in this order, or good
            // values would be refused.
            why = "expected eeprom=fifo, eeprom=uart or eeprom=blank";
        } else if (key == "eeprom-size" && eeprom_codec::PartWordsOf(value) != 0) {
            parsed.eepromWords = eeprom_codec::PartWordsOf(value);
            good = true;
        } else if (key == "eeprom-size") {
            why = "expected eeprom-size=64, eeprom-size=128 or eeprom-size=256";
        } else if (key == "eeprom-file" && !value.empty()) {
            parsed.eepromFile = std::string(value);
            good = true;
        } else if (key == "eeprom-file") {
            why = "expected eeprom-file=PATH";
        } else if (key == "unplug" || key == "replug") {
            good = ParsePlugItem(key, value, &parsed.plug, &why);
        } else {
            why = "unknown item (device=, fail=, rx=, tx=, loopback, rx-from-purge, eeprom=, "
                  "eeprom-size=, eeprom-file=, unplug=, replug=)";
        }
        if (!good) {
            *error = "bad item '" + Printable(item) + "': " + why;
            return false;
        }
    }
    // The live State changes only here. Its device list is replaced as a whole, so a Device
    // reference taken earlier must not be used after this call.
    GetState() = std::move(parsed);
    return true;
}

} // namespace fifo_sim
