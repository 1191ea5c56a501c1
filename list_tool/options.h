// The command line of fifo-list, read into plain settings.
#ifndef FIFO_LIST_TOOL_OPTIONS_H
#define FIFO_LIST_TOOL_OPTIONS_H

#include <string>

struct ListOptions {
    bool json = false;
};

enum class ParseOutcome { Run, Help, Version, Usage };

ParseOutcome ParseOptions(int argc, char **argv, ListOptions *options, std::string *message);

extern const char *const kUsageText;

#endif
