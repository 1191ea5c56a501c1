// Text as a message or trace may show it, whatever bytes it holds: a user's
// argument or a device's string never puts a control byte on the terminal.
#ifndef FIFO_ESCAPED_TEXT_H
#define FIFO_ESCAPED_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace escaped_text {

// text with each byte outside printable ASCII, and each of alsoEscaped
// (a quote that would end it, a backslash), written \xNN; past its first
// most bytes, cut and ended with "...".
std::string Escaped(std::string_view text, std::string_view alsoEscaped = {},
                    size_t most = std::string_view::npos);

} // namespace escaped_text

#endif
