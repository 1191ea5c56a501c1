/*
 * Turns the command line into EepromOptions in two stages. The parser calls Take for an option,
 * which checks that option's value alone and stores it. Only when all are read does ParseOptions
 * check which options go together, so their order on the command line does not matter: --init may
 * come before --set-fifo.
 */
#include "options.h"

#include <cstring>

#include "chip_facts.h"

namespace {

// Check doubles as "no action chosen yet". Any second action is therefore refused, even the same
// one again, as in --dump a --dump b.
bool SetAction(EepromOptions *options, EepromAction action, std::string *message)
{
    if (options->action != EepromAction::Check) {
        *message = "--set-fifo, --restore and --dump exclude each other";
        return false;
    }
    options->action = action;
    return true;
}

// Takes one option of the table, by its long name.
bool Take(const std::string &name, const char *given, EepromOptions *options, std::string *message)
{
    const std::string value = given != nullptr ? given : "";
    // A null given marks an option without a value; an empty one, as in --backup "", is refused,
    // so an empty field can later mean "not given".
    if (given != nullptr && value.empty()) {
        *message = "option '--" + name + "' needs a value";
        return false;
    }
    if (name == "serial") {
        options->serial = value;
    } else if (name == "backup") {
        options->backupFile = value;
    } else if (name == "init") {
        options->init = true;
    } else if (name == "chip") {
        // Used only to test the name; the options keep the text.
        eeprom_codec::Chip chip = eeprom_codec::Chip::Ft232h;
        if (!eeprom_codec::ChipNamed(value, &chip)) {
            *message = "--chip takes ft232h or ft2232h";
            return false;
        }
        options->chip = value;
    } else if (name == "size") {
        // 0 means no known part size here, and "not given" in the checks after parsing, so it must
        // never be stored as a valid size.
        options->eepromWords = eeprom_codec::PartWordsOf(value);
        if (options->eepromWords == 0) {
            *message = "--size takes 64, 128 or 256 (words)";
            return false;
        }
    } else if (name == "other-serial") {
        options->otherSerial = true;
    } else if (name == "set-fifo") {
        return SetAction(options, EepromAction::SetFifo, message);
    } else if (name == "restore" || name == "dump") {
        options->file = value;
        return SetAction(options, name == "restore" ? EepromAction::Restore : EepromAction::Dump,
                         message);
    } else {
        return false;
    }
    return true;
}

} // namespace

ParseOutcome ParseOptions(int argc, char **argv, EepromOptions *options, std::string *message)
{
    const ParseOutcome read = command_line::Parse(
        EepromTool(), argc, argv,
        [options](const command_line::Option &option, const char *value, std::string *error) {
            return Take(option.longName, value, options, error);
        },
        [](const char *operand, std::string *error) {
            *error = std::string("unknown argument '") + operand + "'";
            return false;
        },
        message);
    // Help, version and usage errors skip the checks below, which hold only for a run.
    if (read != ParseOutcome::Run) {
        return read;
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
    // So --restore FILE --size 128 passes, while --set-fifo --size 128 needs --init as well.
    if (options->eepromWords != 0 && !options->init && options->action != EepromAction::Restore) {
        *message = "--size goes with --init or --restore";
        return ParseOutcome::Usage;
    }
    if (options->otherSerial && options->action != EepromAction::Restore) {
        *message = "--other-serial goes with --restore";
        return ParseOutcome::Usage;
    }
    // The first check already ties --init to --set-fifo, so --chip is bound to that action too.
    if (!options->chip.empty() && !options->init) {
        *message = "--chip goes with --init";
        return ParseOutcome::Usage;
    }
    return ParseOutcome::Run;
}
