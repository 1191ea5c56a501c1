/*
 * Builds the shown form one input byte at a time, so most counts bytes of text, not of the longer
 * escaped result.
 */
#include "escaped_text.h"

#include "number_text.h"

namespace escaped_text {

std::string Escaped(std::string_view text, std::string_view alsoEscaped, size_t most)
{
    std::string shown;
    for (size_t index = 0; index < text.size(); ++index) {
        // Reached only while a byte is left, so a text of exactly most bytes gets no dots.
        if (index == most) {
            return shown + "...";
        }
        const char c = text[index];
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || alsoEscaped.find(c) != std::string_view::npos) {
            shown += "\\x" + number_text::HexDigits(byte, 2);
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace escaped_text
