// The command line of fifo-list, read into plain settings.
#ifndef FIFO_LIST_TOOL_OPTIONS_H
#define FIFO_LIST_TOOL_OPTIONS_H

#include <string>

#include "option_table.h"

struct ListOptions {
    bool json = false;
};

using ParseOutcome = command_line::Outcome;

ParseOutcome ParseOptions(int argc, char **argv, ListOptions *options, std::string *message);

// The options, their help and the exit statuses: --help and the manual page.
const command_line::Tool &ListTool();

#endif
