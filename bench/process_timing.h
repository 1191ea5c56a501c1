// Whole processes, started and timed from outside: start-up, run and exit.
#ifndef FIFO_BENCH_PROCESS_TIMING_H
#define FIFO_BENCH_PROCESS_TIMING_H

#include <string>
#include <vector>

namespace process_timing {

// Runs program with its standard output on the null device and returns the
// wall time from start to reaped exit in milliseconds, or -1 if it could not
// be started.
double RunMilliseconds(const std::string &program, const std::vector<std::string> &environment);

// Runs program and returns what it wrote to standard output.
std::string Output(const std::string &program, const std::vector<std::string> &arguments,
                   const std::vector<std::string> &environment);

} // namespace process_timing

#endif
