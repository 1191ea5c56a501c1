// Readers of the emulated chip's stream, each a whole process under
// fifo-emulate, and what the benchmark takes from their runs.
#ifndef FIFO_BENCH_EMULATED_READING_H
#define FIFO_BENCH_EMULATED_READING_H

#include <string>
#include <vector>

#include "figure.h"

namespace emulated_reading {

// What each reader reads per run; unpaced in-process, where a run of
// 64 MiB lasts milliseconds, a gigabyte, long enough for a run to fall
// into either of the rates a reader shows from run to run.
const unsigned long long kStreamBytes = 64ull << 20;
const unsigned long long kUnpacedBytes = 1ull << 30;
// Runs of each reader, alternated; the median run is the figure.
const int kRounds = 5;
// Rounds for a ratio held to a goal of a few per cent, judged on the
// median: single rounds of two readers that differ by a millisecond's copy
// spread by a factor of two on a busy machine.
const int kDecidingRounds = 15;

struct Reading {
    bool ok = false;
    double bytes = 0;
    double seconds = 0;
    double cpu = 0;     // the reader's own
    double chipCpu = 0; // the in-process chip's own thread
    unsigned long long breaks = 0;
    // System calls of the reader's threads while it streamed, and the futex
    // calls among them; negative where they could not be counted.
    double syscalls = -1;
    double futex = -1;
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
    // A count scaled to 256 MiB of the stream; not a number when uncounted.
    double Per256MiB(double count) const
    {
        return count >= 0 && bytes > 0 ? count * static_cast<double>(256ull << 20) / bytes : NAN;
    }
};

// A field of the emulator's report, -1 when it is missing.
double ReportField(const std::string &json, const std::string &name);

// Runs reader (a program and its arguments) under fifo-emulate with the
// given options and environment; the reader prints
// "bytes=... seconds=... cpu=... breaks=... chip_cpu=... syscalls=... futex=...".
Reading Read(std::vector<std::string> emulatorOptions, const std::vector<std::string> &reader,
             std::vector<std::string> environment = {});

// Whether a reader checks that the stream is a running 8-bit counter as it
// reads, with the check fifo-capture --check counter8 runs (numpy's in
// Python).
enum class Check { None, Counter8 };
std::string CheckName(Check check);

// One of this project's C++ readers (adapter, read, borrow, readstream, raw,
// copying), of bytes.
Reading ReadWith(const std::vector<std::string> &emulatorOptions, const std::string &mode,
                 Check check = Check::Counter8, unsigned long long bytes = kStreamBytes);

// bench/python_reader.py with one of its modes (package, stream, libftdi).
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

// Each run's system calls, or futex calls, per 256 MiB; not a number for a
// run that reported nothing or counted none.
std::vector<double> SyscallsPer256MiB(const std::vector<Reading> &runs);
std::vector<double> FutexPer256MiB(const std::vector<Reading> &runs);

// The share of the streaming time the paced source stalled, in percent
// (100 for a run that reported nothing).
double StallPercent(const Reading &reading);

// The bytes the source lost to a full FIFO while the reader streamed; not a
// number for a run that reported nothing.
double LostBytes(const Reading &reading);

void Describe(const char *what, const Reading &reading);

// A reader's runs in one line: the median rate and its spread, processor
// time per MB, breaks, the source's stall share and the bytes it lost, and
// the system and futex calls per 256 MiB, each a median of the runs.
void DescribeRuns(const char *what, const std::vector<Reading> &runs);

// Every run's rate, slowest first, in one line: a reader whose runs fall
// into two groups shows both.
void ListRates(const std::vector<Reading> &runs);

std::string ReadAll(const std::string &path);
std::string ReportPath();

} // namespace emulated_reading

#endif
