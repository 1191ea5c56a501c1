// A tool's command line described once, as a table: its parser, its
// --help and its manual page's OPTIONS section all read the same table, so
// none of them can name an option the others lack.
#ifndef FIFO_COMMAND_LINE_OPTION_TABLE_H
#define FIFO_COMMAND_LINE_OPTION_TABLE_H

#include <cstddef>
#include <functional>
#include <string>

namespace command_line {

// The status every tool exits with on a usage error.
const int kUsageStatus = 64;

struct Option {
    char shortName;       // 0: a long form only
    const char *longName; // without its dashes
    const char *value;    // the value's name as help shows it; null: a flag
    const char *help;     // lines apart by '\n'
    // The manual page's paragraph, in man(7) markup; null: the help.
    const char *manual = nullptr;
};

struct ExitStatus {
    const char *status; // a number, or what stands for one
    const char *meaning;
};

struct Tool {
    const char *name;
    const char *operands; // what follows [OPTIONS] in the usage line, or ""
    const char *about;    // what the tool does, before the options
    const Option *options;
    size_t optionCount;
    const char *notes; // after the options, or ""
    const ExitStatus *statuses;
    size_t statusCount;
};

template <size_t Options, size_t Statuses>
constexpr Tool MakeTool(const char *name, const char *operands, const char *about,
                        const Option (&options)[Options], const char *notes,
                        const ExitStatus (&statuses)[Statuses])
{
    return Tool{name, operands, about, options, Options, notes, statuses, Statuses};
}

enum class Outcome { Run, Help, Version, Usage };

// Takes an option with its value (null for a flag); false with a one-line
// reason in error when the value is not one it takes.
using TakeOption = std::function<bool(const Option &option, const char *value, std::string *error)>;
// Takes an argument that is not an option; false with the reason in error.
using TakeOperand = std::function<bool(const char *operand, std::string *error)>;

// Reads argv: --long, --long=VALUE, --long VALUE, -s, -sVALUE, -s VALUE, and
// "--" ending the options. help and version, when the table has them, end
// the reading (Help, Version). On Usage, error holds one line without its
// end.
Outcome Parse(const Tool &tool, int argc, char **argv, const TakeOption &takeOption,
              const TakeOperand &takeOperand, std::string *error);

// The usage error as the tool prints it: one line, naming --help.
std::string UsageLine(const Tool &tool, const std::string &error);

std::string HelpText(const Tool &tool);

// The manual page's OPTIONS section, in man(7) markup; its source has the
// marker line where it goes.
const char *const kManOptionsMarker = ".\\\" OPTIONS: from the tool's table";
std::string ManOptions(const Tool &tool);

// The option's "-s, --serial S" as help and the manual page name it.
std::string OptionHead(const Option &option);

} // namespace command_line

#endif
