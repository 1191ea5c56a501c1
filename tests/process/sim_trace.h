// The simulated driver's trace file, one driver call a line.
#ifndef FIFO_TESTS_SIM_TRACE_H
#define FIFO_TESTS_SIM_TRACE_H

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace sim_trace {

struct TracedCall {
    unsigned long long microseconds;
    std::string line;
};

inline std::vector<TracedCall> Read(const std::string &path)
{
    std::vector<TracedCall> calls;
    std::istringstream text(child_process::ReadFile(path));
    std::string line;
    while (std::getline(text, line)) {
        // A line that is not a call (a report that strayed into the file) is
        // kept whole, so the comparison shows it.
        const size_t space = line.find(' ');
        if (space == 0 || space == std::string::npos ||
            line.find_first_not_of("0123456789") != space) {
            calls.push_back({0, line});
            continue;
        }
        calls.push_back({std::stoull(line.substr(0, space)), line.substr(space + 1)});
    }
    return calls;
}

inline std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> lines;
    for (const TracedCall &call : Read(path)) {
        lines.push_back(call.line);
    }
    return lines;
}

} // namespace sim_trace

#endif
