// Writes a tool's manual page: its source with the OPTIONS section made from
// the tool's table in place of the line that marks it.
// Usage: TOOL-man-page SOURCE OUTPUT
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "option_table.h"

const command_line::Tool &FIFO_MAN_PAGE_TABLE();

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " SOURCE OUTPUT\n";
        return command_line::kUsageStatus;
    }
    std::ifstream source(argv[1]);
    std::ostringstream page;
    std::string line;
    bool marked = false;
    while (std::getline(source, line)) {
        if (line == command_line::kManOptionsMarker) {
            page << command_line::ManOptions(FIFO_MAN_PAGE_TABLE());
            marked = true;
        } else {
            page << line << '\n';
        }
    }
    if (!source.eof() || !marked) {
        std::cerr << argv[0] << ": " << argv[1] << " lacks the line '"
                  << command_line::kManOptionsMarker << "'\n";
        return 1;
    }
    std::ofstream output(argv[2], std::ios::trunc);
    output << page.str();
    return output.flush() ? 0 : 1;
}
