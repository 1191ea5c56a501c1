#include "python_figures.h"

#include <cstdio>
#include <string>
#include <vector>

#include "emulated_reading.h"
#include "figure.h"
#include "idle_processors.h"
#include "stream_chart.h"

using namespace emulated_reading;

void PythonFigures()
{
    if (std::string(FIFO_BENCH_PYTHON).empty() || std::string(FIFO_BENCH_STREAM_READER).empty()) {
        std::printf("Python over the emulated chip: the Python package or the libftdi build is "
                    "missing\n");
        return;
    }
    std::printf("Python over the emulated chip (FT232H, 64 KiB blocks, the counter checked with "
                "numpy, median of %d alternated runs; at 40 MB/s it is among the stream's "
                "readers above)\n",
                kRounds);
    std::printf("    %s\n  over the socket\n", PinToIdleProcessors().c_str());
    std::vector<Reading> packages, bindings, cpps, raws;
    for (int round = 0; round < kRounds; ++round) {
        packages.push_back(ReadPython(Over("socket"), "package"));
        bindings.push_back(ReadPython(Over("socket"), "libftdi"));
        cpps.push_back(ReadWith(Over("socket"), "adapter"));
        raws.push_back(ReadWith(Over("socket"), "raw"));
    }
    const Reading package = Median(packages);
    const Reading binding = Median(bindings);
    const Reading cpp = Median(cpps);
    const Reading raw = Median(raws);
    if (!package.ok || !binding.ok || !cpp.ok || !raw.ok) {
        std::printf(
            "    a reader reported nothing usable (fifo_setup %d, ftdi1 %d, C++ %d, raw %d)\n",
            package.ok, binding.ok, cpp.ok, raw.ok);
        return;
    }
    Describe("fifo_setup readinto", package);
    Describe("ftdi1 read_data (libftdi's binding)", binding);
    Describe("C++ ReadWithTimeout", cpp);
    Describe("bare libusb", raw);
    ChartReader("socket", "Python fifo_setup readinto", package.MegabytesPerSecond(),
                package.CpuMillisecondsPerMegabyte());
    ChartReader("socket", "Python ftdi1 read_data", binding.MegabytesPerSecond(),
                binding.CpuMillisecondsPerMegabyte());
    Figure("python.vs_cpp", "Python readinto / C++ ReadWithTimeout",
           RatioSpread(Rates(packages), Rates(cpps)), "x", Goal::AtLeast(0.9));
    Figure("python.vs_python_libftdi", "Python readinto / Python over libftdi's binding",
           RatioSpread(Rates(packages), Rates(bindings)), "x", Goal::AtLeast(1.2));
    Figure("python.cpu_ms_per_mb", "Python readinto: CPU time per MB, numpy check included",
           SpreadOf(Cpus(packages)), "ms", Goal::None());

    // Paced below the emulator's ceiling: the socket cannot carry a real
    // chip's 40 MB/s with room to spare, so 80% of what bare libusb reached.
    const unsigned long long rate =
        static_cast<unsigned long long>(0.8 * raw.MegabytesPerSecond() * 1e6);
    std::printf("    source at 80%% of the ceiling: %.2f MB/s\n", static_cast<double>(rate) / 1e6);
    // Each reader in each mode, alternated: neither may stall the source
    // or lose a byte at a rate the transport carries.
    const struct {
        const char *key; // before each figure's own name
        const char *mode;
        const char *name;
    } readers[] = {{"", "package", "readinto"}, {"stream_", "stream", "stream()"}};
    std::vector<Reading> stalled[2], dropped[2];
    // A source that drops where the chip's FIFO fills loses bytes whenever
    // other work takes the reader's processors for longer than its
    // transfers cover, whatever the reader: each round on the processors
    // idlest at its start, as the readers' deciding rounds are.
    IdleRounds pinning;
    for (int round = 0; round < kRounds; ++round) {
        pinning.PinRound();
        for (int reader = 0; reader < 2; ++reader) {
            stalled[reader].push_back(
                ReadPython(Over("socket", {"--rate", std::to_string(rate), "--when-full", "stall"}),
                           readers[reader].mode));
            dropped[reader].push_back(
                ReadPython(Over("socket", {"--rate", std::to_string(rate), "--when-full", "drop"}),
                           readers[reader].mode));
        }
    }
    std::printf("    %s\n", pinning.Summary().c_str());
    for (int reader = 0; reader < 2; ++reader) {
        const std::string name = std::string("Python ") + readers[reader].name;
        DescribeRuns((name + ", stall mode").c_str(), stalled[reader]);
        DescribeRuns((name + ", drop mode").c_str(), dropped[reader]);
        std::vector<double> shares, losses;
        for (const Reading &run : stalled[reader]) {
            shares.push_back(StallPercent(run));
        }
        for (const Reading &run : dropped[reader]) {
            losses.push_back(LostBytes(run));
        }
        const std::string key = std::string("python.socket.paced80.") + readers[reader].key;
        Figure((key + "stall_percent").c_str(), (name + " at 80%: time the source stalled").c_str(),
               SpreadOf(shares), "%", Goal::Exactly(0));
        Figure((key + "drop_bytes").c_str(), (name + " at 80%, drop mode: bytes lost").c_str(),
               SpreadOf(losses), "B", Goal::Exactly(0));
    }

    // The chip in the reader's process, as fast as Python goes: the
    // binding's one transfer in flight costs it less here than over the
    // socket's round trips.
    std::printf("  in-process\n");
    std::vector<Reading> fastPackages, fastBindings;
    for (int round = 0; round < kRounds; ++round) {
        fastPackages.push_back(ReadPython(Over("inprocess"), "package"));
        fastBindings.push_back(ReadPython(Over("inprocess"), "libftdi"));
    }
    const Reading fastPackage = Median(fastPackages);
    const Reading fastBinding = Median(fastBindings);
    Describe("fifo_setup readinto", fastPackage);
    Describe("ftdi1 read_data (libftdi's binding)", fastBinding);
    ChartReader("inprocess", "Python fifo_setup readinto", fastPackage.MegabytesPerSecond(),
                fastPackage.CpuMillisecondsPerMegabyte());
    ChartReader("inprocess", "Python ftdi1 read_data", fastBinding.MegabytesPerSecond(),
                fastBinding.CpuMillisecondsPerMegabyte());
    Figure("python.inprocess.vs_python_libftdi",
           "Python readinto / Python over libftdi's binding, in-process",
           RatioSpread(Rates(fastPackages), Rates(fastBindings)), "x", Goal::AtLeast(1.5));
}
