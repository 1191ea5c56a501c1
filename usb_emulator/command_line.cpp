/*
 * Reads the command line of fifo-emulate into an EmulateCommand. One table maps each long option
 * name to a handler for a board or for the whole run, and the board handlers serve single options,
 * the items of --board and, through ApplyBoardSetting, the settings text. ParseEmulateCommand
 * handles what stands before "--", takes the rest as the program, and then makes the checks that
 * need the whole command. OutputWritable is a separate test of an output path.
 */
#include "command_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "chip_facts.h"
#include "fault_text.h"
#include "number_text.h"

namespace fifo_emulator {

namespace {

// Bytes per second; a rate no source or sink limits itself to is not one.
bool ParseRate(const std::string &text, uint64_t *rate)
{
    return number_text::ParseWhole(text, kUnlimited - 1, rate) == number_text::Parsed::Good;
}

// Takes 1 to 63 printable ASCII characters without quote or backslash. Line breaks are refused
// too, which the settings text relies on, as it holds one setting a line.
bool IsSerial(const std::string &text)
{
    if (text.empty() || text.size() > 63) {
        return false;
    }
    for (const char c : text) {
        // A byte from 0x80 up fails either way: below 0x20 where char is signed, above 0x7E where
        // it is not.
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

// What each option of the table does, by its long name.
struct Option {
    const char *name;
    ApplyToBoard applyToBoard; // null: an option of the whole run
    // Null for a board's setting: an entry fills one of the two handlers, and callers test
    // applyToBoard to choose.
    Apply apply;
};

// The result is 0 to INT32_MAX, so parsed text cannot produce the -1 that stands for no replug.
bool ParseMilliseconds(const std::string &text, int64_t *milliseconds)
{
    uint64_t value = 0;
    if (number_text::ParseWhole(text, INT32_MAX, &value) != number_text::Parsed::Good) {
        return false;
    }
    *milliseconds = static_cast<int64_t>(value);
    return true;
}

// Several handlers store the value before they judge it, so after a false return the board may
// hold a bad value and must not be used.
const Option kOptions[] = {
    {"chip",
     [](const std::string &v, Board *b, std::string *) {
         b->chip.chipName = v;
         eeprom_codec::Chip chip = eeprom_codec::Chip::Ft232h;
         return eeprom_codec::ChipNamed(v, &chip);
     },
     nullptr},
    {"serial",
     [](const std::string &v, Board *b, std::string *) {
         b->chip.serial = v;
         return IsSerial(v);
     },
     nullptr},
    {"source",
     [](const std::string &v, Board *b, std::string *) {
         Source &source = b->chip.stream.source;
         source = v == "none" ? Source::None : v == "loopback" ? Source::Loopback : Source::Counter;
         return v == "counter" || v == "none" || v == "loopback";
     },
     nullptr},
    {"rate",
     [](const std::string &v, Board *b, std::string *) {
         // "max" lifts the bus limit as well, while a number leaves the bus alone. Order therefore
         // counts: rate=max,bus=high-speed ends with a high-speed bus, the reverse order with an
         // unlimited one.
         if (v == "max") {
             b->chip.stream.rate = kUnlimited;
             b->chip.stream.bus = Bus::Unlimited;
             return true;
         }
         // Zero is refused for the source's rate, unlike sink-rate, which takes it.
         return ParseRate(v, &b->chip.stream.rate) && b->chip.stream.rate > 0;
     },
     nullptr},
    {"bus",
     [](const std::string &v, Board *b, std::string *) {
         b->chip.stream.bus = v == "unlimited" ? Bus::Unlimited : Bus::HighSpeed;
         return v == "high-speed" || v == "unlimited";
     },
     nullptr},
    {"when-full",
     [](const std::string &v, Board *b, std::string *) {
         b->chip.stream.whenFull = v == "drop" ? WhenFull::Drop : WhenFull::Stall;
         return v == "stall" || v == "drop";
     },
     nullptr},
    {"burst",
     [](const std::string &v, Board *b, std::string *) {
         return number_text::ParseSize(v, &b->chip.stream.burst) == number_text::Parsed::Good &&
                b->chip.stream.burst > 0;
     },
     nullptr},
    {"sink-rate",
     [](const std::string &v, Board *b, std::string *) {
         if (v == "max") {
             b->chip.stream.sinkRate = kUnlimited;
             return true;
         }
         return ParseRate(v, &b->chip.stream.sinkRate);
     },
     nullptr},
    {"fault",
     [](const std::string &v, Board *b, std::string *error) {
         // A replug is not a fault rule: "replug@500" stores 500 in replugAfterMs, just as
         // replug-after with 500 does, and whichever comes later wins.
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
         // Rules add up when the option is repeated, whereas a repeated rate or serial replaces
         // the earlier one.
         b->chip.faults.push_back(rule);
         return true;
     },
     nullptr},
    {"replug-after",
     [](const std::string &v, Board *b, std::string *) {
         return ParseMilliseconds(v, &b->chip.replugAfterMs);
     },
     nullptr},
    {"eeprom",
     [](const std::string &v, Board *b, std::string *) {
         // Cleared first, so a built-in name given after a file drops the file. Text that names no
         // built-in image is taken as a file's path.
         b->eepromFile.clear();
         if (!eeprom_codec::BuiltInImageByName(v, &b->chip.eeprom)) {
             b->eepromFile = v;
         }
         return !v.empty();
     },
     nullptr},
    {"eeprom-size",
     [](const std::string &v, Board *b, std::string *) {
         const size_t words = eeprom_codec::PartWordsOf(v);
         // Zero words means the part's name is unknown; the size set before is kept.
         if (words != 0) {
             b->chip.eepromWords = words;
         }
         return words != 0;
     },
     nullptr},
    {"eeprom-out",
     [](const std::string &v, Board *b, std::string *) {
         b->eepromOutFile = v;
         return !v.empty();
     },
     nullptr},
    {"no-scatter-gather", nullptr,
     [](const std::string &, EmulateCommand *c, std::string *) {
         c->scatterGather = false;
         return true;
     }},
    {"transport", nullptr,
     [](const std::string &v, EmulateCommand *c, std::string *) {
         c->inprocess = v == "inprocess";
         return v == "socket" || v == "inprocess";
     }},
    {"report", nullptr,
     [](const std::string &v, EmulateCommand *c, std::string *) {
         c->reportFile = v;
         return !v.empty();
     }},
};

// A board's setting or an option of the whole run, by its long name.
const Option *Find(const std::string &name)
{
    for (const Option &option : kOptions) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

} // namespace

bool ApplyBoardSetting(const std::string &key, const std::string &value, Board *board,
                       std::string *error)
{
    const Option *option = Find(key);
    // Emptied so that, after a false return, an empty error means the handler had no more to say
    // than that the value is bad.
    error->clear();
    if (option == nullptr || option->applyToBoard == nullptr) {
        *error = "'" + key + "' is not a board's setting";
        return false;
    }
    return option->applyToBoard(value, board, error);
}

namespace {

// KEY=VALUE,... of --board, each key a board's option without its dashes.
bool ParseBoard(const std::string &text, Board *board, std::string *error)
{
    size_t start = 0;
    // The bound includes the end of the text, so an empty text or a trailing comma yields an empty
    // item, which is refused for want of '='. In "chip=ft232h," the second pass starts at 12, the
    // text's size.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma - start);
        // The first '=' splits the item, so a value may hold further ones; it cannot hold a comma,
        // which ends the item.
        const size_t equals = item.find('=');
        const Option *option = equals == std::string::npos ? nullptr : Find(item.substr(0, equals));
        if (option == nullptr || option->applyToBoard == nullptr) {
            *error = "--board: '" + item + "' is not KEY=VALUE with KEY a board's setting";
            return false;
        }
        const std::string value = item.substr(equals + 1);
        error->clear();
        if (!option->applyToBoard(value, board, error)) {
            // The general message is for handlers that left none; a fault's own message stays.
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
    if (board.chip.replugAfterMs < 0) {
        return true;
    }
    // One unplug rule of any kind is enough, whatever else the board has.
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

command_line::Outcome ParseEmulateCommand(int argc, char **argv, EmulateCommand *command,
                                          std::string *error)
{
    std::string oneBoardOption; // the first board's setting given on its own
    // The program and its arguments follow the first "--", options or not.
    int dashes = 1;
    // Without a "--" this stops at argc; the program list then stays empty and is reported below.
    while (dashes < argc && std::strcmp(argv[dashes], "--") != 0) {
        ++dashes;
    }
    // The parser is given dashes as its argument count, so the program's own options are not read
    // as ours.
    const command_line::Outcome read = command_line::Parse(
        EmulateTool(), dashes, argv,
        [&](const command_line::Option &face, const char *given, std::string *why) {
            const std::string name = std::string("--") + face.longName;
            const std::string value = given != nullptr ? given : "";
            bool good = false;
            if (name == "--board") {
                // A new --board starts from default settings; nothing carries over from the one
                // before.
                command->boards.emplace_back();
                command->boardsGiven = true;
                good = ParseBoard(value, &command->boards.back(), why);
            } else if (const Option *option = Find(face.longName)) {
                // Just the first name is kept, for the message below. The clash with --board is
                // judged after parsing, since either may come first.
                if (option->applyToBoard != nullptr && oneBoardOption.empty()) {
                    oneBoardOption = name;
                }
                good = option->applyToBoard != nullptr
                           ? option->applyToBoard(value, &command->board, why)
                           : option->apply(value, command, why);
            }
            if (!good && why->empty()) {
                *why = name + ": '" + value + "' is not a valid value";
            }
            return good;
        },
        [](const char *operand, std::string *why) {
            *why = std::string("'") + operand + "': the program to run follows '--'";
            return false;
        },
        error);
    // Any outcome but Run goes straight back to the caller, before the program is looked at.
    if (read != command_line::Outcome::Run) {
        return read;
    }
    int index = dashes + 1;
    for (; index < argc; ++index) {
        command->program.push_back(argv[index]);
    }
    if (command->program.empty()) {
        *error = "no program to run after '--'";
        return command_line::Outcome::Usage;
    }
    // For the message, substr(2) takes off the dashes: "--rate" is suggested as "rate=VALUE".
    if (command->boardsGiven && !oneBoardOption.empty()) {
        *error = oneBoardOption +
                 " is a board's own setting: with --board, give it in each "
                 "board as " +
                 oneBoardOption.substr(2) + "=VALUE";
        return command_line::Outcome::Usage;
    }
    // From here on boards holds at least one board, so callers can use that list in both cases.
    if (!command->boardsGiven) {
        command->boards.push_back(command->board);
    }
    // Scatter-gather belongs to the whole run and may be given after a --board, so it is copied to
    // the boards once all options are read.
    for (Board &board : command->boards) {
        board.chip.scatterGather = command->scatterGather;
        if (!CheckReplug(board, error)) {
            return command_line::Outcome::Usage;
        }
    }
    return command_line::Outcome::Run;
}

bool OutputWritable(const std::string &path, std::string *error)
{
    // A file made only to ask is taken away again: a run that writes no
    // output leaves none behind.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // ENOENT also comes from a missing directory; the second open then fails as well and its error
    // is the one reported.
    const bool made = fd < 0 && errno == ENOENT;
    if (made) {
        // O_EXCL makes sure the file is one created here. Without it, a file that another process
        // made in between would be opened and then removed below.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // Opened without O_TRUNC, so an existing file's contents are still there after the close.
    close(fd);
    if (made) {
        unlink(path.c_str());
    }
    return true;
}

} // namespace fifo_emulator
