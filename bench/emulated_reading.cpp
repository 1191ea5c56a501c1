/*
 * Runs a stream reader as a child process under the emulator and turns what it leaves behind into
 * numbers. Read does the running: it builds the command line, parses the reader's printed line and
 * loads the emulator's JSON report into a Reading. ReadWith and ReadPython only assemble arguments
 * for it. The other functions work on finished Readings, one figure per run, with failed runs
 * marked rather than dropped in most of them, and the Describe functions print the result. Runs
 * share one report path, so they must follow one another within a process.
 */
#include "emulated_reading.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "device_serial.h"
#include "process_timing.h"

namespace emulated_reading {

// The process id keeps two benchmarks running at once from writing the same report; within one
// process the path is the same for every run.
std::string ReportPath() { return "/tmp/fifo-bench-report-" + std::to_string(getpid()) + ".json"; }

double ReportField(const std::string &json, const std::string &name)
{
    // Matches only the exact form of quoted name, colon, one space. The opening quote stops a name
    // from matching the tail of a longer one.
    const size_t at = json.find("\"" + name + "\": ");
    // The 4 skips two quotes, the colon and the space: for a name of 4 letters the value starts 8
    // characters after the match.
    return at == std::string::npos ? -1 : std::atof(json.c_str() + at + name.size() + 4);
}

// A file that cannot be opened gives an empty string, the same as an empty file; callers rely on
// this instead of an error.
std::string ReadAll(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

namespace {

// The tracepoints a reader counts its system calls by, named by their ids,
// which a reader under the emulated bus cannot read from /sys itself.
std::vector<std::string> TracepointIds()
{
    const struct {
        const char *variable;
        const char *event;
    } tracepoints[] = {
        {"FIFO_BENCH_SYSCALL_TRACEPOINT", "raw_syscalls/sys_enter"},
        {"FIFO_BENCH_FUTEX_TRACEPOINT", "syscalls/sys_enter_futex"},
    };
    std::vector<std::string> ids;
    for (const auto &tracepoint : tracepoints) {
        const std::string id =
            ReadAll(std::string("/sys/kernel/tracing/events/") + tracepoint.event + "/id");
        // An id that cannot be read leaves its variable out of the list. The trip through stoull
        // drops the newline that ends the file's text, and would throw on text that is not a
        // number.
        if (!id.empty()) {
            ids.push_back(std::string(tracepoint.variable) + "=" + std::to_string(std::stoull(id)));
        }
    }
    return ids;
}

// Searches from the reader's own line onwards, so earlier output cannot supply the value; without
// such a line it searches from the start.
double FieldAfter(const std::string &output, size_t line, const char *name, double missing)
{
    const size_t at = output.find(name, line == std::string::npos ? 0 : line);
    return at == std::string::npos ? missing : std::atof(output.c_str() + at + std::strlen(name));
}

} // namespace

Reading Read(std::vector<std::string> emulatorOptions, const std::vector<std::string> &reader,
             std::vector<std::string> environment)
{
    // Looked up once per process, on the first call, and reused by every later run.
    static const std::vector<std::string> tracepoints = TracepointIds();
    environment.insert(environment.end(), tracepoints.begin(), tracepoints.end());
    const std::string report = ReportPath();
    emulatorOptions.insert(emulatorOptions.begin(), {"--report", report});
    // Everything before this separator is for the emulator, everything after it is the reader's
    // command, so the order of these insertions matters.
    emulatorOptions.push_back("--");
    emulatorOptions.insert(emulatorOptions.end(), reader.begin(), reader.end());
    const std::string output =
        process_timing::Output(FIFO_BENCH_EMULATE, emulatorOptions, environment);
    Reading reading;
    const size_t line = output.find("bytes=");
    // All four fields must parse, in this order, for the run to count; later figures test ok
    // before trusting the numbers.
    reading.ok = line != std::string::npos &&
                 std::sscanf(output.c_str() + line, "bytes=%lf seconds=%lf cpu=%lf breaks=%llu",
                             &reading.bytes, &reading.seconds, &reading.cpu, &reading.breaks) == 4;
    // A missing chip time is 0, so it adds nothing to a sum, whereas a missing call count is -1,
    // which Per256MiB turns into NAN.
    reading.chipCpu = FieldAfter(output, line, "chip_cpu=", 0);
    reading.syscalls = FieldAfter(output, line, "syscalls=", -1);
    reading.futex = FieldAfter(output, line, "futex=", -1);
    reading.report = ReadAll(report);
    // Removed once read, so a later run that writes no report yields an empty one instead of this
    // run's.
    std::remove(report.c_str());
    return reading;
}

std::string CheckName(Check check) { return check == Check::Counter8 ? "counter8" : "none"; }

Reading ReadWith(const std::vector<std::string> &emulatorOptions, const std::string &mode,
                 Check check, unsigned long long bytes)
{
    return Read(emulatorOptions,
                {FIFO_BENCH_STREAM_READER, mode, std::to_string(bytes), CheckName(check)});
}

Reading ReadPython(const std::vector<std::string> &emulatorOptions, const std::string &mode,
                   Check check)
{
    // The path and serial macros must be string literals, since they are joined to the variable
    // names at compile time.
    return Read(emulatorOptions,
                {FIFO_BENCH_PYTHON, FIFO_BENCH_PYTHON_READER, mode, std::to_string(kStreamBytes),
                 CheckName(check)},
                {"PYTHONPATH=" FIFO_BENCH_PYTHON_PATH, "FIFO_BENCH_DEVICE_SERIAL=" DEVICE_SERIAL});
}

std::vector<std::string> Over(const std::string &transport, std::vector<std::string> options)
{
    options.insert(options.begin(), {"--transport", transport, "--bus", "unlimited"});
    return options;
}

Reading Median(std::vector<Reading> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Reading &a, const Reading &b) {
        return a.MegabytesPerSecond() < b.MegabytesPerSecond();
    });
    // Needs at least one run. Five runs give index 2, the middle one; four also give index 2, the
    // faster of the middle two.
    Reading median = runs[runs.size() / 2];
    median.slowest = runs.front().MegabytesPerSecond();
    median.fastest = runs.back().MegabytesPerSecond();
    return median;
}

std::vector<double> Rates(const std::vector<Reading> &runs)
{
    std::vector<double> rates;
    for (const Reading &run : runs) {
        // The NAN holds the failed run's place, so entry i still belongs to run i.
        rates.push_back(run.ok ? run.MegabytesPerSecond() : NAN);
    }
    return rates;
}

std::vector<double> Cpus(const std::vector<Reading> &runs, bool withChip)
{
    std::vector<double> costs;
    for (const Reading &run : runs) {
        costs.push_back(!run.ok    ? NAN
                        : withChip ? run.WholeProcessMillisecondsPerMegabyte()
                                   : run.CpuMillisecondsPerMegabyte());
    }
    return costs;
}

namespace {

// The member pointer picks which count is scaled: 400 calls over 1 GiB become 100 per 256 MiB.
std::vector<double> CountsPer256MiB(const std::vector<Reading> &runs, double Reading::*count)
{
    std::vector<double> counts;
    for (const Reading &run : runs) {
        counts.push_back(run.ok ? run.Per256MiB(run.*count) : NAN);
    }
    return counts;
}

} // namespace

std::vector<double> SyscallsPer256MiB(const std::vector<Reading> &runs)
{
    return CountsPer256MiB(runs, &Reading::syscalls);
}

std::vector<double> FutexPer256MiB(const std::vector<Reading> &runs)
{
    return CountsPer256MiB(runs, &Reading::futex);
}

double LostBytes(const Reading &reading)
{
    const double lost = ReportField(reading.report, "lost_when_full_while_streaming");
    return reading.ok && lost >= 0 ? lost : NAN;
}

double StallPercent(const Reading &reading)
{
    const double streaming = ReportField(reading.report, "streaming_microseconds");
    const double stalled = ReportField(reading.report, "stalled_microseconds_while_streaming");
    // 50,000 stalled of 2,000,000 streaming microseconds gives 2.5. A failed run or an untimed
    // stream gives 100, the worst share, not NAN.
    return reading.ok && streaming > 0 ? 100.0 * stalled / streaming : 100.0;
}

void Describe(const char *what, const Reading &reading)
{
    std::printf("    %-36s %7.2f MB/s (%.2f to %.2f)  %6.2f ms CPU per MB  %llu breaks\n", what,
                reading.MegabytesPerSecond(), reading.slowest, reading.fastest,
                reading.CpuMillisecondsPerMegabyte(), reading.breaks);
}

void DescribeRuns(const char *what, const std::vector<Reading> &runs)
{
    std::vector<double> stalls, losses, breaks;
    for (const Reading &run : runs) {
        // A reader that never asks the chip for a purge gives the emulator
        // no start of its stream to time stalls from.
        if (!run.ok || ReportField(run.report, "streaming_microseconds") > 0) {
            stalls.push_back(StallPercent(run));
        }
        losses.push_back(LostBytes(run));
        breaks.push_back(run.ok ? static_cast<double>(run.breaks) : NAN);
    }
    const Spread rate = SpreadOf(Rates(runs));
    const Spread stalled = SpreadOf(stalls);
    char stallText[48] = "stall not timed";
    if (stalled.Measured()) {
        std::snprintf(stallText, sizeof stallText, "stalled %.2f%% at most", stalled.most);
    }
    // Rate, processor time and call counts are medians, while breaks, stall and lost bytes show
    // the worst run, so one bad run is not hidden.
    std::printf("    %-40s %8.1f MB/s (%.1f to %.1f)  %6.3f ms CPU/MB  %.0f breaks at most  "
                "%s  lost %.0f B at most  %.0f syscalls, %.0f futex per 256 MiB\n",
                what, rate.median, rate.least, rate.most, SpreadOf(Cpus(runs)).median,
                SpreadOf(breaks).most, stallText, SpreadOf(losses).most,
                SpreadOf(SyscallsPer256MiB(runs)).median, SpreadOf(FutexPer256MiB(runs)).median);
}

void ListRates(const std::vector<Reading> &runs)
{
    std::vector<double> rates = Rates(runs);
    std::sort(rates.begin(), rates.end());
    std::printf("      rates by run, slowest first:");
    for (const double rate : rates) {
        std::printf(" %.0f", rate);
    }
    std::printf(" MB/s\n");
}

} // namespace emulated_reading
