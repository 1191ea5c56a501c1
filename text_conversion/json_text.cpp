/*
 * Quotes a string in one pass; apart from quote and backslash, bytes from 0x20 up go through
 * unchanged, so UTF-8 stays as it was.
 */
#include "json_text.h"

#include "number_text.h"

namespace json_text {

std::string Quoted(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            quoted += "\\u" + number_text::HexDigits(static_cast<unsigned char>(c), 4);
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace json_text
