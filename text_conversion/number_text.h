// Numbers as users write them on command lines and in settings: whole
// numbers, byte counts with K, M or G, seconds with decimals, hexadecimal
// digits. Each caller says what is too large and words its own messages.
// Beside them, bytes and words written as hexadecimal.
#ifndef FIFO_NUMBER_TEXT_H
#define FIFO_NUMBER_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// value in lower-case hexadecimal digits, zero-padded to digits of them:
// HexDigits(0x1a, 4) is "001a", the form ParseHexDigits reads back.
std::string HexDigits(uint64_t value, int digits);

// The same after "0x": a byte, word or request as messages, traces and
// reports show it.
std::string Hex(uint64_t value, int digits);

// Each word as four hexadecimal digits, one after another.
std::string HexWords(const std::vector<uint16_t> &words);

} // namespace number_text

#endif
