/*
 * Turns a tool's option table into a parser, a help text and a manual page section. Parse walks
 * argv once, looks each option up by its long or short name, settles its value and passes it to
 * the caller's callback, which may refuse it. The text functions walk the same table from first
 * entry to last, so its order is the order readers see. Nothing is kept between calls.
 */
#include "option_table.h"

#include "escaped_text.h"

#include <cstdio>
#include <cstring>

namespace command_line {

namespace {

// Help's option heads take this many columns; a longer head has its help
// on the lines below.
const size_t kHeadColumns = 23;

// An argument as an error may show it: printable ASCII, cut.
std::string Shown(const char *text) { return escaped_text::Escaped(text, {}, 40); }

const Option *FindLong(const Tool &tool, const char *name, size_t length)
{
    for (size_t index = 0; index < tool.optionCount; ++index) {
        const Option &option = tool.options[index];
        // The name may run on into "=VALUE", so its length is compared first; this also rules out
        // abbreviations: "ser" does not find "serial".
        if (std::strlen(option.longName) == length &&
            std::strncmp(option.longName, name, length) == 0) {
            return &option;
        }
    }
    return nullptr;
}

const Option *FindShort(const Tool &tool, char name)
{
    for (size_t index = 0; index < tool.optionCount; ++index) {
        // An entry with short name 0 has only a long form and must not match.
        if (tool.options[index].shortName != 0 && tool.options[index].shortName == name) {
            return &tool.options[index];
        }
    }
    return nullptr;
}

// Indents every line of text but the first by columns.
std::string Indented(const char *text, size_t columns)
{
    std::string indented;
    for (const char *c = text; *c != '\0'; ++c) {
        indented += *c;
        // A line end that closes the text gets no indent after it, which would leave trailing
        // blanks.
        if (*c == '\n' && c[1] != '\0') {
            indented += std::string(columns, ' ');
        }
    }
    return indented;
}

// Text as a man(7) text line: dashes and backslashes escaped, a line that
// would read as a request kept as text.
std::string ManText(const std::string &text)
{
    std::string escaped;
    bool lineStart = true;
    for (const char c : text) {
        // A leading dot or quote would make man read the line as a request; the zero-width "\&"
        // before it prevents that.
        if (lineStart && (c == '.' || c == '\'')) {
            escaped += "\\&";
        }
        escaped += c == '-' ? "\\-" : c == '\\' ? "\\e" : std::string(1, c);
        lineStart = c == '\n';
    }
    return escaped;
}

} // namespace

Outcome Parse(const Tool &tool, int argc, char **argv, const TakeOption &takeOption,
              const TakeOperand &takeOperand, std::string *error)
{
    bool optionsEnded = false;
    for (int index = 1; index < argc; ++index) {
        const char *argument = argv[index];
        // A lone "-" and an empty argument count as operands, as does everything after "--".
        if (optionsEnded || argument[0] != '-' || argument[1] == '\0') {
            if (!takeOperand(argument, error)) {
                return Outcome::Usage;
            }
            continue;
        }
        // Tested before the long names, or "--" would be looked up as an option with an empty
        // name.
        if (std::strcmp(argument, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        const Option *option = nullptr;
        const char *value = nullptr;
        if (argument[1] == '-') {
            const char *name = argument + 2;
            const char *equals = std::strchr(name, '=');
            option = FindLong(tool, name,
                              equals != nullptr ? static_cast<size_t>(equals - name)
                                                : std::strlen(name));
            if (option != nullptr && equals != nullptr) {
                if (option->value == nullptr) {
                    *error = std::string("option '--") + option->longName + "' takes no value";
                    return Outcome::Usage;
                }
                // "--name=" gives an empty value, not a null one, so the next argument is not
                // taken in its place.
                value = equals + 1;
            }
        } else {
            option = FindShort(tool, argument[1]);
            // Whatever follows the letter is its value, so "-s=5" yields "=5". Flags cannot be
            // bundled: "-qv" is an error when q is a flag.
            if (option != nullptr && argument[2] != '\0') {
                if (option->value == nullptr) {
                    *error = std::string("option '-") + option->shortName + "' takes no value: '" +
                             Shown(argument) + "'";
                    return Outcome::Usage;
                }
                value = argument + 2;
            }
        }
        if (option == nullptr) {
            *error = "unknown option '" + Shown(argument) + "'";
            return Outcome::Usage;
        }
        if (option->value != nullptr && value == nullptr) {
            if (index + 1 >= argc) {
                *error = std::string("option '--") + option->longName + "' needs a value";
                return Outcome::Usage;
            }
            // The next argument is taken even if it starts with a dash, and the index moves past
            // it so that it is not read again as an option.
            value = argv[++index];
        }
        // Help and version end the reading here: options before them have already reached the
        // callback, and mistakes after them go unnoticed.
        if (std::strcmp(option->longName, "help") == 0) {
            return Outcome::Help;
        }
        if (std::strcmp(option->longName, "version") == 0) {
            return Outcome::Version;
        }
        // Cleared so that an empty text afterwards means the callback gave no reason, and the
        // general one is used.
        error->clear();
        if (!takeOption(*option, value, error)) {
            if (error->empty()) {
                *error = std::string("option '--") + option->longName + "': '" + Shown(value) +
                         "' is not a value it takes";
            }
            return Outcome::Usage;
        }
    }
    return Outcome::Run;
}

std::string UsageLine(const Tool &tool, const std::string &error)
{
    return std::string(tool.name) + ": " + error + "; try '" + tool.name + " --help'\n";
}

std::string OptionHead(const Option &option)
{
    // Four blanks stand in for "-s, ", so the long names line up.
    std::string head = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "    ";
    head += std::string("--") + option.longName;
    if (option.value != nullptr) {
        head += std::string(" ") + option.value;
    }
    return head;
}

std::string HelpText(const Tool &tool)
{
    std::string text = std::string("Usage: ") + tool.name + " [OPTIONS]";
    if (tool.operands[0] != '\0') {
        text += std::string(" ") + tool.operands;
    }
    text += std::string("\n") + tool.about + "\n";
    for (size_t index = 0; index < tool.optionCount; ++index) {
        const Option &option = tool.options[index];
        std::string head = "  " + OptionHead(option);
        // At least two blanks part head and help: a head of 21 columns is padded to 23, while one
        // of 22 puts its help on the next line. "  -s, --serial S" is 16 wide and gets 7 blanks.
        head += head.size() + 1 < kHeadColumns ? std::string(kHeadColumns - head.size(), ' ')
                                               : "\n" + std::string(kHeadColumns, ' ');
        text += head + Indented(option.help, kHeadColumns) + "\n";
    }
    if (tool.notes[0] != '\0') {
        text += tool.notes;
    }
    text += "\nExit status:\n";
    for (size_t index = 0; index < tool.statusCount; ++index) {
        std::string status = std::string("  ") + tool.statuses[index].status;
        // Meanings start at column 6: "  64" gets two blanks. A longer status is followed by a
        // single one.
        status += status.size() < 6 ? std::string(6 - status.size(), ' ') : " ";
        text += status + Indented(tool.statuses[index].meaning, 6) + "\n";
    }
    return text;
}

std::string ManOptions(const Tool &tool)
{
    std::string text = ".SH OPTIONS\n";
    for (size_t index = 0; index < tool.optionCount; ++index) {
        const Option &option = tool.options[index];
        text += ".TP\n";
        if (option.shortName != 0) {
            text += std::string("\\fB\\-") + option.shortName + "\\fR, ";
        }
        text += "\\fB" + ManText(std::string("--") + option.longName) + "\\fR";
        if (option.value != nullptr) {
            text += " \\fI" + ManText(option.value) + "\\fR";
        }
        // The manual text is already markup and goes in as it is; escaping it would print its
        // requests as text. Plain help has to be escaped.
        text += "\n" + (option.manual != nullptr ? option.manual : ManText(option.help)) + "\n";
    }
    return text;
}

} // namespace command_line
