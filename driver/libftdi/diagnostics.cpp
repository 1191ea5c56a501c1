/*
 * Writes prefixed lines to standard error, asking the environment anew for each message.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "diagnostics.h"

namespace fifo_libftdi {

bool DiagnosticsEnabled()
{
    const char *setting = std::getenv("FIFO_DRIVER_DIAGNOSTICS");
    // Unset, empty and exactly "0" mean off; "00" or "no" turns the messages on.
    return setting != nullptr && setting[0] != '\0' && !(setting[0] == '0' && setting[1] == '\0');
}

void Diagnose(const char *format, ...)
{
    if (!DiagnosticsEnabled()) {
        return;
    }
    std::fputs("fifo-setup driver: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}

} // namespace fifo_libftdi
