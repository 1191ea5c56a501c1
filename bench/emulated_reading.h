// Readers of the emulated chip's stream, each a whole process under
// fifo-emulate, and what the benchmark takes from their runs.
#ifndef FIFO_BENCH_EMULATED_READING_H
#define FIFO_BENCH_EMULATED_READING_H

#include <string>
#include <vector>

#include "figure.h"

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

// Runs reader (a program and its arguments) under fifo-emulate with the
// given options and environment; the reader prints
// "bytes=... seconds=... cpu=... breaks=...".
Reading Read(std::vector<std::string> emulatorOptions, const std::vector<std::string> &reader,
             const std::vector<std::string> &environment = {});

// Whether a reader checks that the stream is a running 8-bit counter as it
// reads, with the check fifo-capture --check counter8 runs (numpy's in
// Python).
enum class Check { None, Counter8 };
std::string CheckName(Check check);

// One of this project's C++ readers (adapter, readstream, raw).
Reading ReadWith(const std::vector<std::string> &emulatorOptions, const std::string &mode,
                 Check check = Check::Counter8);

// bench/python_reader.py with one of its modes (package, libftdi).
Reading ReadPython(const std::vector<std::string> &emulatorOptions, const std::string &mode,
                   Check check = Check::Counter8);

// fifo-emulate's options for a transport ("socket" or "inprocess") and more.
std::vector<std::string> Over(const std::string &transport, std::vector<std::string> options = {});

// The run of median rate; a run that reported nothing counts as the slowest.
Reading Median(std::vector<Reading> runs);

// Each run's rate in MB/s, not a number for a run that reported nothing.
std::vector<double> Rates(const std::vector<Reading> &runs);

// Each run's processor time per MB, not a number for a run that reported
// nothing.
std::vector<double> Cpus(const std::vector<Reading> &runs, bool withChip = false);

// The share of the streaming time the paced source stalled, in percent
// (100 for a run that reported nothing).
double StallPercent(const Reading &reading);

void Describe(const char *what, const Reading &reading);

std::string ReadAll(const std::string &path);
std::string ReportPath();

} // namespace emulated_reading

#endif
