// The simulated driver in a process polled for seconds, as a program doing
// timed-out reads polls it: its memory must not grow with the call count,
// nor its trace file with the calls that change nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "device_serial.h"
#include "sim_trace.h"

namespace {

TEST(SimulatorProcessTest, PollingForSecondsKeepsMemoryFlat)
{
    child_process::Options options;
    options.program = FIFO_TEST_SIM_POLL_PROBE;
    options.arguments = {"3"};
    // Under AddressSanitizer freed blocks wait in a quarantine of 256 MB by
    // default, which would read as growth; a small one keeps the measure.
    options.environment = {"LD_LIBRARY_PATH=" FIFO_TEST_DEFAULT_SIM_DIR,
                           "FIFO_SIM_SCENARIO=device=" DEVICE_SERIAL, "FIFO_SIM_TRACE=/dev/null",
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

// A trace of three identical writes, a hundred empty reads and two seconds
// of status polls, with bytes arriving after one second: each write keeps
// its line, each run of repeats becomes one counted line, in order.
class SimTraceTest : public ::testing::TestWithParam<bool> {};

TEST_P(SimTraceTest, RepeatsThatChangeNothingBecomeOneCountedLine)
{
    const bool closes = GetParam();
    const std::string path = ::testing::TempDir() + "fifo-sim-trace-" + std::to_string(getpid()) +
                             (closes ? "-closed" : "-open") + ".txt";
    child_process::Options options;
    options.program = FIFO_TEST_SIM_TRACE_PROBE;
    options.arguments = {"2"};
    if (!closes) {
        options.arguments.push_back("leave-open");
    }
    options.environment = {"LD_LIBRARY_PATH=" FIFO_TEST_DEFAULT_SIM_DIR,
                           "FIFO_SIM_SCENARIO=device=" DEVICE_SERIAL ";rx=1000:8",
                           "FIFO_SIM_TRACE=" + path};
    const child_process::Result result = child_process::Run(options);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    unsigned long polls = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str(), "polls=%lu", &polls), 1) << result.out;
    ASSERT_GE(polls, 10000u) << "too few polls to show the trace stays small";

    const std::string text = child_process::ReadFile(path);
    const std::vector<sim_trace::TracedCall> calls = sim_trace::Read(path);
    std::remove(path.c_str());
    // Uncollapsed, each poll would add a line of some 50 bytes.
    EXPECT_LT(text.size(), 1024u) << text;

    // The lines with their counts taken out; the counts add up to the polls.
    const std::regex counted(R"((.*) \((\d+) more\)$)");
    std::vector<std::string> lines;
    unsigned long repeated = 0;
    unsigned long long previous = 0;
    unsigned long long arrivedAt = 0;
    for (const sim_trace::TracedCall &call : calls) {
        EXPECT_GE(call.microseconds, previous) << call.line;
        previous = call.microseconds;
        std::smatch match;
        if (std::regex_match(call.line, match, counted)) {
            lines.push_back(match[1].str() + " (N more)");
            repeated += std::stoul(match[2].str());
        } else {
            lines.push_back(call.line);
        }
        if (call.line == "FT_GetStatus h=0x1000 -> 0 rx=8 tx=0 event=0") {
            arrivedAt = call.microseconds;
        }
    }
    std::vector<std::string> expected = {"FT_OpenEx serial=\"" DEVICE_SERIAL
                                         "\" flags=0x1 -> 0 handle=0x1000",
                                         "FT_Write h=0x1000 bytes=8 -> 0 written=8",
                                         "FT_Write h=0x1000 bytes=8 -> 0 written=8",
                                         "FT_Write h=0x1000 bytes=8 -> 0 written=8",
                                         "FT_Read h=0x1000 bytes=8 -> 0 returned=0",
                                         "FT_Read h=0x1000 bytes=8 -> 0 returned=0 (N more)",
                                         "FT_GetStatus h=0x1000 -> 0 rx=0 tx=0 event=0",
                                         "FT_GetStatus h=0x1000 -> 0 rx=0 tx=0 event=0 (N more)",
                                         "FT_GetStatus h=0x1000 -> 0 rx=8 tx=0 event=0",
                                         "FT_GetStatus h=0x1000 -> 0 rx=8 tx=0 event=0 (N more)"};
    if (closes) {
        expected.push_back("FT_Close h=0x1000 -> 0");
    }
    EXPECT_THAT(lines, ::testing::ElementsAreArray(expected)) << text;
    EXPECT_EQ(repeated, 99 + polls - 2) << text;
    EXPECT_GE(arrivedAt, 1000000u) << "the arrival keeps its own time";
}

INSTANTIATE_TEST_SUITE_P(Ends, SimTraceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &end) {
                             return end.param ? "Closed" : "LeftOpenAtExit";
                         });

} // namespace
