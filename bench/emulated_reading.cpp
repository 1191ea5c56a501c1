/*
 * Runs reader programs under the emulator and turns their printed line and the emulator's JSON
 * report into readings to compare. ReadWith and ReadPython build a command line for Read, which
 * does the running and parsing; other functions reduce sets of readings to a median, rates or
 * costs. The report file is named by process id alone, so runs within a process must follow one
 * another.
 */
#include "emulated_reading.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "device_serial.h"
#include "process_timing.h"

namespace emulated_reading {

std::string ReportPath() { return "/tmp/fifo-bench-report-" + std::to_string(getpid()) + ".json"; }

double ReportField(const std::string &json, const std::string &name)
{
    // The quotes keep a name from matching inside a longer one. The offset skips both quotes, the
    // colon and the space, 4 characters beyond the name, so only this exact spacing is found.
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
    // Ends the emulator's own options; what follows is the reader and its arguments.
    emulatorOptions.push_back("--");
    emulatorOptions.insert(emulatorOptions.end(), reader.begin(), reader.end());
    const std::string output =
        process_timing::Output(FIFO_BENCH_EMULATE, emulatorOptions, environment);
    Reading reading;
    const size_t line = output.find("bytes=");
    // All four fields must parse for the run to be ok; those read before a mismatch keep their
    // values.
    reading.ok = line != std::string::npos &&
                 std::sscanf(output.c_str() + line, "bytes=%lf seconds=%lf cpu=%lf breaks=%llu",
                             &reading.bytes, &reading.seconds, &reading.cpu, &reading.breaks) == 4;
    // Optional: without it chipCpu stays 0 and ok is unaffected. The 9 skipped below is the length
    // of the label with its equals sign.
    const size_t chip = output.find("chip_cpu=", line == std::string::npos ? 0 : line);
    if (chip != std::string::npos) {
        reading.chipCpu = std::atof(output.c_str() + chip + 9);
    }
    reading.report = ReadAll(report);
    // Removed so that a later run under the same name cannot pick up this run's figures.
    std::remove(report.c_str());
    return reading;
}

std::string CheckName(Check check) { return check == Check::Counter8 ? "counter8" : "none"; }

Reading ReadWith(const std::vector<std::string> &emulatorOptions, const std::string &mode,
                 Check check)
{
    return Read(emulatorOptions,
                {FIFO_BENCH_STREAM_READER, mode, std::to_string(kStreamBytes), CheckName(check)});
}

Reading ReadPython(const std::vector<std::string> &emulatorOptions, const std::string &mode,
                   Check check)
{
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
    // Needs at least one run. Five sorted runs give index 2; an even count gives the upper of the
    // middle two.
    Reading median = runs[runs.size() / 2];
    median.slowest = runs.front().MegabytesPerSecond();
    median.fastest = runs.back().MegabytesPerSecond();
    return median;
}

std::vector<double> Rates(const std::vector<Reading> &runs)
{
    std::vector<double> rates;
    for (const Reading &run : runs) {
        // One such entry makes SpreadOf treat the whole set as unmeasured.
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

double StallPercent(const Reading &reading)
{
    const double streaming = ReportField(reading.report, "streaming_microseconds");
    const double stalled = ReportField(reading.report, "stalled_microseconds_while_streaming");
    // A missing streaming field reads as -1 and gives 100 too. Otherwise 2000 stalled of 8000
    // streaming gives 25.
    return reading.ok && streaming > 0 ? 100.0 * stalled / streaming : 100.0;
}

void Describe(const char *what, const Reading &reading)
{
    std::printf("    %-36s %7.2f MB/s (%.2f to %.2f)  %6.2f ms CPU per MB  %llu breaks\n", what,
                reading.MegabytesPerSecond(), reading.slowest, reading.fastest,
                reading.CpuMillisecondsPerMegabyte(), reading.breaks);
}

} // namespace emulated_reading
