// Polls the simulated driver's status query as a process does, through the
// shared library and its environment, and prints what the polling cost:
// resident memory at the start and at its peak, the longest single poll, and
// the cost of a poll at the first and at the millionth call.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "device_serial.h"
#include "ftd2xx_api.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the second field of statm, the resident size in pages, and counts 4 KiB a page: 500 pages
// give 2000. The result is negative if the file cannot be opened or parsed, so such a reading
// never raises the peak above a real one.
long ResidentKilobytes()
{
    long pages = 0;
    long resident = 0;
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return -1;
    }
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
        resident = -1;
    }
    std::fclose(statm);
    return resident * 4;
}

} // namespace

int main(int argc, char **argv)
{
    // Text that is not a number gives 0 seconds; the loop below still makes its minimum number of
    // polls.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    char serial[] = DEVICE_SERIAL;
    FT_HANDLE handle = nullptr;
    if (FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK) {
        std::fprintf(stderr, "sim_poll_probe: no simulated device (set FIFO_SIM_SCENARIO)\n");
        return 1;
    }
    const long startKilobytes = ResidentKilobytes();
    long peakKilobytes = startKilobytes;
    // Length of each timed sample. The first covers polls 1 to 1000, the later one polls 1000001
    // to 1001000.
    const unsigned long kSample = 1000;
    const unsigned long kLater = 1000000;
    double firstNanoseconds = -1;
    double laterNanoseconds = -1;
    double longestMicroseconds = 0;
    unsigned long polls = 0;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point sampleStart = start;
    // Runs until the time is up and 1001000 polls are made, whichever comes last. A short run thus
    // still fills the later sample.
    for (Clock::time_point now = start; now < end || polls < kLater + kSample;) {
        uint32_t rx = 0, tx = 0, events = 0;
        // The end of one poll serves as the start of the next, which keeps it to one clock read
        // per poll.
        const Clock::time_point before = now;
        FT_GetStatus(handle, &rx, &tx, &events);
        now = Clock::now();
        ++polls;
        const double took = std::chrono::duration<double, std::micro>(now - before).count();
        longestMicroseconds = took > longestMicroseconds ? took : longestMicroseconds;
        if (polls == kSample || polls == kLater + kSample) {
            // The mean over the sample: 250000 ns for 1000 polls gives 250.
            const double perPoll =
                std::chrono::duration<double, std::nano>(now - sampleStart).count() / kSample;
            (polls == kSample ? firstNanoseconds : laterNanoseconds) = perPoll;
        }
        // The later sample starts counting once the millionth poll is done, so that poll is not
        // part of it.
        if (polls == kLater) {
            sampleStart = now;
        }
        // Reading memory opens a file, so it is done once in 65536 polls to keep its cost small
        // beside the polling. The minimum run gives 15 readings.
        if (polls % 65536 == 0) {
            const long resident = ResidentKilobytes();
            peakKilobytes = resident > peakKilobytes ? resident : peakKilobytes;
        }
    }
    FT_Close(handle);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("polls=%lu seconds=%.2f first_ns=%.0f millionth_ns=%.0f longest_us=%.0f "
                "rss_start_kb=%ld rss_peak_kb=%ld\n",
                polls, elapsed, firstNanoseconds, laterNanoseconds, longestMicroseconds,
                startKilobytes, peakKilobytes);
    return 0;
}
