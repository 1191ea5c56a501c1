#include "options.h"

#include <cstring>

const char *const kUsageText =
    "Usage: fifo-eeprom [OPTIONS]\n"
    "Reads the FIFO device's EEPROM, prints its settings and says whether the board\n"
    "is ready for synchronous FIFO mode; or changes it so that it is.\n"
    "\n"
    "  -s, --serial S       the device with serial S (default: the built-in one); a\n"
    "                       dual-channel board's own serial names its channel A\n"
    "      --set-fifo       make channel A a 245 FIFO, every other setting kept:\n"
    "                       backs the image up first, writes only what changes\n"
    "      --backup FILE    where --set-fifo and --restore back up (default: named\n"
    "                       after the serial and the time, in the current folder);\n"
    "                       a file that exists is never replaced\n"
    "      --init           with --set-fifo: write a complete image when the\n"
    "                       EEPROM is blank or cannot be read as one\n"
    "      --chip CHIP      ft232h or ft2232h, for --init where the board does\n"
    "                       not tell it\n"
    "      --size WORDS     64, 128 or 256: the EEPROM's size (a 93C46, 93C56 or\n"
    "                       93C66), for --init or --restore where it is blank\n"
    "      --restore FILE   write a backup back and verify it: only an image of\n"
    "                       the EEPROM's size and the board's chip and serial,\n"
    "                       its checksum good; backs up what it writes over\n"
    "      --other-serial   with --restore: write an image of another serial\n"
    "      --dump FILE      write the raw image to FILE, which must not exist\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version\n"
    "A board with a blank EEPROM shows no serial: when no device has it, the board\n"
    "is opened by the description an unprogrammed chip shows.\n"
    "The chip reads its EEPROM at power-up: replug the board after a change.\n"
    "A serial is printable ASCII: other text is refused.\n"
    "\n"
    "Exit status: 0 ready (or the change done and read back); 1 no device could be\n"
    "opened; 2 channel A is not a 245 FIFO; 3 the EEPROM is blank, unreadable, fails\n"
    "its checksum or is of a chip not known; 4 a write, the backup or the read-back\n"
    "failed, or --restore refused the file; 64 usage.\n";

namespace {

enum class Name {
    Serial,
    SetFifo,
    Backup,
    Init,
    Chip,
    Restore,
    Dump,
    Help,
    Version,
    Size,
    OtherSerial
};

struct OptionName {
    Name name;
    char shortName;
    const char *longName;
    bool takesValue;
};

const OptionName kOptions[] = {
    {Name::Serial, 's', "serial", true},
    {Name::SetFifo, 0, "set-fifo", false},
    {Name::Backup, 0, "backup", true},
    {Name::Init, 0, "init", false},
    {Name::Chip, 0, "chip", true},
    {Name::Restore, 0, "restore", true},
    {Name::Dump, 0, "dump", true},
    {Name::Help, 'h', "help", false},
    {Name::Version, 'V', "version", false},
    {Name::Size, 0, "size", true},
    {Name::OtherSerial, 0, "other-serial", false},
};

const OptionName *Find(const char *argument)
{
    for (const OptionName &option : kOptions) {
        if ((argument[1] == option.shortName && option.shortName != 0 && argument[2] == '\0') ||
            (argument[1] == '-' && std::strcmp(argument + 2, option.longName) == 0)) {
            return &option;
        }
    }
    return nullptr;
}

bool SetAction(EepromOptions *options, EepromAction action, std::string *message)
{
    if (options->action != EepromAction::Check) {
        *message = "--set-fifo, --restore and --dump exclude each other";
        return false;
    }
    options->action = action;
    return true;
}

} // namespace

ParseOutcome ParseOptions(int argc, char **argv, EepromOptions *options, std::string *message)
{
    for (int index = 1; index < argc; ++index) {
        const char *argument = argv[index];
        const OptionName *option = argument[0] == '-' ? Find(argument) : nullptr;
        if (option == nullptr) {
            *message = std::string("unknown argument '") + argument + "'";
            return ParseOutcome::Usage;
        }
        std::string value;
        if (option->takesValue) {
            if (index + 1 >= argc || argv[index + 1][0] == '\0') {
                *message = std::string(argument) + " needs a value";
                return ParseOutcome::Usage;
            }
            value = argv[++index];
        }
        switch (option->name) {
        case Name::Help:
            return ParseOutcome::Help;
        case Name::Version:
            return ParseOutcome::Version;
        case Name::Serial:
            options->serial = value;
            break;
        case Name::Backup:
            options->backupFile = value;
            break;
        case Name::Init:
            options->init = true;
            break;
        case Name::Chip:
            if (value != "ft232h" && value != "ft2232h") {
                *message = "--chip takes ft232h or ft2232h";
                return ParseOutcome::Usage;
            }
            options->chip = value;
            break;
        case Name::Size:
            if (value != "64" && value != "128" && value != "256") {
                *message = "--size takes 64, 128 or 256 (words)";
                return ParseOutcome::Usage;
            }
            options->eepromWords = std::stoul(value);
            break;
        case Name::OtherSerial:
            options->otherSerial = true;
            break;
        case Name::SetFifo:
            if (!SetAction(options, EepromAction::SetFifo, message)) {
                return ParseOutcome::Usage;
            }
            break;
        case Name::Restore:
        case Name::Dump:
            if (!SetAction(options,
                           option->name == Name::Restore ? EepromAction::Restore
                                                         : EepromAction::Dump,
                           message)) {
                return ParseOutcome::Usage;
            }
            options->file = value;
            break;
        }
    }
    if (options->init && options->action != EepromAction::SetFifo) {
        *message = "--init goes with --set-fifo";
        return ParseOutcome::Usage;
    }
    const bool writes =
        options->action == EepromAction::SetFifo || options->action == EepromAction::Restore;
    if (!options->backupFile.empty() && !writes) {
        *message = "--backup goes with --set-fifo or --restore";
        return ParseOutcome::Usage;
    }
    if (options->eepromWords != 0 && !options->init && options->action != EepromAction::Restore) {
        *message = "--size goes with --init or --restore";
        return ParseOutcome::Usage;
    }
    if (options->otherSerial && options->action != EepromAction::Restore) {
        *message = "--other-serial goes with --restore";
        return ParseOutcome::Usage;
    }
    if (!options->chip.empty() && !options->init) {
        *message = "--chip goes with --init";
        return ParseOutcome::Usage;
    }
    return ParseOutcome::Run;
}
