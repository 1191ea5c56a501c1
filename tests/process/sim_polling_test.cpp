// The simulated driver in a process polled for seconds, as a program doing
// timed-out reads polls it: its memory must not grow with the call count.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "child_process.h"

namespace {

TEST(SimulatorProcessTest, PollingForSecondsKeepsMemoryFlat)
{
    child_process::Options options;
    options.program = FIFO_TEST_SIM_POLL_PROBE;
    options.arguments = {"3"};
    // Under AddressSanitizer freed blocks wait in a quarantine of 256 MB by
    // default, which would read as growth; a small one keeps the measure.
    options.environment = {"LD_LIBRARY_PATH=" FIFO_TEST_DEFAULT_SIM_DIR,
                           "FIFO_SIM_SCENARIO=device=FTWMPJZD", "FIFO_SIM_TRACE=/dev/null",
                           "ASAN_OPTIONS=quarantine_size_mb=4:thread_local_quarantine_size_kb=64"};
    const child_process::Result result = child_process::Run(options);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    unsigned long polls = 0;
    long startKilobytes = 0;
    long peakKilobytes = 0;
    const std::string format = "polls=%lu %*s %*s %*s %*s rss_start_kb=%ld rss_peak_kb=%ld";
    ASSERT_EQ(
        std::sscanf(result.out.c_str(), format.c_str(), &polls, &startKilobytes, &peakKilobytes), 3)
        << result.out;
    EXPECT_GE(polls, 1000000u);
    // Generous: a trace kept in memory grows by hundreds of megabytes here.
    EXPECT_LT(peakKilobytes - startKilobytes, 16 * 1024) << result.out;
}

} // namespace
