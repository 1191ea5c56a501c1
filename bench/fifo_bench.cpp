// Measures the set-up run and the guarded transfers over the simulated
// driver with the real process services (clock, pause, output), and prints
// each figure beside its goal.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "check_figures.h"
#include "chip_timing_figures.h"
#include "device_serial.h"
#include "fifo_setup/device.h"
#include "fifo_setup/process_services.h"
#include "figure.h"
#include "idle_processors.h"
#include "process_timing.h"
#include "python_figures.h"
#include "run_setup.h"
#include "sim_control.h"
#include "stream_chart.h"
#include "stream_figures.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

uint64_t BenchMicroseconds()
{
    static const Clock::time_point origin = Clock::now();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count());
}

void Fresh()
{
    fifo_sim::Reset();
    fifo_sim::SetTimeSource(BenchMicroseconds);
    fifo_sim::SetTraceKept(false);
    fifo_sim::Attach(DEVICE_SERIAL);
}

// Runs work with the device module's reports sent to /dev/null, so neither
// the terminal's speed is measured nor the figures interleaved with reports.
template <typename Work> double Quietly(Work work)
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    const double figure = work();
    dup2(saved, STDOUT_FILENO);
    close(devNull);
    close(saved);
    return figure;
}

double SetupRunRatio()
{
    Fresh();
    const Clock::time_point start = Clock::now();
    const int status = RunSetup(0, nullptr);
    const double elapsed = MillisecondsSince(start);
    return status == 0 ? elapsed / 1000.0 : NAN;
}

double ReadTimeoutMilliseconds()
{
    Fresh();
    OpenDevice();
    uint8_t byte = 0;
    uint32_t count = 0;
    const Clock::time_point start = Clock::now();
    ReadWithTimeout(&byte, 1, &count);
    const double elapsed = MillisecondsSince(start);
    FT_Close(deviceHandle);
    return elapsed;
}

double MidWaitDelayMilliseconds()
{
    Fresh();
    fifo_sim::ScheduleReceive(500, std::vector<uint8_t>(64, 0x5A));
    OpenDevice();
    uint8_t block[64];
    uint32_t count = 0;
    ReadWithTimeout(block, sizeof block, &count);
    const uint64_t returned = BenchMicroseconds();
    const uint64_t arrival = fifo_sim::OpenedAtMicroseconds(0) + 500000u;
    FT_Close(deviceHandle);
    return count == sizeof block ? static_cast<double>(returned - arrival) / 1000.0 : NAN;
}

// Rounds of a figure measured in the benchmark's own process.
const int kDecidingRounds = 15;
const int kBatches = 80; // a round's
const int kBatchSize = 500;
const uint32_t kBlock = 64;

// Bare and guarded batches alternate, and the fastest batch of each counts
// in a round: short batches dodge interrupts and frequency changes,
// alternation keeps drift off either side alone.
struct Overhead {
    double ratio;
    double bareNanoseconds; // per transfer
    double guardedNanoseconds;
};

template <typename Bare, typename Guarded> Overhead BestRatio(Bare bare, Guarded guarded)
{
    double bestBare = 1e300;
    double bestGuarded = 1e300;
    for (int batch = 0; batch < kBatches; ++batch) {
        Clock::time_point start = Clock::now();
        for (int index = 0; index < kBatchSize; ++index) {
            bare();
        }
        bestBare = std::min(bestBare, MillisecondsSince(start));
        start = Clock::now();
        for (int index = 0; index < kBatchSize; ++index) {
            guarded();
        }
        bestGuarded = std::min(bestGuarded, MillisecondsSince(start));
    }
    return {bestGuarded / bestBare, bestBare * 1e6 / kBatchSize, bestGuarded * 1e6 / kBatchSize};
}

Overhead GuardedWriteOverhead()
{
    Fresh();
    OpenDevice();
    uint8_t block[kBlock] = {};
    uint32_t written = 0;
    const Overhead overhead = BestRatio(
        [&] {
            uint32_t rx = 0, tx = 0, events = 0;
            if (FT_GetStatus(deviceHandle, &rx, &tx, &events) == FT_OK && tx == 0) {
                FT_Write(deviceHandle, block, kBlock, &written);
            }
        },
        [&] { WriteWhenIdle(block, kBlock, &written); });
    FT_Close(deviceHandle);
    return overhead;
}

Overhead GuardedReadOverhead()
{
    Fresh();
    fifo_sim::ScheduleReceive(0, std::vector<uint8_t>(2u * kBatches * kBatchSize * kBlock, 0xA5));
    OpenDevice();
    uint8_t block[kBlock];
    uint32_t read = 0;
    const Overhead overhead = BestRatio(
        [&] {
            uint32_t rx = 0, tx = 0, events = 0;
            if (FT_GetStatus(deviceHandle, &rx, &tx, &events) == FT_OK && rx >= kBlock) {
                FT_Read(deviceHandle, block, kBlock, &read);
            }
        },
        [&] { ReadWithTimeout(block, kBlock, &read); });
    FT_Close(deviceHandle);
    return overhead;
}

// The tool's most common failure, the device unplugged, against a plain C
// program doing the same open by serial, both on processors checked idle.
// A run lasts about 2 ms, of which the two programs differ by tens of
// microseconds, while a single start moves by more with where the kernel
// places it; so the two alternate in pairs whose order flips each time,
// which keeps a warm page cache or a rising clock off either side, and
// each of many rounds gives the ratio of its medians.
void NoDevicePath()
{
    const std::string baseline = FIFO_BENCH_NO_DEVICE_BASELINE;
    if (baseline.empty()) {
        std::printf("no-device path: the tool is not built over libftdi1, nothing to compare\n");
        return;
    }
    std::printf("no-device path (%s)\n", PinToIdleProcessors().c_str());
    const int kNoDeviceRounds = 11;
    const int kPairsPerRound = 200;
    std::vector<double> tools, plains;
    for (int round = 0; round < kNoDeviceRounds; ++round) {
        std::vector<double> tool, plain;
        for (int pair = 0; pair < kPairsPerRound; ++pair) {
            const bool toolFirst = pair % 2 == 0;
            if (toolFirst) {
                tool.push_back(process_timing::RunMilliseconds(FIFO_BENCH_TOOL, {}));
            }
            plain.push_back(process_timing::RunMilliseconds(baseline, {}));
            if (!toolFirst) {
                tool.push_back(process_timing::RunMilliseconds(FIFO_BENCH_TOOL, {}));
            }
        }
        tools.push_back(SpreadOf(tool).median);
        plains.push_back(SpreadOf(plain).median);
    }
    Figure("nodevice.vs_c", "no-device run: fifo-setup / plain C over libftdi1 (median)",
           RatioSpread(tools, plains), "x", Goal::AtMost(1.05));
    std::printf("    %.3f ms fifo-setup, %.3f ms plain C, medians of %d rounds of %d pairs each\n",
                SpreadOf(tools).median, SpreadOf(plains).median, kNoDeviceRounds, kPairsPerRound);
}

// The simulated driver in a process, polled for seconds with its trace going
// to a file, as a program doing timed-out reads uses it; three such runs.
void SimulatorPolling()
{
    const int kRuns = 3;
    std::vector<double> ratios, growths;
    for (int run = 0; run < kRuns; ++run) {
        const std::string report = process_timing::Output(
            FIFO_BENCH_SIM_POLL_PROBE, {"3"},
            {std::string("LD_LIBRARY_PATH=") + FIFO_BENCH_SIM_DIR,
             "FIFO_SIM_SCENARIO=device=" DEVICE_SERIAL, "FIFO_SIM_TRACE=/dev/null"});
        unsigned long polls = 0;
        double first = 0, millionth = 0, longest = 0, seconds = 0;
        long startKilobytes = 0, peakKilobytes = 0;
        if (std::sscanf(report.c_str(),
                        "polls=%lu seconds=%lf first_ns=%lf millionth_ns=%lf longest_us=%lf "
                        "rss_start_kb=%ld rss_peak_kb=%ld",
                        &polls, &seconds, &first, &millionth, &longest, &startKilobytes,
                        &peakKilobytes) != 7) {
            std::printf("    simulator polling: the probe reported nothing usable: %s\n",
                        report.c_str());
            ratios.push_back(NAN);
            growths.push_back(NAN);
            continue;
        }
        ratios.push_back(millionth / first);
        growths.push_back(static_cast<double>(peakKilobytes - startKilobytes) / 1024.0);
        std::printf("    run %d: %.0f ns a poll at the first 1000 calls, %.0f ns after the "
                    "millionth, longest %.0f us; %lu polls in %.1f s, resident %.1f MB at the "
                    "start, %.1f MB at the peak\n",
                    run + 1, first, millionth, longest, polls, seconds,
                    static_cast<double>(startKilobytes) / 1024.0,
                    static_cast<double>(peakKilobytes) / 1024.0);
    }
    Figure("sim.poll_cost_millionth_vs_first",
           "simulator poll cost at the millionth call / at the first", SpreadOf(ratios), "x",
           Goal::AtMost(1.1));
    Figure("sim.memory_growth_mb", "simulator memory growth over the polling", SpreadOf(growths),
           "MB", Goal::Below(1));
}

// The figures that the overheads of the simulated driver and the set-up run
// give, each measured three times.
void SimulatedDriverFigures()
{
    std::printf("fifo-setup benchmark (simulated driver, real clock and pause)\n");
    // Three runs of each whole-second figure, the median and spread kept.
    auto threeRuns = [](double (*measure)()) {
        std::vector<double> runs;
        for (int run = 0; run < 3; ++run) {
            runs.push_back(Quietly(measure));
        }
        return SpreadOf(runs);
    };
    Figure("setup.sim.vs_pause", "set-up run wall time / 1 s pause", threeRuns(SetupRunRatio), "x",
           Goal::AtMost(1.002));
    Figure("read.sim.timeout_ms", "ReadWithTimeout return, data never arrives",
           threeRuns(ReadTimeoutMilliseconds), "ms", Goal::Within(1000, 1002));
    Figure("pickup.sim.ms", "ReadWithTimeout delay taking data arriving at 500 ms",
           threeRuns(MidWaitDelayMilliseconds), "ms", Goal::Below(0.1));
    const struct {
        const char *key;
        const char *what;
        Overhead (*measure)();
    } transfers[] = {
        {"write.sim.guarded_vs_bare", "WriteWhenIdle / bare FT_GetStatus+FT_Write (64 B)",
         GuardedWriteOverhead},
        {"read.sim.guarded_vs_bare", "ReadWithTimeout / bare FT_GetStatus+FT_Read (64 B)",
         GuardedReadOverhead},
    };
    // A goal of a few per cent over calls of under a microsecond: many
    // rounds, each on processors found idle at its start, judged on the
    // median.
    for (const auto &transfer : transfers) {
        std::vector<double> ratios, guarded, bare;
        IdleRounds pinning;
        Quietly([&] {
            for (int round = 0; round < kDecidingRounds; ++round) {
                pinning.PinRound();
                const Overhead overhead = transfer.measure();
                ratios.push_back(overhead.ratio);
                guarded.push_back(overhead.guardedNanoseconds);
                bare.push_back(overhead.bareNanoseconds);
            }
            return 0.0;
        });
        Figure(transfer.key, transfer.what, SpreadOf(ratios), "x",
               Goal::AtMost(1.05).OnMedianOf(kDecidingRounds));
        std::printf("    %.0f ns guarded, %.0f ns bare, per transfer (medians of %d rounds of %d "
                    "batches); %s\n",
                    SpreadOf(guarded).median, SpreadOf(bare).median, kDecidingRounds, kBatches,
                    pinning.Summary().c_str());
    }
}

// Each part of the benchmark under the name that picks it alone.
const struct {
    const char *name;
    void (*measure)();
} kParts[] = {
    {"sim", SimulatedDriverFigures}, {"nodevice", NoDevicePath}, {"polling", SimulatorPolling},
    {"check", CheckFigures},         {"stream", StreamFigures},  {"idle", IdleFigures},
    {"pickup", PickupFigures},       {"python", PythonFigures},
};

} // namespace

// With no arguments every part runs and the figures and the chart are
// written; with the names of parts, those alone run and nothing is written,
// so a partial run leaves the full one's files as they were.
int main(int argc, char **argv)
{
    PrepareProcess();
    std::vector<std::string> chosen(argv + 1, argv + argc);
    for (const std::string &name : chosen) {
        if (std::none_of(std::begin(kParts), std::end(kParts),
                         [&](const auto &part) { return name == part.name; })) {
            std::fprintf(stderr, "fifo_bench: no part '%s'; the parts are", name.c_str());
            for (const auto &part : kParts) {
                std::fprintf(stderr, " %s", part.name);
            }
            std::fprintf(stderr, "\n");
            return 2;
        }
    }
    for (const auto &part : kParts) {
        if (chosen.empty() || std::find(chosen.begin(), chosen.end(), part.name) != chosen.end()) {
            part.measure();
        }
    }
    if (!chosen.empty()) {
        return 0;
    }
    // Beside the build's own files: build/bench/figures.json.
    const std::string figures = std::string(FIFO_BENCH_OUTPUT_DIR) + "/figures.json";
    if (!WriteFigures(figures)) {
        std::printf("the figures could not be written to %s\n", figures.c_str());
        return 1;
    }
    std::printf("figures written to %s\n", figures.c_str());
    const std::string chart = std::string(FIFO_BENCH_OUTPUT_DIR) + "/stream.svg";
    if (!WriteStreamChart(chart)) {
        std::printf("the chart could not be written to %s\n", chart.c_str());
        return 1;
    }
    std::printf("chart drawn in %s\n", chart.c_str());
    return 0;
}
