/*
 * Runs the shared parser with two callbacks: one sets json, the other turns every operand into an
 * error message.
 */
#include "options.h"

#include <cstring>

ParseOutcome ParseOptions(int argc, char **argv, ListOptions *options, std::string *message)
{
    return command_line::Parse(
        ListTool(), argc, argv,
        [options](const command_line::Option &option, const char *, std::string *) {
            // A long name other than json stores false and returns false.
            options->json = std::strcmp(option.longName, "json") == 0;
            return options->json;
        },
        [](const char *operand, std::string *error) {
            *error = std::string("unknown argument '") + operand + "'";
            return false;
        },
        message);
}
