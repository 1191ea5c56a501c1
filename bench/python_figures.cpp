#include "python_figures.h"

#include <cstdio>
#include <string>
#include <vector>

#include "device_serial.h"
#include "emulated_reading.h"
#include "figure.h"
#include "stream_chart.h"

using namespace emulated_reading;

namespace {

Reading ReadPython(const std::vector<std::string> &emulatorOptions, const std::string &mode)
{
    return Read(emulatorOptions,
                {FIFO_BENCH_PYTHON, FIFO_BENCH_PYTHON_READER, mode, std::to_string(kStreamBytes)},
                {"PYTHONPATH=" FIFO_BENCH_PYTHON_PATH, "FIFO_BENCH_DEVICE_SERIAL=" DEVICE_SERIAL});
}

} // namespace

void PythonFigures()
{
    if (std::string(FIFO_BENCH_PYTHON).empty() || std::string(FIFO_BENCH_STREAM_READER).empty()) {
        std::printf("Python over the emulated chip: the Python package or the libftdi build is "
                    "missing\n");
        return;
    }
    std::printf("Python over the emulated chip (FT232H, 64 KiB blocks, the counter checked with "
                "numpy, median of %d runs)\n  over the socket\n",
                kRounds);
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
    const double toCpp = package.MegabytesPerSecond() / cpp.MegabytesPerSecond();
    Figure("python.vs_cpp", "Python readinto / C++ ReadWithTimeout", toCpp, "x", ">= 0.9",
           toCpp >= 0.9);
    const double toBinding = package.MegabytesPerSecond() / binding.MegabytesPerSecond();
    Figure("python.vs_python_libftdi", "Python readinto / Python over libftdi's binding", toBinding,
           "x", ">= 1.2", toBinding >= 1.2);
    Figure("python.cpu_ms_per_mb", "Python readinto: CPU time per MB, numpy check included",
           package.CpuMillisecondsPerMegabyte(), "ms", "(figure)", true);

    // Paced below the emulator's ceiling: the socket cannot carry a real
    // chip's 40 MB/s with room to spare, so 80% of what bare libusb reached.
    const unsigned long long rate =
        static_cast<unsigned long long>(0.8 * raw.MegabytesPerSecond() * 1e6);
    std::printf("    source at 80%% of the ceiling: %.2f MB/s, stall mode\n",
                static_cast<double>(rate) / 1e6);
    std::vector<double> shares;
    for (int round = 0; round < kRounds; ++round) {
        shares.push_back(StallPercent(ReadPython(
            Over("socket", {"--rate", std::to_string(rate), "--when-full", "stall"}), "package")));
    }
    const Spread share = SpreadOf(shares);
    Figure("python.socket.paced80.stall_percent", "Python readinto at 80%: time the source stalled",
           share.median, "%", "<= 0.1", share.median <= 0.1);
    std::printf("    %d runs: %.4f to %.4f %%\n", kRounds, share.least, share.most);

    // The chip in the reader's process: as fast as Python goes, and paced
    // at a real chip's 40 MB/s.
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
    std::vector<double> pacedShares;
    for (int round = 0; round < kRounds; ++round) {
        pacedShares.push_back(StallPercent(ReadPython(
            Over("inprocess", {"--rate", "40000000", "--when-full", "stall"}), "package")));
    }
    const Spread pacedShare = SpreadOf(pacedShares);
    Figure("python.inprocess.paced40.stall_percent",
           "Python readinto at 40 MB/s: time the source stalled", pacedShare.median, "%", "<= 0.1",
           pacedShare.median <= 0.1);
    std::printf("    %d runs: %.4f to %.4f %%\n", kRounds, pacedShare.least, pacedShare.most);
}
