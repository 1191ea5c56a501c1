#include "stream_figures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "emulated_reading.h"
#include "figure.h"
#include "process_timing.h"
#include "stream_chart.h"

using namespace emulated_reading;

namespace {

// A real FT232H in synchronous FIFO mode.
const unsigned long long kChipRate = 40000000;

struct CaptureRun {
    bool ok = false;
    double megabytesPerSecond = 0;
    double cpu = 0;
    std::string summary;
};

// fifo-capture to nothing, as a user's rate test runs it; its own summary
// gives the rate of its data path.
CaptureRun Capture(const std::vector<std::string> &emulatorOptions)
{
    const std::string summary = ReportPath() + ".err";
    std::string command = FIFO_BENCH_EMULATE;
    for (const std::string &option : emulatorOptions) {
        command += " " + option;
    }
    command += std::string(" -- ") + FIFO_BENCH_STREAM_READER + " run " + FIFO_BENCH_CAPTURE +
               " --bytes " + std::to_string(kStreamBytes) + " --check counter8 --quiet 2>" +
               summary;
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

// The median run of fifo-capture by rate, its spread printed, or a run
// that failed.
CaptureRun MedianCapture(std::vector<CaptureRun> runs)
{
    for (const CaptureRun &run : runs) {
        if (!run.ok) {
            std::printf("    fifo-capture reported nothing usable: %s\n", run.summary.c_str());
            return run;
        }
    }
    std::sort(runs.begin(), runs.end(), [](const CaptureRun &a, const CaptureRun &b) {
        return a.megabytesPerSecond < b.megabytesPerSecond;
    });
    std::printf("    fifo-capture to nothing %.2f MB/s (%.2f to %.2f), median of %zu\n",
                runs[runs.size() / 2].megabytesPerSecond, runs.front().megabytesPerSecond,
                runs.back().megabytesPerSecond, runs.size());
    return runs[runs.size() / 2];
}

double CaptureCpu(const CaptureRun &run)
{
    return 1000.0 * run.cpu / (static_cast<double>(kStreamBytes) / 1e6);
}

struct Unpaced {
    bool ok = false;
    Reading raw, stream, adapter;
};

// Each reader five times, alternating, and the median run of each compared.
Unpaced ReadUnpaced(const std::string &transport)
{
    std::vector<Reading> raws, streams, adapters;
    for (int round = 0; round < kRounds; ++round) {
        raws.push_back(ReadWith(Over(transport), "raw"));
        streams.push_back(ReadWith(Over(transport), "readstream"));
        adapters.push_back(ReadWith(Over(transport), "adapter"));
    }
    Unpaced unpaced;
    unpaced.raw = Median(raws);
    unpaced.stream = Median(streams);
    unpaced.adapter = Median(adapters);
    unpaced.ok = unpaced.raw.ok && unpaced.stream.ok && unpaced.adapter.ok;
    if (!unpaced.ok) {
        std::printf("    a reader reported nothing usable (raw %d, readstream %d, adapter %d)\n",
                    unpaced.raw.ok, unpaced.stream.ok, unpaced.adapter.ok);
        return unpaced;
    }
    Describe("bare libusb", unpaced.raw);
    Describe("libftdi ftdi_readstream", unpaced.stream);
    Describe("ReadWithTimeout on 64 KiB blocks", unpaced.adapter);
    ChartReader(transport, "bare libusb", unpaced.raw.MegabytesPerSecond(),
                unpaced.raw.CpuMillisecondsPerMegabyte());
    ChartReader(transport, "ftdi_readstream", unpaced.stream.MegabytesPerSecond(),
                unpaced.stream.CpuMillisecondsPerMegabyte());
    ChartReader(transport, "ReadWithTimeout, 64 KiB blocks", unpaced.adapter.MegabytesPerSecond(),
                unpaced.adapter.CpuMillisecondsPerMegabyte());
    return unpaced;
}

void SocketFigures()
{
    std::printf("  over umockdev's socket, the source unlimited\n");
    const Unpaced unpaced = ReadUnpaced("socket");
    if (!unpaced.ok) {
        return;
    }
    const Reading &raw = unpaced.raw;
    const Reading &adapter = unpaced.adapter;
    const double toStream = adapter.MegabytesPerSecond() / unpaced.stream.MegabytesPerSecond();
    Figure("stream.socket.adapter_vs_readstream", "stream: ReadWithTimeout / ftdi_readstream",
           toStream, "x", ">= 1.0", toStream >= 1.0);
    const double toCeiling = adapter.MegabytesPerSecond() / raw.MegabytesPerSecond();
    Figure("stream.socket.adapter_vs_libusb", "stream: ReadWithTimeout / bare libusb", toCeiling,
           "x", ">= 0.9", toCeiling >= 0.9);
    Figure("stream.socket.adapter_cpu_ms_per_mb", "stream: CPU time of ReadWithTimeout per MB",
           adapter.CpuMillisecondsPerMegabyte(), "ms", "(figure)", true);

    const unsigned long long rate =
        static_cast<unsigned long long>(0.8 * raw.MegabytesPerSecond() * 1e6);
    std::printf("    source at 80%% of bare libusb's rate: %.2f MB/s\n",
                static_cast<double>(rate) / 1e6);
    // Each mode alternated; the median is the figure, the spread is shown.
    std::vector<double> shares, losses;
    double mostInFlight = 0;
    double lostInAll = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Reading stalled = ReadWith(
            Over("socket", {"--rate", std::to_string(rate), "--when-full", "stall"}), "adapter");
        shares.push_back(StallPercent(stalled));
        mostInFlight = std::max(mostInFlight, ReportField(stalled.report, "most_in_urbs_waiting"));
        const Reading dropped = ReadWith(
            Over("socket", {"--rate", std::to_string(rate), "--when-full", "drop"}), "adapter");
        const double lost = ReportField(dropped.report, "lost_when_full_while_streaming");
        losses.push_back(dropped.ok && lost >= 0 ? lost : 1e18);
        lostInAll = std::max(lostInAll, ReportField(dropped.report, "lost_when_full"));
    }
    const Spread share = SpreadOf(shares);
    Figure("stream.socket.paced80.stall_percent",
           "stream at 80%, stall mode: time the source stalled", share.median, "%", "<= 2",
           share.median <= 2.0);
    std::printf("    %d runs: %.4f to %.4f %%\n", kRounds, share.least, share.most);
    Figure("stream.socket.paced80.most_in_urbs",
           "stream at 80%: IN URBs waiting at the chip at most", mostInFlight, "", "(figure)",
           true);
    const Spread loss = SpreadOf(losses);
    Figure("stream.socket.paced80.drop_bytes", "stream at 80%, drop mode: bytes lost", loss.median,
           "B", "0", loss.median == 0);
    std::printf("    %d runs: %.0f to %.0f bytes; at most %.0f in all, start-up and close "
                "included\n",
                kRounds, loss.least, loss.most, lostInAll);

    std::vector<CaptureRun> captures;
    for (int round = 0; round < kRounds; ++round) {
        captures.push_back(Capture(Over("socket")));
    }
    const CaptureRun capture = MedianCapture(captures);
    if (!capture.ok) {
        return;
    }
    const double captureRatio = capture.megabytesPerSecond / raw.MegabytesPerSecond();
    Figure("capture.socket.vs_libusb", "fifo-capture to nothing / bare libusb", captureRatio, "x",
           ">= 0.9", captureRatio >= 0.9);
    Figure("capture.socket.cpu_ms_per_mb", "fifo-capture CPU time per MB (whole process)",
           CaptureCpu(capture), "ms", "(figure)", true);
    ChartReader("socket", "fifo-capture to nothing", capture.megabytesPerSecond,
                CaptureCpu(capture));
    std::printf("    %s", capture.summary.c_str());
}

// The source at a real chip's rate: the adapter and bare libusb alternated.
void PacedFigures()
{
    const std::vector<std::string> paced =
        Over("inprocess", {"--rate", std::to_string(kChipRate), "--when-full", "stall"});
    std::printf("  the source paced at %.0f MB/s, stall mode\n", kChipRate / 1e6);
    std::vector<Reading> adapters, raws;
    std::vector<CaptureRun> captures;
    for (int round = 0; round < kRounds; ++round) {
        adapters.push_back(ReadWith(paced, "adapter"));
        raws.push_back(ReadWith(paced, "raw"));
        captures.push_back(Capture(paced));
    }
    std::vector<double> shares;
    for (const Reading &run : adapters) {
        shares.push_back(StallPercent(run));
    }
    const Spread share = SpreadOf(shares);
    const Reading adapter = Median(adapters);
    const Reading raw = Median(raws);
    if (!adapter.ok || !raw.ok) {
        std::printf("    a reader reported nothing usable (adapter %d, raw %d)\n", adapter.ok,
                    raw.ok);
        return;
    }
    Describe("ReadWithTimeout on 64 KiB blocks", adapter);
    Describe("bare libusb", raw);
    Figure("stream.inprocess.paced40.stall_percent",
           "stream at 40 MB/s, stall mode: time the source stalled", share.median, "%", "<= 0.1",
           share.median <= 0.1);
    std::printf("    %d runs: %.4f to %.4f %%\n", kRounds, share.least, share.most);
    // The pace sets every run's rate, so the processor time is taken as the
    // median of the runs' own, not that of the run of median rate.
    const Spread adapterCpu = MedianCpu(adapters);
    const Spread rawCpu = MedianCpu(raws);
    const double cpuRatio = adapterCpu.median / rawCpu.median;
    Figure("stream.inprocess.paced40.cpu_vs_libusb",
           "stream at 40 MB/s: CPU per MB, ReadWithTimeout / bare libusb", cpuRatio, "x", "<= 1.1",
           cpuRatio > 0 && cpuRatio <= 1.1);
    std::printf("    CPU per MB, medians of %d: %.3f ms (%.3f to %.3f) ReadWithTimeout, %.3f ms "
                "(%.3f to %.3f) bare libusb\n",
                kRounds, adapterCpu.median, adapterCpu.least, adapterCpu.most, rawCpu.median,
                rawCpu.least, rawCpu.most);
    // Beside it, the whole process with the chip's thread counted, as a
    // program's own processor time would show it.
    const double adapterWhole = MedianCpu(adapters, true).median;
    const double rawWhole = MedianCpu(raws, true).median;
    std::printf("    the chip's own thread counted too: %.3f ms ReadWithTimeout, %.3f ms bare "
                "libusb, %.4f x\n",
                adapterWhole, rawWhole, adapterWhole / rawWhole);

    const CaptureRun capture = MedianCapture(captures);
    if (!capture.ok) {
        return;
    }
    const double captureRatio = capture.megabytesPerSecond / raw.MegabytesPerSecond();
    Figure("capture.inprocess.paced40.vs_libusb",
           "stream at 40 MB/s: fifo-capture to nothing / bare libusb", captureRatio, "x", ">= 0.99",
           captureRatio >= 0.99);
    Figure("capture.inprocess.paced40.cpu_ms_per_mb",
           "stream at 40 MB/s: fifo-capture CPU time per MB (whole process)", CaptureCpu(capture),
           "ms", "(figure)", true);
}

// An open, configured device nobody reads, over each transport; only the
// program's own processor time counts, umockdev's process is apart.
void IdleFigures()
{
    const int kSeconds = 5;
    for (const char *transport : {"inprocess", "socket"}) {
        const Reading idle = Read(Over(transport, {"--source", "none"}),
                                  {FIFO_BENCH_STREAM_READER, "idle", std::to_string(kSeconds)});
        const double cores = idle.ok && idle.seconds > 0 ? idle.cpu / idle.seconds : -1;
        if (std::string(transport) == "inprocess") {
            Figure("idle.inprocess.cpu_cores",
                   "an open, configured, idle device: processor cores used", cores, "cores",
                   "<= 0.02", cores >= 0 && cores <= 0.02);
        } else {
            Figure("idle.socket.cpu_cores",
                   "the same over the socket, the program alone (its node always polls ready)",
                   cores, "cores", "(figure)", cores >= 0);
        }
    }
}

void PickupFigure()
{
    const std::string output = process_timing::Output(FIFO_BENCH_PICKUP_PROBE, {}, {});
    std::vector<double> delays, lateness;
    for (size_t at = output.find("pickup_ms="); at != std::string::npos;
         at = output.find("pickup_ms=", at + 1)) {
        double delay = -1, late = -1;
        if (std::sscanf(output.c_str() + at, "pickup_ms=%lf emulator_late_ms=%lf", &delay, &late) ==
            2) {
            delays.push_back(delay);
            lateness.push_back(late);
        }
    }
    if (delays.empty()) {
        std::printf("    the pickup probe reported nothing usable: %s\n", output.c_str());
        return;
    }
    const Spread delay = SpreadOf(delays);
    const Spread late = SpreadOf(lateness);
    Figure("pickup.inprocess.ms",
           "ReadWithTimeout: from bytes due at the chip 500 ms into the wait to its return",
           delay.median, "ms", "<= 0.1", delay.least >= 0 && delay.median <= 0.1);
    std::printf("    %zu runs: %.4f to %.4f ms; in them the emulator's own thread took the "
                "bytes in %.4f ms late (median; %.4f to %.4f)\n",
                delays.size(), delay.least, delay.most, late.median, late.least, late.most);
}

// The whole fifo-setup run and the same calls from a plain C program over
// libftdi1, each under fifo-emulate with the chip in the program: the source
// at a real chip's rate, as a board streaming during the set-up would, and
// unlimited, where the adapter's background reading takes in the emulator's
// stream of gigabytes a second, which no chip makes, as the run ends.
void SetupFigure()
{
    auto run = [](const char *program, const std::vector<std::string> &source) {
        std::vector<std::string> arguments = {"run", FIFO_BENCH_EMULATE, "--transport",
                                              "inprocess"};
        arguments.insert(arguments.end(), source.begin(), source.end());
        arguments.insert(arguments.end(), {"--", program});
        const std::string timing = process_timing::Output(FIFO_BENCH_STREAM_READER, arguments, {});
        double seconds = -1, cpu = 0;
        int status = -1;
        const size_t at = timing.find("seconds=");
        if (at == std::string::npos ||
            std::sscanf(timing.c_str() + at, "seconds=%lf cpu=%lf status=%d", &seconds, &cpu,
                        &status) != 3 ||
            status != 0) {
            return -1.0;
        }
        return seconds;
    };
    const std::vector<std::string> chipRate = {"--rate", std::to_string(kChipRate)};
    std::vector<double> tools, plains, fastTools, fastPlains;
    for (int round = 0; round < kRounds; ++round) {
        tools.push_back(run(FIFO_BENCH_TOOL, chipRate));
        plains.push_back(run(FIFO_BENCH_SETUP_BASELINE, chipRate));
        fastTools.push_back(run(FIFO_BENCH_TOOL, {"--rate", "max"}));
        fastPlains.push_back(run(FIFO_BENCH_SETUP_BASELINE, {"--rate", "max"}));
    }
    // One figure: the medians of the two programs' runs, their spreads shown.
    auto compare = [](const char *key, const char *what, const char *goal, double most,
                      const std::vector<double> &toolRuns, const std::vector<double> &plainRuns) {
        const Spread tool = SpreadOf(toolRuns);
        const Spread plain = SpreadOf(plainRuns);
        const bool ok = tool.least > 0 && plain.least > 0;
        const double ratio = ok ? tool.median / plain.median : -1;
        Figure(key, what, ratio, "x", goal, ok && ratio <= most);
        std::printf("    %.4f s fifo-setup (%.4f to %.4f), %.4f s plain C (%.4f to %.4f), "
                    "medians of %d\n",
                    tool.median, tool.least, tool.most, plain.median, plain.least, plain.most,
                    kRounds);
    };
    compare("setup.inprocess.vs_c",
            "set-up run, source at 40 MB/s: fifo-setup / plain C over libftdi1", "<= 1.005", 1.005,
            tools, plains);
    compare("setup.inprocess.unlimited_vs_c",
            "set-up run, source unlimited: fifo-setup / plain C over libftdi1", "(figure)", 1e300,
            fastTools, fastPlains);
}

void InprocessFigures()
{
    std::printf("  in-process: the chip answers inside the reader, the source unlimited\n");
    const Unpaced unpaced = ReadUnpaced("inprocess");
    if (unpaced.ok) {
        const double rate = unpaced.adapter.MegabytesPerSecond();
        Figure("stream.inprocess.adapter_mb_s", "stream: ReadWithTimeout, ten times the chip", rate,
               "MB/s", ">= 400", rate >= 400);
        const double toStream = rate / unpaced.stream.MegabytesPerSecond();
        Figure("stream.inprocess.adapter_vs_readstream",
               "stream: ReadWithTimeout / ftdi_readstream", toStream, "x", ">= 1.0",
               toStream >= 1.0);
        const double toRaw = rate / unpaced.raw.MegabytesPerSecond();
        Figure("stream.inprocess.adapter_vs_libusb", "stream: ReadWithTimeout / bare libusb", toRaw,
               "x", ">= 0.9", toRaw >= 0.9);
        Figure("stream.inprocess.adapter_cpu_ms_per_mb",
               "stream: CPU time of ReadWithTimeout per MB, the chip's work included",
               unpaced.adapter.CpuMillisecondsPerMegabyte(), "ms", "(figure)", true);
    }
    PacedFigures();
    IdleFigures();
    PickupFigure();
    SetupFigure();
}

} // namespace

void StreamFigures()
{
    if (std::string(FIFO_BENCH_STREAM_READER).empty()) {
        std::printf("stream over the emulated chip: the tool is not built over libftdi1\n");
        return;
    }
    std::printf("stream over the emulated chip (FT232H, counter source, 64 MiB per reader, "
                "16 transfers of 64 KiB in flight, median of %d alternated runs)\n",
                kRounds);
    std::printf("    %s\n", PinReaders().c_str());
    std::printf("    emulated bus: no limit (--bus unlimited), so the figures measure the readers, "
                "not a board\n");
    SocketFigures();
    InprocessFigures();
}
