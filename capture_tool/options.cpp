/*
 * Fills a CaptureOptions from the command line and refuses values and combinations the capture
 * does not take. command_line::Parse reads the arguments against the table from CaptureTool and
 * calls back for options and operands; Letter maps an option to one character, and ApplyValue
 * checks its value and stores it. The reason for a refusal ends up in the caller's message buffer.
 * Combinations are judged only after all arguments are read, so the order of the options does not
 * matter.
 */
#include "options.h"
#include "escaped_text.h"
#include "number_text.h"
#include "option_table.h"

#include <cstdio>
#include <cstring>

namespace {

// Text from the command line as it may be shown: printable ASCII, cut.
std::string Shown(const char *text) { return escaped_text::Escaped(text, {}, 40); }

// Seconds with decimals, as whole milliseconds, of a limit that fits 32
// bits; more than zero.
bool ParseSeconds(const char *text, uint32_t *milliseconds)
{
    uint64_t parsed = 0;
    // The limit passed here is what keeps the cast below lossless. A parsed 0 is refused as well;
    // 1.5 becomes 1500.
    if (number_text::ParseSeconds(text, UINT32_MAX, &parsed) != number_text::Parsed::Good ||
        parsed == 0) {
        return false;
    }
    *milliseconds = static_cast<uint32_t>(parsed);
    return true;
}

bool ParseSize(const char *text, uint64_t *value)
{
    return number_text::ParseSize(text, value) == number_text::Parsed::Good;
}

// Checks one value and stores it in its field, or returns false. Each case sets *why before it
// looks at the value, so a refusal there carries the words that follow "wants" in the message. A
// letter without a case falls to the default and is refused.
bool ApplyValue(char name, const char *value, CaptureOptions *options, const char **why)
{
    uint64_t size = 0;
    switch (name) {
    case 'n':
        *why = "a byte count of 1 or more (K, M, G allowed)";
        if (!ParseSize(value, &size) || size == 0) {
            return false;
        }
        options->byteLimit = size;
        return true;
    case 'l':
        *why = "a byte count of 1 or more (K, M, G allowed)";
        // Zero is refused because ParseOptions reads a nonzero loopbackBytes as the sign that a
        // loopback was asked for.
        if (!ParseSize(value, &size) || size == 0) {
            return false;
        }
        options->loopbackBytes = size;
        return true;
    case 'b':
        *why = "a block size from 1 to 128K";
        // Compared with the limit while still 64 bits wide, so the narrowing below loses nothing;
        // 64K arrives as 65536.
        if (!ParseSize(value, &size) || size == 0 || size > kMaxBlockSize) {
            return false;
        }
        options->blockSize = static_cast<uint32_t>(size);
        return true;
    case 't':
        *why = "a number of seconds above 0";
        return ParseSeconds(value, &options->secondsLimitMs);
    case 'i':
        *why = "a number of seconds above 0";
        return ParseSeconds(value, &options->idleLimitMs);
    case 'W':
        *why = "a number of seconds above 0";
        // Set here so that --events with --reconnect-wait alone passes the last check in
        // ParseOptions.
        options->reconnect = true;
        return ParseSeconds(value, &options->reconnectWaitMs);
    case 's':
        // As long as a built-in serial may be.
        *why = "a serial of 1 to 16 characters";
        if (value[0] == '\0' || std::strlen(value) > 16) {
            return false;
        }
        options->serial = value;
        return true;
    case 'E':
        *why = "a file name";
        if (value[0] == '\0') {
            return false;
        }
        options->eventsFile = value;
        return true;
    case 'c':
        *why = "counter8, counter32 or none";
        if (std::strcmp(value, "counter8") == 0) {
            options->check = CounterCheck::Counter8;
        } else if (std::strcmp(value, "counter32") == 0) {
            options->check = CounterCheck::Counter32;
        } else if (std::strcmp(value, "none") == 0) {
            options->check = CounterCheck::None;
        } else {
            return false;
        }
        return true;
    default:
        return false;
    }
}

// Each option by the letter ApplyValue knows it by.
char Letter(const command_line::Option &option)
{
    if (option.shortName != 0) {
        return option.shortName;
    }
    // R, W and E are not short letters in the table, so they cannot clash. Another long-only
    // option needs its own branch, or it would be taken for --events.
    return std::strcmp(option.longName, "reconnect") == 0        ? 'R'
           : std::strcmp(option.longName, "reconnect-wait") == 0 ? 'W'
                                                                 : 'E';
}

} // namespace

ParseOutcome ParseOptions(int argc, char **argv, CaptureOptions *options, char *message,
                          size_t messageSize)
{
    std::string error;
    const ParseOutcome read = command_line::Parse(
        CaptureTool(), argc, argv,
        [options](const command_line::Option &option, const char *value, std::string *why) {
            const char name = Letter(option);
            if (name == 'q' || name == 'R') {
                (name == 'q' ? options->quiet : options->reconnect) = true;
                return true;
            }
            const char *wants = "";
            if (ApplyValue(name, value, options, &wants)) {
                return true;
            }
            *why = std::string("option '--") + option.longName + "' wants " + wants + ", not '" +
                   Shown(value) + "'";
            return false;
        },
        [options](const char *operand, std::string *why) {
            if (options->file != nullptr) {
                *why = std::string("only one FILE may be given, not also '") + Shown(operand) + "'";
                return false;
            }
            options->file = operand;
            return true;
        },
        &error);
    // Copied through %s so that a percent sign in the user's text is not read as a format.
    std::snprintf(message, messageSize, "%s", error.c_str());
    if (read != ParseOutcome::Run) {
        return read;
    }
    // An explicit --check none is accepted with --loopback, since only the resulting mode is
    // compared.
    if (options->loopbackBytes != 0 && options->check != CounterCheck::None) {
        std::snprintf(message, messageSize,
                      "--loopback compares against its own pattern; it takes no --check");
        return ParseOutcome::Usage;
    }
    if (options->loopbackBytes != 0 && options->reconnect) {
        std::snprintf(message, messageSize,
                      "--reconnect goes on with a stream; it takes no --loopback");
        return ParseOutcome::Usage;
    }
    if (options->eventsFile != nullptr && !options->reconnect) {
        std::snprintf(message, messageSize, "--events records reconnects; it needs --reconnect");
        return ParseOutcome::Usage;
    }
    return ParseOutcome::Run;
}
