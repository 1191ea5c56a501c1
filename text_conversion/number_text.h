// Numbers as users write them on command lines and in settings: whole
// numbers, byte counts with K, M or G, seconds with decimals, hexadecimal
// digits. Each caller says what is too large and words its own messages.
#ifndef FIFO_NUMBER_TEXT_H
#define FIFO_NUMBER_TEXT_H

#include <cstdint>
#include <string_view>

namespace number_text {

enum class Parsed { Good, NotANumber, TooLarge };

// Decimal digits only, at most most.
Parsed ParseWhole(std::string_view text, uint64_t most, uint64_t *value);

// Digits and an optional K, M or G (also lower case), powers of 1024; at
// most what 64 bits hold.
Parsed ParseSize(std::string_view text, uint64_t *value);

// Seconds with decimals, as whole milliseconds (digits past the third
// decimal are read and dropped); at most mostMs.
Parsed ParseSeconds(std::string_view text, uint64_t mostMs, uint64_t *milliseconds);

// Hexadecimal digits only, at most digits of them.
Parsed ParseHexDigits(std::string_view text, int digits, uint64_t *value);

} // namespace number_text

#endif
