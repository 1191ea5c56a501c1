#include "stream_figures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "figure.h"
#include "process_timing.h"

namespace {

const unsigned long long kStreamBytes = 64ull << 20;
const int kRounds = 5;

struct Reading {
    bool ok = false;
    double bytes = 0;
    double seconds = 0;
    double cpu = 0;
    unsigned long long breaks = 0;
    std::string report; // the emulator's JSON
    double slowest = 0; // of the runs a median was taken from, MB/s
    double fastest = 0;
    double MegabytesPerSecond() const { return seconds > 0 ? bytes / 1e6 / seconds : 0; }
};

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

// One reader under fifo-emulate with the given emulator options.
Reading Read(std::vector<std::string> emulatorOptions, const std::string &mode)
{
    const std::string report = ReportPath();
    emulatorOptions.insert(emulatorOptions.begin(), {"--report", report});
    emulatorOptions.insert(emulatorOptions.end(),
                           {"--", FIFO_BENCH_STREAM_READER, mode, std::to_string(kStreamBytes)});
    const std::string output = process_timing::Output(FIFO_BENCH_EMULATE, emulatorOptions, {});
    Reading reading;
    const size_t line = output.find("bytes=");
    reading.ok = line != std::string::npos &&
                 std::sscanf(output.c_str() + line, "bytes=%lf seconds=%lf cpu=%lf breaks=%llu",
                             &reading.bytes, &reading.seconds, &reading.cpu, &reading.breaks) == 4;
    reading.report = ReadAll(report);
    std::remove(report.c_str());
    return reading;
}

// The run of median rate; a run that reported nothing counts as the slowest.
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

struct CaptureRun {
    bool ok = false;
    double megabytesPerSecond = 0;
    double cpu = 0;
    std::string summary;
};

CaptureRun Capture()
{
    const std::string summary = ReportPath() + ".err";
    const std::string command = std::string(FIFO_BENCH_EMULATE) + " -- " +
                                FIFO_BENCH_STREAM_READER + " run " + FIFO_BENCH_CAPTURE +
                                " --bytes " + std::to_string(kStreamBytes) +
                                " --check counter8 --quiet 2>" + summary;
    const std::string timing = process_timing::Output("/bin/sh", {"-c", command}, {});
    CaptureRun run;
    run.summary = ReadAll(summary);
    std::remove(summary.c_str());
    double seconds = 0;
    const size_t rateAt = run.summary.find(" s, ");
    run.ok = std::sscanf(timing.c_str(), "seconds=%lf cpu=%lf", &seconds, &run.cpu) == 2 &&
             rateAt != std::string::npos;
    if (run.ok) {
        run.megabytesPerSecond = std::atof(run.summary.c_str() + rateAt + 4);
    }
    return run;
}

void Describe(const char *what, const Reading &reading)
{
    std::printf("    %-36s %7.2f MB/s (%.2f to %.2f)  %6.2f ms CPU per MB  %llu breaks\n", what,
                reading.MegabytesPerSecond(), reading.slowest, reading.fastest,
                1000.0 * reading.cpu / (reading.bytes / 1e6), reading.breaks);
}

} // namespace

void StreamFigures()
{
    if (std::string(FIFO_BENCH_STREAM_READER).empty()) {
        std::printf("stream over the emulated chip: the tool is not built over libftdi1\n");
        return;
    }
    std::printf("stream over the emulated chip (FT232H, counter source, 64 MiB per reader, "
                "median of %d runs)\n",
                kRounds);
    // Each reader five times, alternating, and the median run of each
    // compared, as the other whole-process figures are.
    std::vector<Reading> raws, streams, adapters;
    for (int round = 0; round < kRounds; ++round) {
        raws.push_back(Read({}, "raw"));
        streams.push_back(Read({}, "readstream"));
        adapters.push_back(Read({}, "adapter"));
    }
    const Reading raw = Median(raws);
    const Reading stream = Median(streams);
    const Reading adapter = Median(adapters);
    if (!raw.ok || !stream.ok || !adapter.ok) {
        std::printf("    a reader reported nothing usable (raw %d, readstream %d, adapter %d)\n",
                    raw.ok, stream.ok, adapter.ok);
        return;
    }
    std::printf("    the emulator's ceiling (bare libusb, 16 transfers of 16 KiB): %.2f MB/s\n",
                raw.MegabytesPerSecond());
    Describe("bare libusb, 16 transfers in flight", raw);
    Describe("libftdi ftdi_readstream, 8 transfers", stream);
    Describe("ReadWithTimeout on 64 KiB blocks", adapter);
    const double toStream = adapter.MegabytesPerSecond() / stream.MegabytesPerSecond();
    Figure("stream.socket.adapter_vs_readstream", "stream: ReadWithTimeout / ftdi_readstream",
           toStream, "x", ">= 1.0", toStream >= 1.0);
    const double toCeiling = adapter.MegabytesPerSecond() / raw.MegabytesPerSecond();
    Figure("stream.socket.adapter_vs_libusb", "stream: ReadWithTimeout / raw libusb ceiling",
           toCeiling, "x", ">= 0.9", toCeiling >= 0.9);
    Figure("stream.socket.adapter_cpu_ms_per_mb", "stream: CPU time of ReadWithTimeout per MB",
           1000.0 * adapter.cpu / (adapter.bytes / 1e6), "ms", "(figure)", true);

    const unsigned long long rate =
        static_cast<unsigned long long>(0.8 * raw.MegabytesPerSecond() * 1e6);
    std::printf("    source at 80%% of the ceiling: %.2f MB/s\n", static_cast<double>(rate) / 1e6);
    // Three runs of each mode; the median is the figure, the worst is shown.
    std::vector<double> shares, losses;
    double mostInFlight = 0;
    double lostInAll = 0;
    for (int round = 0; round < 3; ++round) {
        const Reading stalled =
            Read({"--rate", std::to_string(rate), "--when-full", "stall"}, "adapter");
        const double streaming = ReportField(stalled.report, "streaming_microseconds");
        const double stalledFor =
            ReportField(stalled.report, "stalled_microseconds_while_streaming");
        shares.push_back(stalled.ok && streaming > 0 ? 100.0 * stalledFor / streaming : 100.0);
        mostInFlight = std::max(mostInFlight, ReportField(stalled.report, "most_in_urbs_waiting"));
        const Reading dropped =
            Read({"--rate", std::to_string(rate), "--when-full", "drop"}, "adapter");
        const double lost = ReportField(dropped.report, "lost_when_full_while_streaming");
        losses.push_back(dropped.ok && lost >= 0 ? lost : 1e18);
        lostInAll = std::max(lostInAll, ReportField(dropped.report, "lost_when_full"));
    }
    std::sort(shares.begin(), shares.end());
    std::sort(losses.begin(), losses.end());
    Figure("stream.socket.paced80.stall_percent",
           "stream at 80%, stall mode: time the source stalled", shares[1], "%", "<= 2",
           shares[1] <= 2.0);
    std::printf("    three runs: %.4f, %.4f, %.4f %%\n", shares[0], shares[1], shares[2]);
    Figure("stream.socket.paced80.most_in_urbs",
           "stream at 80%: IN URBs waiting at the chip at most", mostInFlight, "", "(figure)",
           true);
    Figure("stream.socket.paced80.drop_bytes", "stream at 80%, drop mode: bytes lost", losses[1],
           "B", "0", losses[1] == 0);
    std::printf("    three runs: %.0f, %.0f, %.0f bytes; at most %.0f in all, start-up and "
                "close included\n",
                losses[0], losses[1], losses[2], lostInAll);

    // fifo-capture to nothing, as a user's rate test runs it, three times;
    // its own summary gives the rate of its data path.
    std::vector<CaptureRun> captures;
    for (int round = 0; round < 3; ++round) {
        const CaptureRun run = Capture();
        if (!run.ok) {
            std::printf("    fifo-capture reported nothing usable: %s\n", run.summary.c_str());
            return;
        }
        captures.push_back(run);
    }
    std::sort(captures.begin(), captures.end(), [](const CaptureRun &a, const CaptureRun &b) {
        return a.megabytesPerSecond < b.megabytesPerSecond;
    });
    const CaptureRun &median = captures[1];
    const double captureRatio = median.megabytesPerSecond / raw.MegabytesPerSecond();
    Figure("capture.socket.vs_libusb", "fifo-capture to nothing / raw libusb ceiling", captureRatio,
           "x", ">= 0.9", captureRatio >= 0.9);
    std::printf("    three runs: %.2f, %.2f, %.2f MB/s\n", captures[0].megabytesPerSecond,
                captures[1].megabytesPerSecond, captures[2].megabytesPerSecond);
    Figure("capture.socket.cpu_ms_per_mb", "fifo-capture CPU time per MB (whole process)",
           1000.0 * median.cpu / (static_cast<double>(kStreamBytes) / 1e6), "ms", "(figure)", true);
    std::printf("    %s", median.summary.c_str());
}
