#include "emulated_reading.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <unistd.h>

#include "process_timing.h"

namespace emulated_reading {

std::string ReportPath() { return "/tmp/fifo-bench-report-" + std::to_string(getpid()) + ".json"; }

double ReportField(const std::string &json, const std::string &name)
{
    const size_t at = json.find("\"" + name + "\": ");
    return at == std::string::npos ? -1 : std::atof(json.c_str() + at + name.size() + 4);
}

std::string ReadAll(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

Reading Read(std::vector<std::string> emulatorOptions, const std::vector<std::string> &reader,
             const std::vector<std::string> &environment)
{
    const std::string report = ReportPath();
    emulatorOptions.insert(emulatorOptions.begin(), {"--report", report});
    emulatorOptions.push_back("--");
    emulatorOptions.insert(emulatorOptions.end(), reader.begin(), reader.end());
    const std::string output =
        process_timing::Output(FIFO_BENCH_EMULATE, emulatorOptions, environment);
    Reading reading;
    const size_t line = output.find("bytes=");
    reading.ok = line != std::string::npos &&
                 std::sscanf(output.c_str() + line, "bytes=%lf seconds=%lf cpu=%lf breaks=%llu",
                             &reading.bytes, &reading.seconds, &reading.cpu, &reading.breaks) == 4;
    const size_t chip = output.find("chip_cpu=", line == std::string::npos ? 0 : line);
    if (chip != std::string::npos) {
        reading.chipCpu = std::atof(output.c_str() + chip + 9);
    }
    reading.report = ReadAll(report);
    std::remove(report.c_str());
    return reading;
}

Reading ReadWith(const std::vector<std::string> &emulatorOptions, const std::string &mode)
{
    return Read(emulatorOptions, {FIFO_BENCH_STREAM_READER, mode, std::to_string(kStreamBytes)});
}

std::vector<std::string> Over(const std::string &transport, std::vector<std::string> options)
{
    options.insert(options.begin(), {"--transport", transport, "--bus", "unlimited"});
    return options;
}

std::string PinReaders()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return "not pinned: the processors allowed could not be read";
    }
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    std::string which;
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&pinned) < 2; ++cpu) {
        if (CPU_ISSET(static_cast<size_t>(cpu), &allowed)) {
            CPU_SET(static_cast<size_t>(cpu), &pinned);
            which += (which.empty() ? "" : " and ") + std::to_string(cpu);
        }
    }
    if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) {
        return "not pinned: the affinity could not be set";
    }
    return "every reader pinned to processors " + which +
           " (the benchmark's own affinity, which each reader inherits)";
}

Reading Median(std::vector<Reading> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Reading &a, const Reading &b) {
        return a.MegabytesPerSecond() < b.MegabytesPerSecond();
    });
    Reading median = runs[runs.size() / 2];
    median.slowest = runs.front().MegabytesPerSecond();
    median.fastest = runs.back().MegabytesPerSecond();
    return median;
}

Spread SpreadOf(std::vector<double> values)
{
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

Spread MedianCpu(const std::vector<Reading> &runs, bool withChip)
{
    std::vector<double> costs;
    for (const Reading &run : runs) {
        if (!run.ok) {
            return {};
        }
        costs.push_back(withChip ? run.WholeProcessMillisecondsPerMegabyte()
                                 : run.CpuMillisecondsPerMegabyte());
    }
    return SpreadOf(costs);
}

double StallPercent(const Reading &reading)
{
    const double streaming = ReportField(reading.report, "streaming_microseconds");
    const double stalled = ReportField(reading.report, "stalled_microseconds_while_streaming");
    return reading.ok && streaming > 0 ? 100.0 * stalled / streaming : 100.0;
}

void Describe(const char *what, const Reading &reading)
{
    std::printf("    %-36s %7.2f MB/s (%.2f to %.2f)  %6.2f ms CPU per MB  %llu breaks\n", what,
                reading.MegabytesPerSecond(), reading.slowest, reading.fastest,
                reading.CpuMillisecondsPerMegabyte(), reading.breaks);
}

} // namespace emulated_reading
