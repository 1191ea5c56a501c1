/*
 * Turns the command line into CaptureOptions, or into a message that says what was wrong with it.
 * ParseOptions walks the arguments once, finds each option in the kOptions table by its short or
 * long form, settles where its value comes from, and hands that to ApplyValue, which checks and
 * stores it. Rules between options are tested only after the walk, so the order on the command
 * line does not matter to them. Text of the user's goes into a message through Shown.
 */
#include "options.h"
#include "number_text.h"

#include <cstdio>
#include <cstring>

// Limits are written out here by hand, such as the 128K that ApplyValue tests as kMaxBlockSize, so
// the two have to change together.
const char *const kUsageText =
    "Usage: fifo-capture [OPTIONS] [FILE]\n"
    "Configures the FIFO device as fifo-setup does, then streams what it sends to\n"
    "FILE ('-' for standard output; none: count and drop), and releases it.\n"
    "\n"
    "  -n, --bytes N        stop after exactly N bytes\n"
    "  -t, --seconds S      stop after S seconds\n"
    "  -b, --block SIZE     bytes per read (default 64K, at most 128K)\n"
    "  -c, --check MODE     counter8, counter32 or none (default): verify that the\n"
    "                       stream is a running counter and count its breaks\n"
    "  -l, --loopback N     write N bytes of a pattern and compare what comes back\n"
    "  -i, --idle S         end when no data came for S seconds (default: never)\n"
    "  -s, --serial S       the board with serial S (default: the built-in one); a\n"
    "                       dual-channel board's own serial names its channel A\n"
    "      --reconnect      when the board leaves the bus, wait for it to come back\n"
    "                       with the same serial, set it up again and go on\n"
    "                       writing the same FILE\n"
    "      --reconnect-wait S\n"
    "                       how long each wait for the board lasts at most, in\n"
    "                       seconds (default 30); implies --reconnect\n"
    "      --events FILE    with --reconnect: one JSON line per reconnect (keys\n"
    "                       reconnect, time, elapsed_s, bytes, away_s)\n"
    "  -q, --quiet          no progress line and no device reports\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version\n"
    "Sizes take K, M or G (1024, 1024^2, 1024^3); seconds may have decimals.\n"
    "Ctrl+C stops the capture; the device is released and the summary printed.\n"
    "\n"
    "Within its first second with no data it says when the EEPROM keeps channel A\n"
    "from being a 245 FIFO.\n"
    "\n"
    "Exit status: 0 done; 1 the device was not opened; 2 the counter check found\n"
    "a break or the loopback compared unequal; 3 a driver read or write failed,\n"
    "or the board did not come back in time; 4 the output could not be written;\n"
    "5 no byte came at all (\"nothing received\"); 64 usage.\n";

namespace {

// An option is known by its short letter; one with no short form is known
// by a letter that the command line cannot give (shortForm false).
struct OptionName {
    // Also the key that ParseOptions and ApplyValue choose by, so it must be unique even where
    // shortForm is false.
    char shortName;
    const char *longName;
    bool takesValue;
    bool shortForm = true;
};

// An entry that takes a value needs a case in ApplyValue. One that takes none needs its own branch
// in ParseOptions, because the last branch there passes the value on and a refusal reads it.
const OptionName kOptions[] = {
    {'n', "bytes", true},
    {'t', "seconds", true},
    {'b', "block", true},
    {'c', "check", true},
    {'l', "loopback", true},
    {'i', "idle", true},
    {'s', "serial", true},
    {'R', "reconnect", false, false},
    {'W', "reconnect-wait", true, false},
    {'E', "events", true, false},
    {'q', "quiet", false},
    {'h', "help", false},
    {'V', "version", false},
};

// Text from the command line as it may be shown: printable ASCII, cut.
void Shown(const char *text, char *out, size_t size)
{
    size_t used = 0;
    // Eight spare bytes hold the longest piece, a four-character escape or the dots, and the
    // terminator. With 64 bytes, text of nothing but escapes stops after 14 of them, at 56
    // characters, without dots.
    for (size_t index = 0; text[index] != '\0' && used + 8 < size; ++index) {
        // Unsigned, or a byte above 0x7F could turn negative and print as more than two hex
        // digits.
        const auto c = static_cast<unsigned char>(text[index]);
        // Reached only when a 41st character exists, so text of exactly 40 is shown without dots.
        if (index == 40) {
            std::snprintf(out + used, size - used, "...");
            return;
        }
        used += static_cast<size_t>(
            std::snprintf(out + used, size - used, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c));
    }
    // Needed for empty text, where nothing was printed into the buffer.
    out[used] = '\0';
}

// Seconds with decimals, as whole milliseconds, of a limit that fits 32
// bits; more than zero.
bool ParseSeconds(const char *text, uint32_t *milliseconds)
{
    uint64_t parsed = 0;
    // Zero is refused because the capture takes a limit of 0 as no limit. The UINT32_MAX bound
    // keeps the cast below from losing bits; on failure *milliseconds stays as it was.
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

// Checks and stores the value of one option. Each case sets *why before its test, so that a
// refusal can finish the sentence "option '--bytes' wants ...". An option given twice keeps the
// later value.
bool ApplyValue(char name, const char *value, CaptureOptions *options, const char **why)
{
    uint64_t size = 0;
    switch (name) {
    case 'n':
        *why = "a byte count of 1 or more (K, M, G allowed)";
        // A byteLimit of 0 means no limit to the capture, so it can't be asked for as a count.
        if (!ParseSize(value, &size) || size == 0) {
            return false;
        }
        options->byteLimit = size;
        return true;
    case 'l':
        *why = "a byte count of 1 or more (K, M, G allowed)";
        // A loopbackBytes of 0 selects a plain capture instead of a loopback.
        if (!ParseSize(value, &size) || size == 0) {
            return false;
        }
        options->loopbackBytes = size;
        return true;
    case 'b':
        *why = "a block size from 1 to 128K";
        // The block buffers in capture_run.cpp hold kMaxBlockSize bytes; a larger block would run
        // past them.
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
        // Implies --reconnect, so the tests at the end of ParseOptions treat both options alike.
        // Setting it before the value is checked does no harm, as a refused value ends the parse.
        options->reconnect = true;
        return ParseSeconds(value, &options->reconnectWaitMs);
    case 's':
        // As long as a built-in serial may be.
        *why = "a serial of 1 to 16 characters";
        // An empty value can come from "--serial=" or from an empty argument.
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
        // The names are compared exactly, so "Counter8" is refused.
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

const OptionName *FindShort(char name)
{
    for (const OptionName &option : kOptions) {
        if (option.shortForm && option.shortName == name) {
            return &option;
        }
    }
    return nullptr;
}

const OptionName *FindLong(const char *name, size_t length)
{
    for (const OptionName &option : kOptions) {
        // The length is compared first because name may run on into "=value". It also rules out
        // abbreviations: "--byte" is unknown, and "--reconnect" can't match reconnect-wait.
        if (std::strlen(option.longName) == length &&
            std::strncmp(option.longName, name, length) == 0) {
            return &option;
        }
    }
    return nullptr;
}

} // namespace

// Writes message only when it returns Usage, and options may then be partly filled. Help and
// Version skip the tests between options.
ParseOutcome ParseOptions(int argc, char **argv, CaptureOptions *options, char *message,
                          size_t messageSize)
{
    char shown[64];
    bool optionsEnded = false;
    bool help = false;
    bool version = false;
    for (int index = 1; index < argc; ++index) {
        const char *argument = argv[index];
        const OptionName *option = nullptr;
        const char *value = nullptr;
        // After the first "--" an argument is FILE even with a leading dash, so "-- -x" writes to
        // a file named -x.
        if (!optionsEnded && std::strcmp(argument, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument[0] == '-' && argument[1] == '-') {
            const char *name = argument + 2;
            // Only the first equals sign splits, so "--events=a=b" names the file a=b.
            const char *equals = std::strchr(name, '=');
            option = FindLong(name, equals != nullptr ? static_cast<size_t>(equals - name)
                                                      : std::strlen(name));
            if (option == nullptr) {
                Shown(argument, shown, sizeof shown);
                std::snprintf(message, messageSize, "unknown option '%s'", shown);
                return ParseOutcome::Usage;
            }
            if (equals != nullptr) {
                if (!option->takesValue) {
                    std::snprintf(message, messageSize, "option '--%s' takes no value",
                                  option->longName);
                    return ParseOutcome::Usage;
                }
                // May point at an empty string, which is still not null, so the next argument is
                // not taken in its place.
                value = equals + 1;
            }
        } else if (!optionsEnded && argument[0] == '-' && argument[1] != '\0') {
            option = FindShort(argument[1]);
            if (option == nullptr) {
                Shown(argument, shown, sizeof shown);
                std::snprintf(message, messageSize, "unknown option '%s'", shown);
                return ParseOutcome::Usage;
            }
            // The rest of the argument is the value, as in "-n10K". Short options can't be joined:
            // "-qh" is refused because q takes no value.
            if (argument[2] != '\0') {
                if (!option->takesValue) {
                    Shown(argument, shown, sizeof shown);
                    std::snprintf(message, messageSize, "option '-%c' takes no value: '%s'",
                                  option->shortName, shown);
                    return ParseOutcome::Usage;
                }
                value = argument + 2;
            }
        } else {
            if (options->file != nullptr) {
                Shown(argument, shown, sizeof shown);
                std::snprintf(message, messageSize, "only one FILE may be given, not also '%s'",
                              shown);
                return ParseOutcome::Usage;
            }
            // Keeps a pointer into argv, not a copy.
            options->file = argument;
            continue;
        }
        if (option->takesValue && value == nullptr) {
            if (index + 1 >= argc) {
                std::snprintf(message, messageSize, "option '--%s' needs a value",
                              option->longName);
                return ParseOutcome::Usage;
            }
            // Takes the next argument whatever it looks like: in "-n -q" the value is "-q", which
            // is then refused as a count. Advancing index keeps the loop from reading it again as
            // an option.
            value = argv[++index];
        }
        if (option->shortName == 'q') {
            options->quiet = true;
        } else if (option->shortName == 'R') {
            options->reconnect = true;
        } else if (option->shortName == 'h') {
            help = true;
        } else if (option->shortName == 'V') {
            version = true;
        } else {
            const char *why = "";
            if (!ApplyValue(option->shortName, value, options, &why)) {
                Shown(value, shown, sizeof shown);
                std::snprintf(message, messageSize, "option '--%s' wants %s, not '%s'",
                              option->longName, why, shown);
                return ParseOutcome::Usage;
            }
        }
    }
    // Looked at only after the whole walk, so a bad option anywhere wins over --help, and --help
    // wins over --version.
    if (help) {
        return ParseOutcome::Help;
    }
    if (version) {
        return ParseOutcome::Version;
    }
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
    // Comes after the walk so that --reconnect or --reconnect-wait may follow --events.
    if (options->eventsFile != nullptr && !options->reconnect) {
        std::snprintf(message, messageSize, "--events records reconnects; it needs --reconnect");
        return ParseOutcome::Usage;
    }
    return ParseOutcome::Run;
}
