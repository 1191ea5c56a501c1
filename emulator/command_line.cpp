/*
 * Turns the arguments of fifo-emulate into an EmulateCommand with one Board per emulated chip,
 * builds the help text, and reads and writes raw EEPROM images. The table kOptions drives both
 * parsing and help: ParseEmulateCommand looks each option up and calls its setter, and ParseBoard
 * calls the same setters for the items of --board. A setter may store a value before judging it,
 * so the command counts only when the parse returns true. Checks that span several options wait
 * until all arguments are read.
 */
#include "command_line.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fault_text.h"
#include "number_text.h"

namespace fifo_emulator {

namespace {

// Bytes per second; a rate no source or sink limits itself to is not one.
bool ParseRate(const std::string &text, uint64_t *rate)
{
    // kUnlimited itself is out of range because a stored kUnlimited means no limit, which --rate
    // writes only for 'max'. 0 passes here: --sink-rate accepts it, while --rate adds its own
    // check against it.
    return number_text::ParseWhole(text, kUnlimited - 1, rate) == number_text::Parsed::Good;
}

bool IsSerial(const std::string &text)
{
    if (text.empty() || text.size() > 63) {
        return false;
    }
    for (const char c : text) {
        // Space (0x20) and '~' (0x7E) are the ends of the range and both pass. A byte above 0x7F
        // is refused whether char is signed, and so negative, or unsigned.
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

// Applies a board's setting, or an option of the whole run; false when the
// value is not a valid one, with error set when there is more to say than
// that.
using ApplyToBoard = bool (*)(const std::string &value, Board *board, std::string *error);
using Apply = bool (*)(const std::string &value, EmulateCommand *command, std::string *error);

// One row of the table. A row sets either applyToBoard or apply, except that of --board, which has
// neither and is handled by name in ParseEmulateCommand. For a flag the setter ignores the text it
// is given.
struct Option {
    const char *name;
    const char *value;         // null: a flag
    ApplyToBoard applyToBoard; // null: an option of the whole run
    Apply apply;
    const char *help;
};

// The limit, INT32_MAX milliseconds, is close to 25 days. 0 is accepted, which leaves negative
// values free to mean that no replug was asked for, as CheckReplug reads them.
bool ParseMilliseconds(const std::string &text, int64_t *milliseconds)
{
    uint64_t value = 0;
    if (number_text::ParseWhole(text, INT32_MAX, &value) != number_text::Parsed::Good) {
        return false;
    }
    *milliseconds = static_cast<int64_t>(value);
    return true;
}

const Option kOptions[] = {
    {"--board", "KEY=VALUE,...", nullptr, nullptr,
     "a board on the bus, again for each board: KEY is an option of a board\n"
     "below without its dashes (chip, serial, source, rate, bus, when-full,\n"
     "burst, sink-rate, fault, eeprom, eeprom-out, replug-after); fault may\n"
     "come again. With --board, those options are not given on their own"},
    {"--chip", "ft232h|ft2232h",
     [](const std::string &v, Board *b, std::string *) {
         b->chip.chipName = v;
         return v == "ft232h" || v == "ft2232h";
     },
     nullptr, "the chip on the bus (default ft232h)"},
    {"--serial", "SERIAL",
     [](const std::string &v, Board *b, std::string *) {
         b->chip.serial = v;
         return IsSerial(v);
     },
     nullptr, "its serial number (default: the one the tools were built with)"},
    {"--source", "counter|none|loopback",
     [](const std::string &v, Board *b, std::string *) {
         Source &source = b->chip.stream.source;
         source = v == "none" ? Source::None : v == "loopback" ? Source::Loopback : Source::Counter;
         return v == "counter" || v == "none" || v == "loopback";
     },
     nullptr,
     "what the FPGA sends: a running 8-bit counter (default), nothing, or\n"
     "what the host wrote, sent back at the sink's rate"},
    {"--rate", "BYTES_PER_SECOND|max",
     [](const std::string &v, Board *b, std::string *) {
         if (v == "max") {
             b->chip.stream.rate = kUnlimited;
             // Takes the bus limit off as well, so the order of the options matters: --rate max
             // followed by --bus high-speed ends with the high-speed bus, the other way round with
             // no limit.
             b->chip.stream.bus = Bus::Unlimited;
             return true;
         }
         return ParseRate(v, &b->chip.stream.rate) && b->chip.stream.rate > 0;
     },
     nullptr,
     "the counter's pace (default: as fast as the chip takes it, over a\n"
     "high-speed bus); max: no bus limit either, for measuring a reader"},
    {"--bus", "high-speed|unlimited",
     [](const std::string &v, Board *b, std::string *) {
         b->chip.stream.bus = v == "unlimited" ? Bus::Unlimited : Bus::HighSpeed;
         return v == "high-speed" || v == "unlimited";
     },
     nullptr,
     "the bus between host and chip: high speed's 13 packets a microframe\n"
     "(default), or none at all"},
    {"--when-full", "stall|drop",
     [](const std::string &v, Board *b, std::string *) {
         b->chip.stream.whenFull = v == "drop" ? WhenFull::Drop : WhenFull::Stall;
         return v == "stall" || v == "drop";
     },
     nullptr, "what the source does at a full receive FIFO (default stall)"},
    {"--burst", "BYTES",
     [](const std::string &v, Board *b, std::string *) {
         return number_text::ParseSize(v, &b->chip.stream.burst) == number_text::Parsed::Good &&
                b->chip.stream.burst > 0;
     },
     nullptr, "the source sends only this many bytes after each receive purge"},
    {"--sink-rate", "BYTES_PER_SECOND",
     [](const std::string &v, Board *b, std::string *) {
         return ParseRate(v, &b->chip.stream.sinkRate);
     },
     nullptr,
     "how fast the far side takes what the host writes (default: as fast as\n"
     "the bus brings it; 0 takes nothing)"},
    {"--fault", "WHAT:HOW[@N]|replug@MS",
     [](const std::string &v, Board *b, std::string *error) {
         // Writes the same field as --replug-after, so the later of the two wins. 'replug@300'
         // loses its seven-character prefix and stores 300; no fault rule is added.
         if (v.compare(0, 7, "replug@") == 0) {
             if (!ParseMilliseconds(v.substr(7), &b->chip.replugAfterMs)) {
                 *error = "--fault '" + v + "': MS after 'replug@' must be a whole number";
                 return false;
             }
             return true;
         }
         FaultRule rule{Target::BulkIn};
         if (!ParseFault(v, &rule, error)) {
             *error = "--fault " + *error;
             return false;
         }
         b->chip.faults.push_back(rule);
         return true;
     },
     nullptr,
     "a fault, again for more: WHAT is request=0xRR[/0xVVVV], in or out;\n"
     "HOW is hang, stall, eproto, enodev, overflow or unplug; @N the Nth only.\n"
     "replug@MS: the board unplugged comes back MS milliseconds later"},
    {"--replug-after", "MS",
     [](const std::string &v, Board *b, std::string *) {
         return ParseMilliseconds(v, &b->chip.replugAfterMs);
     },
     nullptr, "the same as --fault replug@MS"},
    {"--eeprom", "fifo|uart|blank|FILE",
     [](const std::string &v, Board *b, std::string *) {
         // Cleared first so that the last --eeprom decides: after --eeprom image.bin --eeprom uart
         // no file name is left over. A file that is itself called uart can be named as ./uart.
         b->eepromFile.clear();
         if (v == "fifo" || v == "uart" || v == "blank") {
             b->chip.eeprom = v == "fifo"   ? EepromContent::Fifo
                              : v == "uart" ? EepromContent::Uart
                                            : EepromContent::Blank;
         } else {
             b->eepromFile = v;
         }
         return !v.empty();
     },
     nullptr,
     "what the board's EEPROM holds: programmed with channel A a 245 FIFO\n"
     "(default) or a UART, erased, or the raw image in FILE"},
    {"--eeprom-out", "FILE",
     [](const std::string &v, Board *b, std::string *) {
         b->eepromOutFile = v;
         return !v.empty();
     },
     nullptr, "writes the EEPROM's raw image as it stands when PROGRAM ends"},
    {"--no-scatter-gather", nullptr, nullptr,
     [](const std::string &, EmulateCommand *c, std::string *) {
         c->scatterGather = false;
         return true;
     },
     "a host controller that takes no scatter-gather list: URBs of 16 KiB"},
    {"--transport", "socket|inprocess", nullptr,
     [](const std::string &v, EmulateCommand *c, std::string *) {
         c->inprocess = v == "inprocess";
         return v == "socket" || v == "inprocess";
     },
     "how PROGRAM's ioctls reach the chips (default socket)"},
    {"--report", "FILE", nullptr,
     [](const std::string &v, EmulateCommand *c, std::string *) {
         c->reportFile = v;
         return !v.empty();
     },
     "writes what the chip saw, as JSON, when PROGRAM ends (with --board,\n"
     "an array of one object per board)"},
    {"--help", nullptr, nullptr,
     [](const std::string &, EmulateCommand *c, std::string *) {
         c->help = true;
         return true;
     },
     "this text"},
};

const Option *Find(const std::string &name)
{
    for (const Option &option : kOptions) {
        if (name == option.name || (name == "-h" && std::strcmp(option.name, "--help") == 0)) {
            return &option;
        }
    }
    return nullptr;
}

} // namespace

std::string EmulateUsage()
{
    std::string usage = "usage: fifo-emulate [OPTIONS] -- PROGRAM [ARGS...]\n"
                        "Runs PROGRAM over an emulated FTDI chip below libusb and exits with its "
                        "status.\n\n";
    for (const Option &option : kOptions) {
        std::string head = std::string("  ") + option.name;
        if (option.value != nullptr) {
            head += std::string(" ") + option.value;
        }
        usage += head + "\n";
        const std::string help = option.help;
        size_t start = 0;
        // Indents each line of the help on its own. On the last line end is npos, so the count
        // given to substr runs past the text and is cut to what is left.
        while (start <= help.size()) {
            const size_t end = help.find('\n', start);
            usage += "      " + help.substr(start, end - start) + "\n";
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    return usage;
}

namespace {

// KEY=VALUE,... of --board, each key a board's option without its dashes.
bool ParseBoard(const std::string &text, Board *board, std::string *error)
{
    // Each round takes one item up to the next comma, so a value here cannot hold a comma.
    // 'chip=ft2232h,serial=X1' gives its first item from 0 and its second from 13. Empty text or a
    // trailing comma leaves an empty item, which is refused for lack of an '='.
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma - start);
        // Only the first '=' splits: fault=request=0x09:stall is the key 'fault' with the value
        // 'request=0x09:stall'.
        const size_t equals = item.find('=');
        const Option *option =
            equals == std::string::npos ? nullptr : Find("--" + item.substr(0, equals));
        // The null applyToBoard turns away options of the whole run, such as report=x, and a board
        // within a board.
        if (option == nullptr || option->applyToBoard == nullptr) {
            *error = "--board: '" + item + "' is not KEY=VALUE with KEY a board's setting";
            return false;
        }
        const std::string value = item.substr(equals + 1);
        // Emptied so that text found after a refusal is the setter's own; without any, the general
        // message below is used.
        error->clear();
        if (!option->applyToBoard(value, board, error)) {
            if (error->empty()) {
                *error =
                    "--board: " + item.substr(0, equals) + "='" + value + "' is not a valid value";
            }
            return false;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return true;
}

// A board comes back only from an unplug.
bool CheckReplug(const Board &board, std::string *error)
{
    // Negative means no replug. A delay of 0 is a real one and needs the unplug fault too.
    if (board.chip.replugAfterMs < 0) {
        return true;
    }
    for (const FaultRule &rule : board.chip.faults) {
        if (rule.how == How::Unplug) {
            return true;
        }
    }
    *error = "a replug (--replug-after, replug@MS) needs an unplug fault on the same board, "
             "such as --fault in:unplug@300";
    return false;
}

} // namespace

bool ParseEmulateCommand(int argc, char **argv, EmulateCommand *command, std::string *error)
{
    std::string oneBoardOption; // the first board's setting given on its own
    int index = 1;
    for (; index < argc; ++index) {
        std::string name = argv[index];
        // Ends the options; what follows goes to the program even if it looks like an option.
        // Without a '--' index reaches argc, program stays empty and the command is refused below.
        if (name == "--") {
            ++index;
            break;
        }
        if (name.compare(0, 1, "-") != 0) {
            *error = "'" + name + "': the program to run follows '--'";
            return false;
        }
        std::string value;
        const size_t equals = name.find('=');
        // '--rate=1000' and '--rate 1000' mean the same. The position of '=', not an empty value,
        // tells the forms apart, so '--report=' counts as a value given and its setter refuses it.
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const Option *option = Find(name);
        if (option == nullptr) {
            *error = "unknown option " + name;
            return false;
        }
        if (option->value == nullptr && equals != std::string::npos) {
            *error = name + " takes no value";
            return false;
        }
        if (option->value != nullptr && equals == std::string::npos) {
            if (index + 1 >= argc) {
                *error = name + " needs a value";
                return false;
            }
            // Taken whatever it looks like, a leading dash included; the increment keeps the loop
            // from reading it again as an option.
            value = argv[++index];
        }
        error->clear();
        bool good = true;
        // Items of --board go into the newest entry of boards, settings given on their own into
        // command->board. A line with both is refused after the loop.
        if (name == "--board") {
            command->boards.emplace_back();
            command->boardsGiven = true;
            good = ParseBoard(value, &command->boards.back(), error);
        } else if (option->applyToBoard != nullptr) {
            if (oneBoardOption.empty()) {
                oneBoardOption = name;
            }
            good = option->applyToBoard(value, &command->board, error);
        } else {
            good = option->apply(value, command, error);
        }
        if (!good) {
            if (error->empty()) {
                *error = name + ": '" + value + "' is not a valid value";
            }
            return false;
        }
        // Returns before the checks below, so --help needs no program. boards may still be empty
        // then, and the caller has to look at help first.
        if (command->help) {
            return true;
        }
    }
    for (; index < argc; ++index) {
        command->program.push_back(argv[index]);
    }
    if (command->program.empty()) {
        *error = "no program to run after '--'";
        return false;
    }
    if (command->boardsGiven && !oneBoardOption.empty()) {
        *error = oneBoardOption +
                 " is a board's own setting: with --board, give it in each "
                 "board as " +
                 oneBoardOption.substr(2) + "=VALUE";
        return false;
    }
    // Makes boards the one list to read after a successful parse: without --board it holds a
    // single entry.
    if (!command->boardsGiven) {
        command->boards.push_back(command->board);
    }
    // Copied only now, so that --no-scatter-gather also reaches boards named before it on the
    // line.
    for (Board &board : command->boards) {
        board.chip.scatterGather = command->scatterGather;
        if (!CheckReplug(board, error)) {
            return false;
        }
    }
    return true;
}

bool LoadEepromFile(const std::string &path, size_t words, std::vector<uint16_t> *image,
                    std::string *error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // The size must match exactly: 128 words need 256 bytes. This also keeps bytes[at + 1] below
    // in range, since an odd size is refused.
    if (bytes.size() != 2 * words) {
        *error = path + ": an EEPROM image of this chip is " + std::to_string(2 * words) +
                 " bytes, not " + std::to_string(bytes.size());
        return false;
    }
    image->clear();
    // Low byte first, as SaveEepromFile writes it: 0x34 0x12 becomes 0x1234. Without the cast to
    // uint8_t a byte from 0x80 up could be negative and spoil the high bits.
    for (size_t at = 0; at < bytes.size(); at += 2) {
        image->push_back(static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                               static_cast<uint8_t>(bytes[at + 1]) << 8));
    }
    return true;
}

bool SaveEepromFile(const std::string &path, const std::vector<uint16_t> &image, std::string *error)
{
    std::string bytes;
    for (const uint16_t word : image) {
        bytes += static_cast<char>(word & 0xFF);
        bytes += static_cast<char>(word >> 8);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // The flush belongs to the test because write may only fill the stream's buffer; a full disk
    // could otherwise show up after true was returned.
    if (!file || !file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
        !file.flush()) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace fifo_emulator
