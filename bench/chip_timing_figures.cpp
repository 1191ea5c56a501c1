#include "chip_timing_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "emulated_reading.h"
#include "figure.h"
#include "idle_processors.h"
#include "process_timing.h"

using namespace emulated_reading;

// An open, configured device nobody reads, over each transport, five runs
// of two seconds; the program's own processor time counts, umockdev's
// process is apart. The in-process chip's clock thread, left out of the
// program's, is shown beside it: a chip that kept its time by spinning
// would show there.
void IdleFigures()
{
    if (std::string(FIFO_BENCH_STREAM_READER).empty()) {
        std::printf("idle device: the tool is not built over libftdi1\n");
        return;
    }
    std::printf("an idle open device (%s)\n", PinToIdleProcessors().c_str());
    const int kSeconds = 2;
    for (const char *transport : {"inprocess", "socket"}) {
        std::vector<double> cores, chipCores;
        for (int round = 0; round < kRounds; ++round) {
            const Reading idle = Read(Over(transport, {"--source", "none"}),
                                      {FIFO_BENCH_STREAM_READER, "idle", std::to_string(kSeconds)});
            const bool ok = idle.ok && idle.seconds > 0;
            cores.push_back(ok ? idle.cpu / idle.seconds : NAN);
            chipCores.push_back(ok ? idle.chipCpu / idle.seconds : NAN);
        }
        if (std::string(transport) == "inprocess") {
            Figure("idle.inprocess.cpu_cores",
                   "an open, configured, idle device: processor cores used", SpreadOf(cores),
                   "cores", Goal::AtMost(0.02));
            Figure("idle.inprocess.chip_cpu_cores",
                   "the same device: the in-process chip's clock thread", SpreadOf(chipCores),
                   "cores", Goal::None());
        } else {
            Figure("idle.socket.cpu_cores", "the same over the socket, the program alone",
                   SpreadOf(cores), "cores", Goal::None());
        }
    }
}

// The probe's runs: how long after the bytes were due the read returned,
// and how long after the same instant the chip's clock thread took them in.
// A chip takes bytes in as they come, so the second is the emulator's
// laxity over silicon.
void PickupFigures()
{
    if (std::string(FIFO_BENCH_PICKUP_PROBE).empty()) {
        std::printf("pickup: the tool is not built over libftdi1\n");
        return;
    }
    std::printf("data arriving during a wait (%s)\n", PinToIdleProcessors().c_str());
    const std::string output = process_timing::Output(FIFO_BENCH_PICKUP_PROBE, {}, {});
    std::vector<double> delays, lateness, floors, sleeps;
    for (size_t at = output.find("pickup_ms="); at != std::string::npos;
         at = output.find("pickup_ms=", at + 1)) {
        double delay = -1, late = -1, floor = -1, slept = -1;
        if (std::sscanf(output.c_str() + at,
                        "pickup_ms=%lf emulator_late_ms=%lf machine_wake_ms=%lf reader_sleeps=%lf",
                        &delay, &late, &floor, &slept) == 4) {
            delays.push_back(delay);
            lateness.push_back(late);
            floors.push_back(floor >= 0 ? floor : NAN);
            sleeps.push_back(slept);
        }
    }
    if (delays.empty()) {
        std::printf("    the pickup probe reported nothing usable: %s\n", output.c_str());
    }
    Figure("pickup.inprocess.ms",
           "ReadWithTimeout: from bytes due at the chip 500 ms into the wait to its return",
           SpreadOf(delays), "ms", Goal::Within(0, 0.1));
    // What the machine itself takes to wake a thread after the same wait,
    // slept in the same lengths as the reader's thread slept it: the
    // pickup's floor, which no driver goes under.
    Figure("pickup.machine_wake_ms",
           "the machine's own: a thread woken 500 ms into a wait, slept as the reader's, by one "
           "already awake",
           SpreadOf(floors), "ms", Goal::None());
    const Spread slept = SpreadOf(sleeps);
    std::printf("    the reader's thread slept %.0f times in its wait (%.0f to %.0f), %.2f ms each "
                "(median)\n",
                slept.median, slept.least, slept.most, 500.0 / std::max(1.0, slept.median));
    std::vector<double> beyond;
    for (size_t run = 0; run < delays.size(); ++run) {
        beyond.push_back(delays[run] - floors[run]);
    }
    Figure("pickup.inprocess.less_machine_wake_ms",
           "the pickup less the machine's wake, run by run: the driver's and the chip's own part",
           SpreadOf(beyond), "ms", Goal::None());
    Figure("pickup.inprocess.emulator_late_ms",
           "the same: from the bytes' due instant to the emulated chip taking them in",
           SpreadOf(lateness), "ms", Goal::Within(0, 0.01));
}
