/*
 * Turns numbers written by users into integers, and integers into hexadecimal text. The decimal
 * parsers all rest on LeadingDigits, which reads on after a number has grown too large, so that
 * malformed text is NotANumber even when its digits also exceed the limit. ParseSize takes off its
 * suffix and leaves the rest to ParseWhole. A parser writes its result only when it returns Good,
 * so a caller's earlier value survives a failure.
 */
#include "number_text.h"

namespace number_text {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal digits at the front of text, read into *value unless they
// exceed most; the count of digits read.
size_t LeadingDigits(std::string_view text, uint64_t most, uint64_t *value, bool *tooLarge)
{
    uint64_t number = 0;
    size_t index = 0;
    *tooLarge = false;
    for (; index < text.size() && IsDigit(text[index]); ++index) {
        const uint64_t digit = static_cast<uint64_t>(text[index] - '0');
        // Tested before the multiplication, so number never wraps: with most 255, the 6 of "256"
        // allows at most (255 - 6) / 10 = 24 before it, and 25 is more. Once set, the flag stays
        // set, even if a later digit would fit.
        if (digit > most || number > (most - digit) / 10) {
            *tooLarge = true;
        } else {
            number = number * 10 + digit;
        }
    }
    *value = number;
    return index;
}

} // namespace

Parsed ParseWhole(std::string_view text, uint64_t most, uint64_t *value)
{
    uint64_t number = 0;
    bool tooLarge = false;
    const size_t digits = LeadingDigits(text, most, &number, &tooLarge);
    if (digits == 0 || digits != text.size()) {
        return Parsed::NotANumber;
    }
    if (tooLarge) {
        return Parsed::TooLarge;
    }
    *value = number;
    return Parsed::Good;
}

Parsed ParseSize(std::string_view text, uint64_t *value)
{
    unsigned shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
        case 'k':
            shift = 10;
            break;
        case 'M':
        case 'm':
            shift = 20;
            break;
        case 'G':
        case 'g':
            shift = 30;
            break;
        default:
            break;
        }
    }
    uint64_t number = 0;
    // The limit is shifted down so that shifting the number back up loses no bits. A suffix alone,
    // as "K", leaves no digits and is NotANumber.
    const Parsed whole = ParseWhole(shift == 0 ? text : text.substr(0, text.size() - 1),
                                    UINT64_MAX >> shift, &number);
    if (whole == Parsed::Good) {
        *value = number << shift;
    }
    return whole;
}

Parsed ParseSeconds(std::string_view text, uint64_t mostMs, uint64_t *milliseconds)
{
    uint64_t whole = 0;
    bool tooLarge = false;
    size_t index = LeadingDigits(text, mostMs / 1000, &whole, &tooLarge);
    // Digits on one side of the point are enough: ".5" is 500 and "2." is 2000, but "." alone is
    // refused.
    bool digits = index != 0;
    uint64_t fraction = 0;
    if (index < text.size() && text[index] == '.') {
        uint64_t scale = 1000;
        for (++index; index < text.size() && IsDigit(text[index]); ++index) {
            digits = true;
            // The scale goes 100, 10, 1, and then digits are only checked: "1.2345" adds 200, 30
            // and 4, giving 1234 ms, cut and not rounded.
            if (scale > 1) {
                scale /= 10;
                fraction += static_cast<uint64_t>(text[index] - '0') * scale;
            }
        }
    }
    if (!digits || index != text.size()) {
        return Parsed::NotANumber;
    }
    // The limit on whole seconds is not enough: with mostMs 1500, "1.6" passes it with 1, and only
    // the sum of 1600 shows the excess.
    if (tooLarge || whole * 1000 + fraction > mostMs) {
        return Parsed::TooLarge;
    }
    *milliseconds = whole * 1000 + fraction;
    return Parsed::Good;
}

Parsed ParseHexDigits(std::string_view text, int digits, uint64_t *value)
{
    if (text.empty()) {
        return Parsed::NotANumber;
    }
    uint64_t number = 0;
    for (const char c : text) {
        int nibble = -1;
        if (IsDigit(c)) {
            nibble = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            nibble = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        }
        if (nibble < 0) {
            return Parsed::NotANumber;
        }
        number = (number << 4) | static_cast<uint64_t>(nibble);
    }
    // Judged after the loop, so a wrong character outranks excess length. Leading zeros count:
    // "001a" is TooLarge for two digits.
    if (text.size() > static_cast<size_t>(digits)) {
        return Parsed::TooLarge;
    }
    *value = number;
    return Parsed::Good;
}

std::string HexDigits(uint64_t value, int digits)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    // Runs at least once, so zero still gives "0". The width is a minimum: 0x123 with two digits
    // is "123", not cut.
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
        --digits;
    } while (value != 0 || digits > 0);
    return text;
}

std::string Hex(uint64_t value, int digits) { return "0x" + HexDigits(value, digits); }

std::string HexWords(const std::vector<uint16_t> &words)
{
    std::string text;
    for (const uint16_t word : words) {
        text += HexDigits(word, 4);
    }
    return text;
}

} // namespace number_text
