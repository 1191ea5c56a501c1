// fifo-capture as a process over the simulated driver: what reaches the
// output, its exit status, its summary, and that the device is released
// whatever ended the capture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "device_serial.h"
#include "sim_trace.h"

using child_process::Result;
using child_process::Stdout;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

// The two trace lines a normal release leaves on the first handle, 0x1000: the bit mode is reset,
// then the handle is closed, and both calls return 0. The order matters, as ExpectReleased
// compares by position. A run that reopened the board ends on another handle, so the reconnect
// cases carry their own expected lines.
const char *const kRelease[] = {"FT_SetBitMode h=0x1000 mask=0x00 mode=0x00 -> 0",
                                "FT_Close h=0x1000 -> 0"};

// The environment wins over the value built in. A variable that is set but empty counts as set and
// gives an empty string, not the fallback.
std::string Setting(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value == nullptr ? std::string(fallback) : std::string(value);
}

// The scenario's counter: byte i of a run starting at first.
std::string Counter(size_t count, unsigned first = 0)
{
    // The value wraps after 255, so byte 256 is 0 again and byte 300000 is 300000 & 0xFF = 224.
    // Tests compare whole captures with this, which shows a lost, doubled or moved byte unless the
    // shift is a multiple of 256.
    std::string bytes(count, '\0');
    for (size_t index = 0; index < count; ++index) {
        bytes[index] = static_cast<char>((first + index) & 0xFF);
    }
    return bytes;
}

class CaptureTest : public ::testing::Test {
protected:
    // Gives each test its own file names, from the process id and the test's full name, so that
    // test processes running side by side do not share a trace or an output file.
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // The names of parameterized tests contain slashes, as in Outputs/CaptureStreamTest, which
        // in a path would point into directories that do not exist.
        for (char &c : name) {
            c = c == '/' ? '_' : c;
        }
        base_ = ::testing::TempDir() + "fifo-capture-" + std::to_string(getpid()) + "-" + name;
        tracePath_ = base_ + ".trace";
        outPath_ = base_ + ".bin";
        // Leftovers must go before the run: several tests take an empty trace as proof that the
        // device was never opened, and mkfifo fails on a path that already exists.
        std::remove(tracePath_.c_str());
        std::remove(outPath_.c_str());
    }

    // Also removes the named pipe that the blocked-output test makes at outPath_. The events file
    // of the reconnect test is not known here; that test removes it itself.
    void TearDown() override
    {
        std::remove(tracePath_.c_str());
        std::remove(outPath_.c_str());
    }

    // Runs the tool once to its end over one simulated scenario and returns what it printed and
    // how it ended. The driver calls of that run are read afterwards through Trace(). By default
    // nothing interrupts the run, so the arguments or a failure must end it.
    Result Capture(const std::string &scenario, std::vector<std::string> arguments,
                   Stdout mode = Stdout::Captured,
                   std::function<bool(const std::string &)> interruptWhen = nullptr,
                   unsigned stopAfterMs = 0, int stopSignal = SIGTERM)
    {
        child_process::Options options;
        options.stopAfterMs = stopAfterMs;
        options.stopSignal = stopSignal;
        // Bounds a tool that hangs: it is killed after a minute, and the test fails on its exit
        // instead of blocking the whole suite.
        options.killAfterSeconds = 60;
        options.program = Setting("FIFO_TEST_CAPTURE", FIFO_TEST_DEFAULT_CAPTURE);
        options.arguments = std::move(arguments);
        const std::string launcher = Setting("FIFO_TEST_LAUNCHER", "");
        // With a launcher, the tool's own path becomes the launcher's first argument and the
        // test's arguments follow: "tool --idle 1" runs as "launcher tool --idle 1". The insertion
        // must come before options.program is overwritten.
        if (!launcher.empty()) {
            options.arguments.insert(options.arguments.begin(), options.program);
            options.program = launcher;
        }
        // The child starts from a clean environment, so everything the simulation needs is passed
        // here. The library path makes the dynamic linker look in the simulator's directory for
        // the driver, the scenario says what the board does, and the trace path is where the calls
        // are recorded.
        options.environment = {"LD_LIBRARY_PATH=" +
                                   Setting("FIFO_TEST_SIM_DIR", FIFO_TEST_DEFAULT_SIM_DIR),
                               "FIFO_SIM_SCENARIO=" + scenario, "FIFO_SIM_TRACE=" + tracePath_};
        options.stdoutMode = mode;
        options.interruptWhen = std::move(interruptWhen);
        return child_process::Run(options);
    }

    std::vector<std::string> Trace() const { return sim_trace::Lines(tracePath_); }

    // Holds only if the release is the very last thing in the trace, so a driver call after the
    // close fails it too. The size is asserted first because trace.size() - 2 would wrap around on
    // a shorter trace. That assertion leaves this helper only; the calling test goes on.
    void ExpectReleased() const
    {
        const std::vector<std::string> trace = Trace();
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[trace.size() - 2], kRelease[0]);
        EXPECT_EQ(trace.back(), kRelease[1]);
    }

    // The summary is the last line of standard error.
    static std::string Summary(const Result &result)
    {
        // Trailing line ends are skipped first, or the last line would be found empty. For
        // "a\nb\n" end is 2 and start is 1, which gives "b".
        const size_t end = result.err.find_last_not_of("\r\n");
        const size_t start = result.err.rfind('\n', end);
        // With a single line, start is npos and end - start wraps to end + 1, which is just the
        // length wanted: "abc\n" has end 2 and gives 3 characters. Empty standard error, or
        // nothing but line ends, gives an empty string.
        return result.err.substr(start == std::string::npos ? 0 : start + 1,
                                 end == std::string::npos ? 0 : end - start);
    }

    // The common stem of the test's files; the reconnect test adds its own suffix for the events
    // file.
    std::string base_;
    std::string tracePath_;
    std::string outPath_;
};

struct StreamCase {
    const char *name;
    bool toStandardOutput;
};
FIFO_PRINT_ROW_AS_NAME(StreamCase)

class CaptureStreamTest : public CaptureTest, public ::testing::WithParamInterface<StreamCase> {};

// The tail of the stream is less than a block and arrives in a later item:
// it is read after a timed-out wait, not left behind.
TEST_P(CaptureStreamTest, ScheduledStreamArrivesByteIdentical)
{
    // The same stream goes once to a file and once to standard output, and must come out the same
    // on both ways.
    const bool toStdout = GetParam().toStandardOutput;
    // The second item continues the counter where the first ended, so the two together must equal
    // one run of 300000 + 5001 = 305001 bytes. No byte limit is given; the idle time ends the run
    // after the tail.
    const Result result = Capture("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:300000;rx=300:5001",
                                  {"--idle", "1", "--check=counter8", toStdout ? "-" : outPath_});
    // The exit status means something only if the tool ended by itself; after a signal it stays at
    // -1.
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::string captured = toStdout ? result.out : child_process::ReadFile(outPath_);
    EXPECT_EQ(captured.size(), 305001u);
    // Compared inside EXPECT_TRUE, a mismatch prints the short message instead of two strings of
    // 305001 bytes.
    EXPECT_TRUE(captured == Counter(305001)) << "bytes changed on the way";
    EXPECT_THAT(Summary(result), HasSubstr("305001 bytes"));
    EXPECT_THAT(Summary(result), HasSubstr("counter8: no break"));
    EXPECT_THAT(result.err, HasSubstr("FT_Open OK"));
    if (!toStdout) {
        EXPECT_EQ(result.out, "") << "standard output carries data only";
    }
    ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Outputs, CaptureStreamTest,
                         ::testing::Values(StreamCase{"File", false},
                                           StreamCase{"StandardOutput", true}),
                         CaseName());

TEST_F(CaptureTest, ByteCountIsExactAlsoOffTheBlockSize)
{
    // 10000 is two blocks of 4096 and a rest of 1808, so the last block must be cut short. The
    // board offers 50000 bytes, so it is the limit that ends the run, not a lack of data.
    const Result result = Capture("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:50000",
                                  {"--bytes", "10000", "-b", "4K", outPath_});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(child_process::ReadFile(outPath_) == Counter(10000));
    ExpectReleased();
    EXPECT_THAT(Summary(result), ::testing::Not(HasSubstr("MB/s")))
        << "a run too short to measure gives no rate";
}

TEST_F(CaptureTest, RunLongEnoughToMeasureGivesItsRate)
{
    // The second half comes only after a delay, which makes the run last long enough for a rate.
    // The byte limit is the sum of both items, so the run ends as soon as the second has arrived.
    const Result result = Capture("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:1000;rx=300:1000",
                                  {"--bytes", "2000", outPath_});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The pattern must match the whole line: nothing may follow the rate, and the leading "0"
    // holds the run to less than a second.
    EXPECT_THAT(Summary(result),
                ::testing::MatchesRegex(".*2000 bytes in 0\\.[0-9]+ s, [0-9.]+ MB/s"));
}

TEST_F(CaptureTest, CounterBreakIsFoundAtItsExactOffset)
{
    // The third number of an item is the counter's first value. The first 5000 bytes end at 4999 &
    // 0xFF = 135, so 136 is due at offset 5000, but 9 comes: the first break. The next 3000 end at
    // 3008 & 0xFF = 192, and 9 comes again at offset 8000: the second. In total that is 8100
    // bytes.
    const Result result =
        Capture("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:5000;rx=0:3000:9;rx=0:100:9",
                {"--idle=1", "-c", "counter8", "--quiet"});
    // A break found by the check gives status 2, although the capture itself ran to its end.
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    EXPECT_THAT(Summary(result), HasSubstr("8100 bytes"));
    EXPECT_THAT(Summary(result), HasSubstr("counter8: 2 breaks, first at byte 5000"));
    // --quiet drops the progress messages but not the summary, which was read from the same
    // standard error just above.
    EXPECT_EQ(result.err.find("FT_Open OK"), std::string::npos) << "--quiet";
    ExpectReleased();
}

// One loopback run: what the simulated board sends back, and the status and summary text that must
// follow from it.
struct LoopbackCase {
    const char *name;
    const char *scenario;
    int exitStatus;
    const char *summaryPart;
};
FIFO_PRINT_ROW_AS_NAME(LoopbackCase)

class CaptureLoopbackTest : public CaptureTest,
                            public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(CaptureLoopbackTest, ComparesWhatComesBack)
{
    // 100K is 102400 bytes, or six blocks of 16384 and a rest of 4096, so a partial last block
    // goes round as well. Without a time limit among the arguments, the case where nothing comes
    // back must still end by itself.
    const Result result = Capture(GetParam().scenario, {"--loopback", "100K", "--block=16K"});
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.err;
    EXPECT_THAT(Summary(result), HasSubstr(GetParam().summaryPart));
    ExpectReleased();
}

// In StrayBytesFirst ten counter bytes sit ahead of the echo. Their first byte happens to equal
// the first one expected, so the difference shows at byte 1 and not at 0. When nothing comes back,
// byte 0 is already missing.
INSTANTIATE_TEST_SUITE_P(
    Loopbacks, CaptureLoopbackTest,
    ::testing::Values(
        LoopbackCase{"Equal", "device=" DEVICE_SERIAL ";loopback", 0, "loopback equal"},
        LoopbackCase{"StrayBytesFirst", "device=" DEVICE_SERIAL ";loopback;rx-from-purge;rx=0:10",
                     2, "loopback UNEQUAL at byte 1"},
        LoopbackCase{"NothingComesBack", "device=" DEVICE_SERIAL, 2, "loopback UNEQUAL at byte 0"}),
    CaseName());

// One way for a capture to fail. The status tells the kinds apart: 1 when no device opens, 3 when
// a read fails, 4 when the output cannot be written.
struct FailureCase {
    const char *name;
    const char *scenario;
    std::vector<std::string> arguments;
    Stdout stdoutMode;
    int exitStatus;
    const char *errPart;
    // True when the device had been opened, so the trace must end in its release; false when the
    // open failed and there is no handle to release.
    bool released;
};
FIFO_PRINT_ROW_AS_NAME(FailureCase)

class CaptureFailureTest : public CaptureTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CaptureFailureTest, EndsWithItsStatusAndReleasesTheDevice)
{
    // The run must end by exiting, not by a signal. This matters most for the broken pipe, where
    // an unhandled SIGPIPE would kill the tool before it could release the device.
    const FailureCase &c = GetParam();
    const Result result = Capture(c.scenario, c.arguments, c.stdoutMode);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.errPart));
    if (c.released) {
        ExpectReleased();
    } else {
        // The device list is looked at, for the name to open and for why
        // none opened; nothing else is called.
        EXPECT_THAT(Trace(),
                    ::testing::ElementsAre("FT_CreateDeviceInfoList -> 0 count=0",
                                           "FT_OpenEx serial=\"" DEVICE_SERIAL "\" flags=0x1 -> 2",
                                           "FT_CreateDeviceInfoList -> 0 count=0"));
    }
}

// /dev/full accepts the open and fails each write for lack of space. So the first block of 65536
// bytes is read from the board and none of it is written, which is what "0 bytes of 65536 read in"
// reports.
INSTANTIATE_TEST_SUITE_P(
    Failures, CaptureFailureTest,
    ::testing::Values(FailureCase{"NoDevice", "", {}, Stdout::Captured, 1, "FT_Open failed", false},
                      FailureCase{"ReadFails",
                                  "device=" DEVICE_SERIAL
                                  ";rx-from-purge;rx=0:70000;fail=FT_Read@2",
                                  {"--idle", "1"},
                                  Stdout::Captured,
                                  3,
                                  "READ FAILED",
                                  true},
                      FailureCase{"DiskFull",
                                  "device=" DEVICE_SERIAL ";rx-from-purge;rx=0:70000",
                                  {"--idle", "1", "/dev/full"},
                                  Stdout::Captured,
                                  4,
                                  "0 bytes of 65536 read in",
                                  true},
                      FailureCase{"ClosedPipe",
                                  "device=" DEVICE_SERIAL ";rx-from-purge;rx=0:70000",
                                  {"--idle", "1", "-"},
                                  Stdout::BrokenPipe,
                                  4,
                                  "the output could not be written",
                                  true}),
    CaseName());

// One refused borrow or failed read, and whether the tool must take it as a driver that cannot
// lend or as a failed read.
struct LendingCase {
    const char *name;
    const char *fault; // a fail= item
    std::vector<std::string> arguments;
    int exitStatus;
    // Whether standard error must say READ FAILED. The comparison goes both ways, so the message
    // must also be absent when this is false.
    bool readFailed;
};
FIFO_PRINT_ROW_AS_NAME(LendingCase)

class CaptureLendingTest : public CaptureTest, public ::testing::WithParamInterface<LendingCase> {};

// FT_NOT_SUPPORTED says the driver cannot lend only from the first borrow;
// from a later one, after two blocks were lent, it is a failed read. Either
// way every byte sent is in the file.
TEST_P(CaptureLendingTest, OnlyTheFirstBorrowSaysTheDriverCannotLend)
{
    const LendingCase &c = GetParam();
    std::vector<std::string> arguments = c.arguments;
    // The case's own options come first and the common ones after them, with the output file last.
    // The byte limit equals what the board sends, so a run that loses nothing ends on it.
    arguments.insert(arguments.end(), {"--bytes", "300000", "--check=counter8", outPath_});
    const Result result = Capture(
        std::string("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:300000;") + c.fault, arguments);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    EXPECT_EQ(result.err.find("READ FAILED") != std::string::npos, c.readFailed) << result.err;
    EXPECT_THAT(Summary(result), HasSubstr("300000 bytes"));
    EXPECT_TRUE(child_process::ReadFile(outPath_) == Counter(300000));
    if (c.readFailed) {
        EXPECT_THAT(Summary(result), EndsWith(", the driver's read failed"));
    } else {
        const std::vector<std::string> trace = Trace();
        // After the first refusal the tool must stay with plain reads for the rest of the run, so
        // one borrow is all the trace may hold. The space at the end of the prefix keeps out calls
        // whose names merely begin the same way.
        EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                                [](const std::string &line) {
                                    return line.rfind("FIFO_BorrowRead ", 0) == 0;
                                }),
                  1)
            << "decided once";
    }
    // ExpectReleased wants the release to be the last two lines of the trace. The case with
    // --reconnect is not held to that; the reconnect tests pick out the calls on a handle instead.
    if (c.arguments.empty()) {
        ExpectReleased();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lending, CaptureLendingTest,
    ::testing::Values(
        LendingCase{"FirstBorrowCannotLend", "fail=FIFO_BorrowRead:FT_NOT_SUPPORTED", {}, 0, false},
        LendingCase{"ThirdBorrowFails", "fail=FIFO_BorrowRead@3:FT_NOT_SUPPORTED", {}, 3, true},
        LendingCase{"ThirdBorrowFailsAsARead", "fail=FT_Read@3:FT_NOT_SUPPORTED", {}, 3, true},
        LendingCase{"ThirdBorrowFailsWhileTheBoardStays",
                    "fail=FIFO_BorrowRead@3:FT_NOT_SUPPORTED",
                    {"--reconnect"},
                    3,
                    true}),
    CaseName());

TEST_F(CaptureTest, ClosedStandardOutputIsRefusedBeforeTheDeviceIsOpened)
{
    // The output has to be checked before anything else is opened. With descriptor 1 free, the
    // next file the process opens would get that number, and captured data written to standard
    // output would go there.
    const Result result = Capture("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:1000",
                                  {"--idle", "1", "-"}, Stdout::Closed);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exitStatus, 4) << "the data would go nowhere";
    EXPECT_THAT(result.err, HasSubstr("standard output is closed"));
    EXPECT_EQ(child_process::ReadFile(tracePath_), "") << "the device is never opened";
}

// A stop while the output blocks, on a pipe whose reader stopped reading or
// a named pipe nobody opens, takes effect within about a second.
struct BlockedOutputCase {
    // One output that blocks, and how the stopped run must report it. SIGTERM and SIGINT are both
    // summed up as "stopped by interrupt".
    const char *name;
    bool namedPipe;
    int stopSignal;
    int exitStatus;
    const char *summaryPart;
};
FIFO_PRINT_ROW_AS_NAME(BlockedOutputCase)

class CaptureBlockedOutputTest : public CaptureTest,
                                 public ::testing::WithParamInterface<BlockedOutputCase> {};

TEST_P(CaptureBlockedOutputTest, StopEndsTheRunWithinASecond)
{
    const BlockedOutputCase &c = GetParam();
    std::vector<std::string> arguments = {"-q", "-"};
    if (c.namedPipe) {
        // Opening a named pipe for writing blocks until a reader opens it, and here none does. The
        // tool therefore hangs in opening its output, before any driver call, which is why the
        // trace must stay empty.
        ASSERT_EQ(mkfifo(outPath_.c_str(), 0600), 0);
        arguments.back() = outPath_;
    }
    // The stop comes 1500 ms after the start. The stream begins with the receive purge, about a
    // second after the open, so by then data has come in and the pipe, which nobody reads, is
    // full.
    const Result result = Capture("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:300000", arguments,
                                  Stdout::Stalled, nullptr, 1500, c.stopSignal);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    // Twice the promised second, as room for a slow machine. The value is -1 when no stop was
    // sent, which would pass here; the "stopped by interrupt" check below rules that case out.
    EXPECT_LT(result.stopToEndMs, 2000);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    EXPECT_THAT(Summary(result), HasSubstr(c.summaryPart));
    EXPECT_THAT(Summary(result), EndsWith("stopped by interrupt"));
    if (c.namedPipe) {
        EXPECT_EQ(child_process::ReadFile(tracePath_), "") << "the device is never opened";
    } else {
        ExpectReleased();
    }
}

// The status follows what was lost. In the unread pipe, 131072 bytes were read from the board and
// not all could be written, so it is 4. With the named pipe nothing was ever received, so it is 5.
INSTANTIATE_TEST_SUITE_P(
    BlockedOutputs, CaptureBlockedOutputTest,
    ::testing::Values(BlockedOutputCase{"PipeNotRead", false, SIGTERM, 4, "bytes of 131072 read"},
                      BlockedOutputCase{"NamedPipeNotOpened", true, SIGINT, 5,
                                        "0 bytes in 0.00 s; nothing received"}),
    CaseName());

TEST_F(CaptureTest, ExistingFileIsUntouchedWhenTheDeviceDoesNotOpen)
{
    {
        // The file is closed before the tool starts, so its content is on the file system and not
        // still in this process's buffer.
        std::FILE *file = std::fopen(outPath_.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("an earlier capture", file);
        std::fclose(file);
    }
    // An empty scenario has no board. The tool may open the output before the device, as the
    // named-pipe case shows, but it must not empty the file until the device has opened.
    const Result failed = Capture("", {"-q", outPath_});
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_EQ(child_process::ReadFile(outPath_), "an earlier capture");
    // The second run uses the same path with a board present. The old text is 18 bytes long, so
    // appending would leave 1018 bytes instead of the 1000 expected.
    const Result captured = Capture("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:1000",
                                    {"-q", "--idle", "1", outPath_});
    EXPECT_EQ(captured.exitStatus, 0) << captured.err;
    EXPECT_EQ(child_process::ReadFile(outPath_), Counter(1000)) << "emptied once the device opened";
}

TEST_F(CaptureTest, LoopbackThatCouldNotWriteAllItWasAskedFails)
{
    // Here the bytes do not even go out, so there is no comparison to report. The summary gives
    // how much of the 1M, or 1048576 bytes, was written, and the status is 2, as for an unequal
    // loopback.
    const Result result =
        Capture("device=" DEVICE_SERIAL ";loopback;tx=5", {"--loopback", "1M", "--idle", "1"});
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(Summary(result), HasSubstr("loopback INCOMPLETE: 0 of 1048576 bytes went out"));
}

TEST_F(CaptureTest, InterruptMidStreamReleasesAndSummarizes)
{
    // The last item lies far in the future and no limit is given, so only the interrupt can end
    // the run. It is sent once all of the first 1000 bytes have come through the pipe, which makes
    // the expected output exact.
    const Result result =
        Capture("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:1000;rx=60000:1", {"-"},
                Stdout::Captured, [](const std::string &out) { return out.size() >= 1000; });
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    // A stop asked for by the user is a success when data was received and written.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, Counter(1000));
    EXPECT_THAT(Summary(result), HasSubstr("1000 bytes"));
    EXPECT_THAT(Summary(result), EndsWith("stopped by interrupt"));
    ExpectReleased();
}

// One command line that must be refused, and a part of the message that says why.
struct UsageCase {
    const char *name;
    std::vector<std::string> arguments;
    const char *errPart;
};
FIFO_PRINT_ROW_AS_NAME(UsageCase)

class CaptureUsageTest : public CaptureTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CaptureUsageTest, RefusedWithOneLineAndNoDriverCall)
{
    // A usage error has its own status, 64, and is found before the driver is touched, although
    // the scenario has a board ready to open.
    const Result result = Capture("device=" DEVICE_SERIAL, GetParam().arguments);
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_THAT(result.err, HasSubstr(GetParam().errPart));
    // Exactly one line end, so the message is a single line even when the refused argument itself
    // contains one. ControlBytesEscaped passes a real newline and a real escape byte, which must
    // be printed as \x0a and \x1b.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(child_process::ReadFile(tracePath_), "") << "the device is never opened";
}

// The limits are tried from just outside or well beyond: the long serial has 17 characters where
// 16 are allowed, and a block of 1M exceeds 128K. Both spellings of an option's value, after "="
// and as the next argument, appear in the table.
INSTANTIATE_TEST_SUITE_P(
    Usage, CaptureUsageTest,
    ::testing::Values(
        UsageCase{"UnknownOption", {"--bogus"}, "unknown option '--bogus'"},
        UsageCase{"BadSize", {"--bytes", "12Q"}, "'--bytes' wants a byte count"},
        UsageCase{"BlockTooLarge", {"--block=1M"}, "'--block' wants a block size from 1 to 128K"},
        UsageCase{"UnknownCheck", {"-c", "crc"}, "counter8, counter32 or none, not 'crc'"},
        UsageCase{"MissingValue", {"--seconds"}, "'--seconds' needs a value"},
        UsageCase{"ZeroSeconds", {"--idle", "0"}, "above 0"},
        UsageCase{"TwoFiles", {"a.bin", "b.bin"}, "only one FILE"},
        UsageCase{"ControlBytesEscaped", {"--bytes", "1\n2\x1b"}, "not '1\\x0a2\\x1b'"},
        UsageCase{"FlagWithValue", {"--quiet=yes"}, "'--quiet' takes no value"},
        UsageCase{"EmptySerial", {"--serial="}, "'--serial' wants a serial of 1 to 16"},
        UsageCase{"SerialTooLong", {"-s", "0123456789ABCDEFG"}, "a serial of 1 to 16 characters"},
        UsageCase{"ReconnectHasNoShortForm", {"-R"}, "unknown option '-R'"},
        UsageCase{"ZeroReconnectWait", {"--reconnect-wait=0"}, "above 0"},
        UsageCase{"EventsWithoutReconnect", {"--events", "e.json"}, "it needs --reconnect"},
        UsageCase{"ReconnectWithLoopback", {"--reconnect", "-l", "1M"}, "takes no --loopback"}),
    CaseName());

// A board named by its serial, a dual-channel one by its own serial or its
// channel A's; and, when none opens, what the device list tells the user.
struct SerialCase {
    // One choice of board. The cases with openedAs set must capture from that board; the others
    // must fail and give the advice in errParts.
    const char *name;
    const char *scenario;
    std::vector<std::string> arguments;
    int exitStatus;
    const char *openedAs; // the serial the open that succeeded gave, or null
    std::vector<std::string> errParts;
    // Text that must not appear, used where advice naming a board would be wrong; null skips the
    // check.
    const char *notInErr;
};
FIFO_PRINT_ROW_AS_NAME(SerialCase)

class CaptureSerialTest : public CaptureTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(CaptureSerialTest, OpensTheNamedBoardOrSaysWhyNot)
{
    const SerialCase &c = GetParam();
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--idle", "1", outPath_});
    const Result result = Capture(c.scenario, arguments);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    for (const std::string &part : c.errParts) {
        EXPECT_THAT(result.err, HasSubstr(part));
    }
    if (c.notInErr != nullptr) {
        EXPECT_THAT(result.err, ::testing::Not(HasSubstr(c.notInErr)));
    }
    // Only the open calls are kept, since the device list calls around them are not what these
    // cases are about.
    std::vector<std::string> opens;
    for (const std::string &line : Trace()) {
        if (line.rfind("FT_OpenEx", 0) == 0) {
            opens.push_back(line);
        }
    }
    if (c.openedAs != nullptr) {
        // Exactly one open, which succeeds. A dual-channel board asked for by its own serial must
        // already be opened as channel A, with an "A" added, and not after a failed try with the
        // bare serial.
        EXPECT_THAT(opens, ::testing::ElementsAre("FT_OpenEx serial=\"" + std::string(c.openedAs) +
                                                  "\" flags=0x1 -> 0 handle=0x1000"));
        EXPECT_EQ(child_process::ReadFile(outPath_), Counter(1000));
        ExpectReleased();
    } else {
        // The tool may suggest another board but must not open it, so the trace shows a single
        // attempt.
        EXPECT_EQ(opens.size(), 1u) << "one open, by the serial asked";
        EXPECT_THAT(result.err, HasSubstr("fifo-capture: the device was not opened"));
    }
}

// Advice names a board only when a single one is there to choose. With two others plugged in, or
// with one that is held, the plain error stands alone. A blank board has no serial to suggest, so
// its advice is the EEPROM command, even when another board is present.
INSTANTIATE_TEST_SUITE_P(
    Serials, CaptureSerialTest,
    ::testing::Values(
        SerialCase{"AnotherBoardByItsSerial",
                   "device=FT1AAAAA;device=" DEVICE_SERIAL ";rx-from-purge;rx=0:1000",
                   {"--serial", "FT1AAAAA"},
                   0,
                   "FT1AAAAA",
                   {},
                   nullptr},
        SerialCase{"DualBoardByItsOwnSerial",
                   "device=FT2BBBBB,chip=ft2232h;rx-from-purge;rx=0:1000",
                   {"--serial=FT2BBBBB"},
                   0,
                   "FT2BBBBBA",
                   {},
                   nullptr},
        SerialCase{"DualBoardByChannelA",
                   "device=FT2BBBBB,chip=ft2232h;rx-from-purge;rx=0:1000",
                   {"-s", "FT2BBBBBA"},
                   0,
                   "FT2BBBBBA",
                   {},
                   nullptr},
        SerialCase{"DualBoardsChannelBAsAsked",
                   "device=FT2BBBBB,chip=ft2232h;rx-from-purge;rx=0:1000",
                   {"-sFT2BBBBBB"},
                   0,
                   "FT2BBBBBB",
                   {},
                   nullptr},
        SerialCase{"TheOneOtherBoardIsNamed",
                   "device=FT5XYZ",
                   {},
                   1,
                   nullptr,
                   {"no board has serial " DEVICE_SERIAL "; the one plugged in has FT5XYZ: run "
                    "'fifo-capture --serial FT5XYZ'"},
                   nullptr},
        SerialCase{"TheOneOtherDualBoardIsNamedByItsOwnSerial",
                   "device=FT2BBBBB,chip=ft2232h",
                   {},
                   1,
                   nullptr,
                   {"the one plugged in has FT2BBBBB: run 'fifo-capture --serial FT2BBBBB'"},
                   nullptr},
        SerialCase{"BlankBoardIsNamedWithItsFix",
                   "device=,eeprom=blank",
                   {},
                   1,
                   nullptr,
                   {"an FT232H with a blank EEPROM is plugged in (\"Single RS232-HS\", no serial)",
                    "'fifo-eeprom --set-fifo --init --size WORDS' (WORDS: 64 for a 93C46 EEPROM, "
                    "128 for a "
                    "93C56, 256 for a 93C66)"},
                   "the one plugged in"},
        SerialCase{"BlankBoardBesideAnother",
                   "device=FT1AAAAA;device=,eeprom=blank,chip=ft2232h",
                   {"--serial", "FT9"},
                   1,
                   nullptr,
                   {"an FT2232H with a blank EEPROM is plugged in",
                    "fifo-eeprom --set-fifo --init --size WORDS"},
                   "the one plugged in"},
        SerialCase{"TwoOtherBoardsOnlyTheMessage",
                   "device=FT1AAAAA;device=FT3CCCCC",
                   {},
                   1,
                   nullptr,
                   {},
                   "plugged in"},
        SerialCase{
            "HeldBoardIsNotNamed", "device=FT5XYZ,held=1", {}, 1, nullptr, {}, "plugged in"}),
    CaseName());

// A board whose EEPROM keeps channel A from being a 245 FIFO streams
// nothing: the capture says why before its summary, on a pipe too, and a
// capture that received nothing never passes.
TEST_F(CaptureTest, NoDataIsToldEarlyAndNeverPasses)
{
    // The byte limit cannot be reached because this board sends nothing, so the two seconds end
    // the run. They also leave time for the early message to come before the summary.
    const Result result = Capture("device=" DEVICE_SERIAL ";eeprom=uart",
                                  {"--bytes", "64M", "--seconds", "2", "--check", "counter8"});
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exitStatus, 5) << result.err;
    const std::string told = "fifo-capture: no data yet; the EEPROM makes channel A a UART, not a "
                             "245 FIFO: run 'fifo-eeprom --set-fifo' and replug the board";
    ASSERT_THAT(result.err, HasSubstr(told));
    // The first and the last place found are the same, so the message occurs once. The next check
    // compares positions to show that it comes before the summary.
    EXPECT_EQ(result.err.find(told), result.err.rfind(told)) << "said once";
    EXPECT_LT(result.err.find(told), result.err.find("fifo-capture: 0 bytes"));
    EXPECT_THAT(Summary(result), HasSubstr("0 bytes in 2."));
    EXPECT_THAT(Summary(result), HasSubstr("; nothing received, time limit reached"));
    // With no bytes there was nothing to check, so the summary must not claim an unbroken counter.
    EXPECT_THAT(Summary(result), ::testing::Not(HasSubstr("no break")));
    ExpectReleased();
}

TEST_F(CaptureTest, NoDataFromAFifoBoardSaysNothingOfTheEeprom)
{
    // The same silence from a board without the UART setting. The EEPROM message must depend on
    // what the EEPROM says and not merely on missing data, while the status is 5 in both cases.
    const Result result = Capture("device=" DEVICE_SERIAL, {"--idle", "1", "-c", "counter32"});
    EXPECT_EQ(result.exitStatus, 5) << result.err;
    EXPECT_THAT(result.err, ::testing::Not(HasSubstr("no data yet")));
    EXPECT_THAT(Summary(result), EndsWith("; nothing received, no data for the idle time"));
}

// The board leaves the bus mid-stream: without --reconnect the capture ends
// as it did; with it, it waits for the board, sets it up again and goes on
// in the same file, or ends when the board stays away or never left.
struct ReconnectCase {
    // One fault in the stream and what must be left of it: the bytes in the file, the reconnects
    // counted, the events written and the last calls on a handle.
    const char *name;
    // Scenario items added after the first 100000 bytes of the stream.
    const char *faults;
    std::vector<std::string> arguments;
    int exitStatus;
    size_t afterReconnect; // bytes of the stream again, after the first 100000
    const char *summaryPart;
    int events; // lines in the events file, -1: none asked
    // The last calls on a handle: the release, of the first open or of the
    // one after the reconnect; the board's calls fail once it has gone.
    std::vector<std::string> lastHandleCalls;
};
FIFO_PRINT_ROW_AS_NAME(ReconnectCase)

class CaptureReconnectTest : public CaptureTest,
                             public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(CaptureReconnectTest, KeepsEveryByteAndGoesOnWhenTheBoardComesBack)
{
    const ReconnectCase &c = GetParam();
    const std::string eventsPath = base_ + ".events";
    // Removed before the run as well as after it, because the fixture does not clean up this file
    // and a line from an earlier run would be counted as this one's.
    std::remove(eventsPath.c_str());
    std::vector<std::string> arguments = c.arguments;
    if (c.events >= 0) {
        arguments.insert(arguments.end(), {"--events", eventsPath});
    }
    arguments.insert(arguments.end(), {"--check", "counter8", "--idle", "1", outPath_});
    // 100000 bytes from the receive purge, which comes about 1 s after the
    // open.
    const Result result = Capture(
        std::string("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:100000;") + c.faults, arguments);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    EXPECT_THAT(Summary(result), HasSubstr(c.summaryPart));
    const std::string captured = child_process::ReadFile(outPath_);
    // Asserted before the file is split: on a capture shorter than 100000 bytes, the substr below
    // would throw.
    ASSERT_EQ(captured.size(), 100000 + c.afterReconnect) << result.err;
    EXPECT_TRUE(captured.substr(0, 100000) == Counter(100000)) << "what came before the unplug";
    // The board's counter begins at 0 again after the reconnect. The first part ends at 99999 &
    // 0xFF = 159, so a check that simply ran on would see a break there; "no break" in the summary
    // means that it starts afresh.
    EXPECT_TRUE(captured.substr(100000) == Counter(c.afterReconnect)) << "the stream again";
    const std::string events = child_process::ReadFile(eventsPath);
    std::remove(eventsPath.c_str());
    // The pattern covers the whole file, so a positive count here stands for exactly one line. Its
    // byte count is the offset in the output at which the new stream begins. With -1 the file was
    // not asked for and is not checked.
    if (c.events > 0) {
        EXPECT_THAT(events,
                    ::testing::MatchesRegex(
                        "\\{\"reconnect\": 1, \"time\": \"20[0-9-]{8}T[0-9:]{8}\\.[0-9]{3}Z\", "
                        "\"elapsed_s\": [0-9]+\\.[0-9]{3}, \"bytes\": 100000, "
                        "\"away_s\": [0-9]+\\.[0-9]{3}\\}\n"));
    } else if (c.events == 0) {
        EXPECT_EQ(events, "") << "no reconnect, no line";
    }
    // A tool waiting for the board may make calls that use no handle, and these would hide the
    // release at the end of the trace. The leading space and "h=" leave out the open's own
    // "handle=0x1000".
    std::vector<std::string> handleCalls;
    for (const std::string &line : Trace()) {
        if (line.find(" h=0x") != std::string::npos) {
            handleCalls.push_back(line);
        }
    }
    ASSERT_GE(handleCalls.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(handleCalls.end() - 2, handleCalls.end()),
                ::testing::ElementsAreArray(c.lastHandleCalls));
}

// The unplug at 1300 falls after the purge at about one second, so the first 100000 bytes are
// already in. Once the board is gone, both release calls return 4 but must still be made. After a
// reconnect the release is on the new handle, 0x1010. --reconnect-wait alone also turns
// reconnecting on, and a read that fails while the board is still there is not waited out.
INSTANTIATE_TEST_SUITE_P(
    Reconnects, CaptureReconnectTest,
    ::testing::Values(
        ReconnectCase{
            "WithoutReconnectTheReadFails",
            "unplug=1300;replug=1500",
            {},
            3,
            0,
            "the driver's read failed",
            -1,
            {"FT_SetBitMode h=0x1000 mask=0x00 mode=0x00 -> 4", "FT_Close h=0x1000 -> 4"}},
        ReconnectCase{
            "BoardComesBack",
            "unplug=1300;replug=1500",
            {"--reconnect"},
            0,
            100000,
            "counter8: no break; 1 reconnect, ",
            1,
            {"FT_SetBitMode h=0x1010 mask=0x00 mode=0x00 -> 0", "FT_Close h=0x1010 -> 0"}},
        ReconnectCase{
            "BoardStaysAway",
            "unplug=1300",
            {"--reconnect-wait", "0.5"},
            3,
            0,
            "counter8: no break; 0 reconnects, 0.00 s away, the board did not come back "
            "within 0.5 s",
            0,
            {"FT_SetBitMode h=0x1000 mask=0x00 mode=0x00 -> 4", "FT_Close h=0x1000 -> 4"}},
        ReconnectCase{
            "ReadFailsWithTheBoardStillThere",
            "fail=FT_Read@2",
            {"--reconnect"},
            3,
            0,
            "0 reconnects, 0.00 s away, the driver's read failed",
            0,
            {"FT_SetBitMode h=0x1000 mask=0x00 mode=0x00 -> 0", "FT_Close h=0x1000 -> 0"}}),
    CaseName());

TEST_F(CaptureTest, HelpAndVersionTouchNoDevice)
{
    // Help is asked-for output, so it goes to standard output with status 0, unlike a usage error.
    // The checked lines fix the layout of the exit status table at its start and at status 64.
    Result result = Capture("device=" DEVICE_SERIAL, {"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.out, HasSubstr("Usage: fifo-capture [OPTIONS] [FILE]"));
    EXPECT_THAT(result.out, HasSubstr("Exit status:\n  0   done\n"));
    EXPECT_THAT(result.out, HasSubstr("\n  64  usage\n"));
    result = Capture("device=" DEVICE_SERIAL, {"-V"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.out, HasSubstr("fifo-capture 1."));
    // Both runs use the same trace path, so one look after the second covers the two.
    EXPECT_EQ(child_process::ReadFile(tracePath_), "");
}

} // namespace
