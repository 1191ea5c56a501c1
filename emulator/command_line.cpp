#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fault_text.h"
#include "number_text.h"

namespace fifo_emulator {

const char *const kDefaultSerial = FIFO_EMULATE_DEFAULT_SERIAL;

const char *const kEmulateUsage =
    "usage: fifo-emulate [--chip ft232h|ft2232h] [--serial SERIAL] [--source counter|none]\n"
    "                    [--rate BYTES_PER_SECOND] [--when-full stall|drop]\n"
    "                    [--burst BYTES] [--sink-rate BYTES_PER_SECOND] [--fault WHAT:HOW[@N]]...\n"
    "                    [--no-scatter-gather] [--transport socket|inprocess]\n"
    "                    [--report FILE] -- PROGRAM [ARGS...]\n"
    "Runs PROGRAM over an emulated FTDI chip below libusb and exits with its status.\n";

namespace {

// Bytes per second; a rate no source or sink limits itself to is not one.
bool ParseRate(const std::string &text, uint64_t *rate)
{
    return number_text::ParseWhole(text, kUnlimited - 1, rate) == number_text::Parsed::Good;
}

bool IsSerial(const std::string &text)
{
    if (text.empty() || text.size() > 63) {
        return false;
    }
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseEmulateCommand(int argc, char **argv, EmulateCommand *command, std::string *error)
{
    int index = 1;
    for (; index < argc; ++index) {
        std::string name = argv[index];
        if (name == "--") {
            ++index;
            break;
        }
        if (name == "--help" || name == "-h") {
            command->help = true;
            return true;
        }
        if (name == "--no-scatter-gather") {
            command->scatterGather = false;
            continue;
        }
        if (name.compare(0, 2, "--") != 0) {
            *error = "'" + name + "': the program to run follows '--'";
            return false;
        }
        std::string value;
        const size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (index + 1 < argc) {
            value = argv[++index];
        } else {
            *error = name + " needs a value";
            return false;
        }
        bool good = true;
        if (name == "--chip") {
            good = value == "ft232h" || value == "ft2232h";
            command->chipName = value;
        } else if (name == "--serial") {
            good = IsSerial(value);
            command->serial = value;
        } else if (name == "--source") {
            good = value == "counter" || value == "none";
            command->stream.source = value == "none" ? Source::None : Source::Counter;
        } else if (name == "--rate") {
            good = ParseRate(value, &command->stream.rate) && command->stream.rate > 0;
        } else if (name == "--when-full") {
            good = value == "stall" || value == "drop";
            command->stream.whenFull = value == "drop" ? WhenFull::Drop : WhenFull::Stall;
        } else if (name == "--burst") {
            good = number_text::ParseSize(value, &command->stream.burst) ==
                       number_text::Parsed::Good &&
                   command->stream.burst > 0;
        } else if (name == "--sink-rate") {
            good = ParseRate(value, &command->stream.sinkRate);
        } else if (name == "--fault") {
            FaultRule rule{Target::BulkIn};
            if (!ParseFault(value, &rule, error)) {
                *error = "--fault " + *error;
                return false;
            }
            command->faults.push_back(rule);
        } else if (name == "--transport") {
            good = value == "socket" || value == "inprocess";
            command->inprocess = value == "inprocess";
        } else if (name == "--report") {
            good = !value.empty();
            command->reportFile = value;
        } else {
            *error = "unknown option " + name;
            return false;
        }
        if (!good) {
            *error = name + ": '" + value + "' is not a valid value";
            return false;
        }
    }
    for (; index < argc; ++index) {
        command->program.push_back(argv[index]);
    }
    if (command->program.empty()) {
        *error = "no program to run after '--'";
        return false;
    }
    return true;
}

std::string JoinOptions(int argc, char **argv)
{
    // Each option in hexadecimal, so that no byte of one can end it.
    static const char kDigits[] = "0123456789abcdef";
    std::string joined;
    for (int index = 1; index < argc && std::strcmp(argv[index], "--") != 0; ++index) {
        for (const char *byte = argv[index]; *byte != '\0'; ++byte) {
            const auto value = static_cast<unsigned char>(*byte);
            joined += kDigits[value >> 4];
            joined += kDigits[value & 0x0F];
        }
        joined += ',';
    }
    return joined;
}

bool ParseJoinedOptions(const std::string &joined, EmulateCommand *command, std::string *error)
{
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::vector<std::string> words = {"fifo-emulate"};
    std::string word;
    for (size_t index = 0; index < joined.size(); ++index) {
        if (joined[index] == ',') {
            words.push_back(word);
            word.clear();
        } else if (index + 1 < joined.size() && hex(joined[index]) && hex(joined[index + 1])) {
            word += static_cast<char>(digit(joined[index]) << 4 | digit(joined[index + 1]));
            ++index;
        } else {
            *error = "the options handed over are not fifo-emulate's";
            return false;
        }
    }
    // The program itself is not the chip's to know.
    words.push_back("--");
    words.push_back("program");
    std::vector<char *> argv;
    for (std::string &each : words) {
        argv.push_back(each.data());
    }
    argv.push_back(nullptr);
    return ParseEmulateCommand(static_cast<int>(words.size()), argv.data(), command, error);
}

} // namespace fifo_emulator
