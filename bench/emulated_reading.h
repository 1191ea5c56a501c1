// Readers of the emulated chip's stream, each a whole process under
// fifo-emulate, and what the benchmark takes from their runs.
#ifndef FIFO_BENCH_EMULATED_READING_H
#define FIFO_BENCH_EMULATED_READING_H

#include <string>
#include <vector>

namespace emulated_reading {

// What each reader reads per run.
const unsigned long long kStreamBytes = 64ull << 20;
// Runs of each reader, alternated; the median run is the figure.
const int kRounds = 5;

struct Reading {
    bool ok = false;
    double bytes = 0;
    double seconds = 0;
    double cpu = 0;     // the reader's own
    double chipCpu = 0; // the in-process chip's own thread
    unsigned long long breaks = 0;
    std::string report; // the emulator's JSON
    double slowest = 0; // of the runs a median was taken from, MB/s
    double fastest = 0;
    double MegabytesPerSecond() const { return seconds > 0 ? bytes / 1e6 / seconds : 0; }
    double CpuMillisecondsPerMegabyte() const
    {
        return bytes > 0 ? 1000.0 * cpu / (bytes / 1e6) : 0;
    }
    double WholeProcessMillisecondsPerMegabyte() const
    {
        return bytes > 0 ? 1000.0 * (cpu + chipCpu) / (bytes / 1e6) : 0;
    }
};

// A field of the emulator's report, -1 when it is missing.
double ReportField(const std::string &json, const std::string &name);

// Runs reader (a program and its arguments, ending in the byte count) under
// fifo-emulate with the given options and environment; the reader prints
// "bytes=... seconds=... cpu=... breaks=...".
Reading Read(std::vector<std::string> emulatorOptions, const std::vector<std::string> &reader,
             const std::vector<std::string> &environment = {});

// One of this project's C++ readers (adapter, readstream, raw).
Reading ReadWith(const std::vector<std::string> &emulatorOptions, const std::string &mode);

// fifo-emulate's options for a transport ("socket" or "inprocess") and more.
std::vector<std::string> Over(const std::string &transport, std::vector<std::string> options = {});

// Pins this process, and so every reader it starts, to the same two
// processors; returns which, for the report.
std::string PinReaders();

// The run of median rate; a run that reported nothing counts as the slowest.
Reading Median(std::vector<Reading> runs);

// The median of some runs' figures and their spread; -1 for none.
struct Spread {
    double median = -1;
    double least = -1;
    double most = -1;
};
Spread SpreadOf(std::vector<double> values);

// The processor time per MB of runs, for runs whose rate a pace sets; -1
// when a run reported nothing.
Spread MedianCpu(const std::vector<Reading> &runs, bool withChip = false);

// The share of the streaming time the paced source stalled, in percent
// (100 for a run that reported nothing).
double StallPercent(const Reading &reading);

void Describe(const char *what, const Reading &reading);

std::string ReadAll(const std::string &path);
std::string ReportPath();

} // namespace emulated_reading

#endif
