/*
 * Converts fault rules between text and FaultRule. ParseFault splits at the first colon, takes @N
 * off the right half, looks up what remains in kHows, and reads the left half last. It fills a
 * local rule and copies it out only on success, so a failed parse leaves the caller's rule as it
 * was. FaultText searches the same table by value, so a name added there serves both directions.
 */
#include "fault_text.h"

#include "number_text.h"

namespace fifo_emulator {

namespace {

// A hexadecimal number with its 0x, of at most digits digits.
bool ParseHex(const std::string &text, int digits, unsigned long *value)
{
    uint64_t parsed = 0;
    if (text.size() < 2 || (text.compare(0, 2, "0x") != 0 && text.compare(0, 2, "0X") != 0) ||
        number_text::ParseHexDigits(std::string_view(text).substr(2), digits, &parsed) !=
            number_text::Parsed::Good) {
        return false;
    }
    *value = static_cast<unsigned long>(parsed);
    return true;
}

const struct {
    const char *name;
    How how;
} kHows[] = {{"hang", How::Hang},     {"stall", How::Stall},       {"eproto", How::Eproto},
             {"enodev", How::Enodev}, {"overflow", How::Overflow}, {"unplug", How::Unplug}};

bool ParseHow(const std::string &text, How *how)
{
    for (const auto &entry : kHows) {
        if (text == entry.name) {
            *how = entry.how;
            return true;
        }
    }
    return false;
}

} // namespace

bool ParseFault(const std::string &text, FaultRule *rule, std::string *error)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        *error = "'" + text + "': expected WHAT:HOW[@N]";
        return false;
    }
    const std::string what = text.substr(0, colon);
    std::string how = text.substr(colon + 1);
    // BulkIn only fills the field, which has no default; each branch that succeeds below sets the
    // target.
    FaultRule parsed{Target::BulkIn};
    const size_t at = how.find('@');
    if (at != std::string::npos) {
        const std::string nth = how.substr(at + 1);
        uint64_t value = 0;
        // The upper bound keeps the cast to 32 bits lossless. Zero is refused because nth 0 in a
        // rule means every event, which the text expresses by leaving @N out.
        if (number_text::ParseWhole(nth, UINT32_MAX, &value) != number_text::Parsed::Good ||
            value == 0) {
            *error = "'" + text + "': N after '@' must be a whole number from 1";
            return false;
        }
        parsed.nth = static_cast<uint32_t>(value);
        // Drops the suffix before the name is looked up: "stall@3" becomes "stall", with nth
        // already 3.
        how.resize(at);
    }
    if (!ParseHow(how, &parsed.how)) {
        *error = "'" + text + "': HOW must be hang, stall, eproto, enodev, overflow or unplug";
        return false;
    }
    if (what == "in" || what == "out") {
        parsed.target = what == "in" ? Target::BulkIn : Target::BulkOut;
    } else if (what.compare(0, 8, "request=") == 0) {
        parsed.target = Target::VendorRequest;
        const std::string code = what.substr(8);
        const size_t slash = code.find('/');
        unsigned long request = 0;
        unsigned long value = 0;
        // With no slash, substr(0, npos) is the whole code and the second parse is skipped. The
        // limits of 2 and 4 digits make the casts below fit: request=0x09/0x0010 gives request 9
        // and value 16.
        if (!ParseHex(code.substr(0, slash), 2, &request) ||
            (slash != std::string::npos && !ParseHex(code.substr(slash + 1), 4, &value))) {
            *error = "'" + text + "': a request is request=0xRR or request=0xRR/0xVVVV";
            return false;
        }
        parsed.request = static_cast<uint8_t>(request);
        // The -1 keeps "any value" apart from an explicit 0x0000, which matches only zero.
        parsed.value = slash == std::string::npos ? -1 : static_cast<int>(value);
    } else {
        *error = "'" + text + "': WHAT must be request=0xRR[/0xVVVV], in or out";
        return false;
    }
    *rule = parsed;
    return true;
}

std::string FaultText(const FaultRule &rule)
{
    std::string text;
    if (rule.target == Target::VendorRequest) {
        text = "request=" + number_text::Hex(rule.request, 2);
        if (rule.value >= 0) {
            text += "/" + number_text::Hex(static_cast<uint64_t>(rule.value), 4);
        }
    } else {
        text = rule.target == Target::BulkIn ? "in" : "out";
    }
    for (const auto &entry : kHows) {
        if (entry.how == rule.how) {
            text += std::string(":") + entry.name;
        }
    }
    if (rule.nth != 0) {
        text += "@" + std::to_string(rule.nth);
    }
    return text;
}

} // namespace fifo_emulator
