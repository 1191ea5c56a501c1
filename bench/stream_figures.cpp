#include "stream_figures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulated_reading.h"
#include "figure.h"
#include "process_timing.h"
#include "stream_chart.h"

using namespace emulated_reading;

namespace {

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
        raws.push_back(ReadWith({}, "raw"));
        streams.push_back(ReadWith({}, "readstream"));
        adapters.push_back(ReadWith({}, "adapter"));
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
    ChartReader("socket", "bare libusb, 16 x 16 KiB", raw.MegabytesPerSecond(),
                raw.CpuMillisecondsPerMegabyte());
    ChartReader("socket", "ftdi_readstream, 8 x 16 KiB", stream.MegabytesPerSecond(),
                stream.CpuMillisecondsPerMegabyte());
    ChartReader("socket", "ReadWithTimeout, 64 KiB blocks", adapter.MegabytesPerSecond(),
                adapter.CpuMillisecondsPerMegabyte());
    const double toStream = adapter.MegabytesPerSecond() / stream.MegabytesPerSecond();
    Figure("stream.socket.adapter_vs_readstream", "stream: ReadWithTimeout / ftdi_readstream",
           toStream, "x", ">= 1.0", toStream >= 1.0);
    const double toCeiling = adapter.MegabytesPerSecond() / raw.MegabytesPerSecond();
    Figure("stream.socket.adapter_vs_libusb", "stream: ReadWithTimeout / raw libusb ceiling",
           toCeiling, "x", ">= 0.9", toCeiling >= 0.9);
    Figure("stream.socket.adapter_cpu_ms_per_mb", "stream: CPU time of ReadWithTimeout per MB",
           adapter.CpuMillisecondsPerMegabyte(), "ms", "(figure)", true);

    const unsigned long long rate =
        static_cast<unsigned long long>(0.8 * raw.MegabytesPerSecond() * 1e6);
    std::printf("    source at 80%% of the ceiling: %.2f MB/s\n", static_cast<double>(rate) / 1e6);
    // Three runs of each mode; the median is the figure, the worst is shown.
    std::vector<double> shares, losses;
    double mostInFlight = 0;
    double lostInAll = 0;
    for (int round = 0; round < 3; ++round) {
        const Reading stalled =
            ReadWith({"--rate", std::to_string(rate), "--when-full", "stall"}, "adapter");
        shares.push_back(StallPercent(stalled));
        mostInFlight = std::max(mostInFlight, ReportField(stalled.report, "most_in_urbs_waiting"));
        const Reading dropped =
            ReadWith({"--rate", std::to_string(rate), "--when-full", "drop"}, "adapter");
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
    const double captureCpu = 1000.0 * median.cpu / (static_cast<double>(kStreamBytes) / 1e6);
    Figure("capture.socket.cpu_ms_per_mb", "fifo-capture CPU time per MB (whole process)",
           captureCpu, "ms", "(figure)", true);
    ChartReader("socket", "fifo-capture to nothing", median.megabytesPerSecond, captureCpu);
    std::printf("    %s", median.summary.c_str());
}
