// Text as a JSON string: the reports fifo-emulate and the benchmark write.
#ifndef FIFO_JSON_TEXT_H
#define FIFO_JSON_TEXT_H

#include <string>

namespace json_text {

// text in quotes, with quote, backslash and control bytes escaped.
std::string Quoted(const std::string &text);

} // namespace json_text

#endif
