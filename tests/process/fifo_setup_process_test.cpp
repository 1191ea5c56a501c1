// The built fifo-setup as a process: its bytes on standard output, its exit
// status, and the driver calls it made as the simulated driver traced them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "child_process.h"
#include "device_serial.h"
#include "full_run.h"
#include "sim_trace.h"

using child_process::Result;
using child_process::Stdout;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// Starts the tool as a child process under different scenarios, output states and library folders,
// and compares what it leaves behind with fixed expectations. The fixture takes its settings from
// the environment, WithSimulator turns a scenario into process options that a test may adjust, Run
// starts the process, and TraceLines or Trace reads back the file the simulated driver wrote. That
// file is the shared state: its path is chosen in SetUp, handed over through the environment, and
// removed in TearDown, so a test has to read it before it ends. The last tests leave the
// simulator's folder out to reach the driver built into the tool.
const char *const kFullRun = full_run::kOutput;
const char *const kOpenFailed = full_run::kOpenFailedOutput;
const std::vector<std::string> &kFullRunCalls = full_run::kTracedCalls;

using sim_trace::TracedCall;

// A variable that is set but empty counts as set and hides the fallback; only an unset one yields
// it.
std::string Setting(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value == nullptr ? std::string(fallback) : std::string(value);
}

// Holds the settings and the trace path of one test. GoogleTest makes a new fixture object for
// each test, so nothing set here carries over to the next.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tool_ = Setting("FIFO_TEST_TOOL", FIFO_TEST_DEFAULT_TOOL);
        simDir_ = Setting("FIFO_TEST_SIM_DIR", FIFO_TEST_DEFAULT_SIM_DIR);
        launcher_ = Setting("FIFO_TEST_LAUNCHER", "");
        windowsText_ = Setting("FIFO_TEST_LINE_END", "") == "windows";
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        // A parameterised test's name contains a slash, as in WritesExactBytes.../NoDevice, which
        // would name a subfolder in the trace path. With an underscore it stays a plain file name.
        std::replace(name.begin(), name.end(), '/', '_');
        // The process id and the test name together keep test programs running at the same time
        // from sharing a trace file.
        tracePath_ =
            ::testing::TempDir() + "fifo-trace-" + std::to_string(getpid()) + "-" + name + ".txt";
        // A file left by an earlier process with the same id would otherwise be taken for this
        // run's trace.
        std::remove(tracePath_.c_str());
    }

    void TearDown() override
    {
        std::remove(tracePath_.c_str());
        // Some tests put captured output or a strace log beside the trace under this suffix. Where
        // a test made no such file, the removal fails without effect.
        std::remove((tracePath_ + ".out").c_str());
    }

    // The bytes a text leaves the process as: the Windows text stream puts a
    // carriage return before every line feed.
    std::string Out(const std::string &text) const
    {
        if (!windowsText_) {
            return text;
        }
        std::string converted;
        for (const char c : text) {
            // A carriage return already in the text stays, so "RST_OK\r\n" becomes "RST_OK\r\r\n"
            // here. Expected texts are therefore written as the tool's own strings and converted
            // just once.
            converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        return converted;
    }

    // Runs the tool, under its launcher (Wine) when it has one.
    Result Run(child_process::Options options) const
    {
        if (!launcher_.empty()) {
            // The tool's path has to become the launcher's first argument before program is
            // overwritten, or it would be lost. With the argument --help the launcher gets the
            // tool's path, then --help. The options are a copy, so the caller's stay as they were
            // and can be run again.
            options.arguments.insert(options.arguments.begin(), options.program);
            options.program = launcher_;
        }
        return child_process::Run(options);
    }

    child_process::Options WithSimulator(const std::string &scenario)
    {
        child_process::Options options;
        options.program = tool_;
        // The trace entry has to stay last, because the test with an unwritable trace replaces the
        // final element to redirect it.
        options.environment = {"LD_LIBRARY_PATH=" + simDir_, "FIFO_SIM_SCENARIO=" + scenario,
                               "FIFO_SIM_TRACE=" + tracePath_};
        return options;
    }

    std::vector<TracedCall> Trace() const { return sim_trace::Read(tracePath_); }

    std::vector<std::string> TraceLines() const { return sim_trace::Lines(tracePath_); }

    std::string tool_;
    std::string simDir_;
    // Empty when the tool is started directly.
    std::string launcher_;
    bool windowsText_ = false;
    // Also the stem for a test's other temporary names, made by adding .out or .dir.
    std::string tracePath_;
};

// One run of the tool and all that is expected of it. expectedOut is the text before line-end
// conversion, and expectedCalls is the whole trace in order, so an extra, absent or swapped call
// fails the row.
struct RunCase {
    const char *name;
    const char *scenario;
    std::vector<std::string> arguments;
    const char *expectedOut;
    int expectedExit;
    std::vector<std::string> expectedCalls;
};
FIFO_PRINT_ROW_AS_NAME(RunCase)

class ProcessRunTest : public ProcessTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ProcessRunTest, WritesExactBytesExitsAndCallsTheDriverAsExpected)
{
    const RunCase &c = GetParam();
    child_process::Options options = WithSimulator(c.scenario);
    options.arguments = c.arguments;
    const Result result = Run(options);
    EXPECT_EQ(result.out, Out(c.expectedOut));
    // Output is compared before this line, so a process killed by a signal still shows what it had
    // written. The assertion then stops the test, since such a process has no exit status of its
    // own to compare.
    ASSERT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.exitStatus, c.expectedExit);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(TraceLines(), ElementsAreArray(c.expectedCalls));
}

// The trace when the settings are refused with status 4: a refusal stops nothing, and each later
// step is still tried. The scenario refuses the first and second FT_SetBitMode by number, so the
// third, which comes after the purge, returns 0, as do the purge and the close.
const std::vector<std::string> kEveryStepRefusedCalls = {
    "FT_OpenEx serial=\"" DEVICE_SERIAL "\" flags=0x1 -> 0 handle=0x1000",
    "FT_SetBitMode h=0x1000 mask=0xff mode=0x00 -> 4",
    "FT_SetBitMode h=0x1000 mask=0xff mode=0x40 -> 4",
    "FT_SetLatencyTimer h=0x1000 latency=2 -> 4",
    "FT_SetUSBParameters h=0x1000 in=65536 out=65536 -> 4",
    "FT_SetResetPipeRetryCount h=0x1000 count=50 -> 4",
    "FT_SetFlowControl h=0x1000 flow=0x0100 xon=0x00 xoff=0x00 -> 4",
    "FT_SetTimeouts h=0x1000 read=0 write=0 -> 4",
    "FT_Purge h=0x1000 mask=0x1 -> 0",
    "FT_SetBitMode h=0x1000 mask=0x00 mode=0x00 -> 0",
    "FT_Close h=0x1000 -> 0",
};

// The serial with an A added shows that the match must be exact, since a prefix match would open
// that device. In the last row the first eight calls equal the full run and just the purge, the
// third FT_SetBitMode and the close return 4; output and exit status stay those of a success, so
// these three refusals are not reported.
INSTANTIATE_TEST_SUITE_P(
    Runs, ProcessRunTest,
    ::testing::Values(
        RunCase{"NoDevice",
                "",
                {},
                kOpenFailed,
                1,
                {"FT_OpenEx serial=\"" DEVICE_SERIAL "\" flags=0x1 -> 2"}},
        RunCase{"OnlyAnotherSerial",
                "device=FTWMPJZE;device=" DEVICE_SERIAL "A",
                {},
                kOpenFailed,
                1,
                {"FT_OpenEx serial=\"" DEVICE_SERIAL "\" flags=0x1 -> 2"}},
        RunCase{"FullySuccessful", "device=" DEVICE_SERIAL, {}, kFullRun, 0, kFullRunCalls},
        RunCase{"ArgumentsAreIgnored",
                "device=" DEVICE_SERIAL,
                {"--help", "-v", "FTWMPJZE", ""},
                kFullRun,
                0,
                kFullRunCalls},
        RunCase{"EverySettingRefused",
                "device=" DEVICE_SERIAL ";fail=FT_SetBitMode@1;fail=FT_SetBitMode@2;"
                "fail=FT_SetLatencyTimer;fail=FT_SetUSBParameters;"
                "fail=FT_SetResetPipeRetryCount;fail=FT_SetFlowControl;fail=FT_SetTimeouts",
                {},
                "FT_Open OK \r\nRST FT_SetBitMode FAILED! \r\nFT_SetBitMode FAILED! \r\n"
                "FT_SetLatencyTime FAILED! \r\nFT_SetUSBParameters FAILED! \r\n"
                "FT_SetResetPipeRetryCount FAILED! \r\nFT_SetFlowControl FAILED! \r\n"
                "FT_SetTimeouts FAILED! \r\n",
                0,
                kEveryStepRefusedCalls},
        RunCase{"PurgeAndReleaseRefusedStaySilent",
                "device=" DEVICE_SERIAL ";fail=FT_Purge;fail=FT_SetBitMode@3;fail=FT_Close",
                {},
                kFullRun,
                0,
                {kFullRunCalls[0], kFullRunCalls[1], kFullRunCalls[2], kFullRunCalls[3],
                 kFullRunCalls[4], kFullRunCalls[5], kFullRunCalls[6], kFullRunCalls[7],
                 "FT_Purge h=0x1000 mask=0x1 -> 4",
                 "FT_SetBitMode h=0x1000 mask=0x00 mode=0x00 -> 4", "FT_Close h=0x1000 -> 4"}}),
    CaseName());

TEST_F(ProcessTest, PauseOfOneSecondLiesBetweenTheTwoBitModeCalls)
{
    const Result result = Run(WithSimulator("device=" DEVICE_SERIAL));
    ASSERT_EQ(result.exitStatus, 0);
    const std::vector<TracedCall> calls = Trace();
    // Checked before indexing, so a short trace ends the test instead of reading past the vector.
    ASSERT_EQ(calls.size(), kFullRunCalls.size());
    // Index 1 is the first FT_SetBitMode and index 2 the second. The subtraction is unsigned: were
    // the times reversed, it would wrap to a huge number and fail the upper bound below.
    const unsigned long long pause = calls[2].microseconds - calls[1].microseconds;
    EXPECT_GE(pause, 1000000u);
    EXPECT_LT(pause, 1500000u) << "one second, not several";
    // The open and the first mode call lie less than half a second apart, so the pause has not
    // moved to an earlier place.
    EXPECT_LT(calls[1].microseconds - calls[0].microseconds, 500000u);
}

struct BrokenOutputCase {
    const char *name;
    Stdout mode;
};
FIFO_PRINT_ROW_AS_NAME(BrokenOutputCase)

class ProcessOutputGoneTest : public ProcessTest,
                              public ::testing::WithParamInterface<BrokenOutputCase> {};

TEST_P(ProcessOutputGoneTest, RunStillConfiguresReleasesAndExitsAsUsual)
{
    child_process::Options options = WithSimulator("device=" DEVICE_SERIAL);
    options.stdoutMode = GetParam().mode;
    options.outputFile = tracePath_ + ".out";
    const Result result = Run(options);
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exitStatus, 0);
    // Read before the second run, which is given the same trace path.
    EXPECT_THAT(TraceLines(), ElementsAreArray(kFullRunCalls));
    // The other two modes leave no file whose bytes could be compared.
    if (GetParam().mode == Stdout::File) {
        EXPECT_EQ(child_process::ReadFile(options.outputFile), Out(kFullRun));
    }

    options = WithSimulator("");
    // The assignment above replaced the options as a whole, so the output mode has to be set
    // again.
    options.stdoutMode = GetParam().mode;
    const Result failed = Run(options);
    ASSERT_TRUE(failed.exited);
    EXPECT_EQ(failed.exitStatus, 1);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ProcessOutputGoneTest,
                         ::testing::Values(BrokenOutputCase{"Closed", Stdout::Closed},
                                           BrokenOutputCase{"BrokenPipe", Stdout::BrokenPipe},
                                           BrokenOutputCase{"File", Stdout::File}),
                         CaseName());

TEST_F(ProcessTest, InterruptDuringThePauseEndsTheProcessAtOnce)
{
    child_process::Options options = WithSimulator("device=" DEVICE_SERIAL);
    // Tested against the output received so far. The line has to leave the tool before the pause
    // begins; if it sat in a buffer until exit, the interrupt would come too late and more calls
    // would be traced.
    options.interruptWhen = [](const std::string &out) {
        return out.find("RST_OK\r\n") != std::string::npos;
    };
    const Result result = Run(options);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(result.out, "FT_Open OK \r\nRST_OK\r\n");
    // The first two calls are the open and the first FT_SetBitMode.
    EXPECT_THAT(TraceLines(), ElementsAreArray(std::vector<std::string>(kFullRunCalls.begin(),
                                                                        kFullRunCalls.begin() + 2)))
        << "nothing runs after the interrupt, not even the release";
}

TEST_F(ProcessTest, MalformedScenarioIsReportedOnceAndTheOpenFails)
{
    const Result result = Run(WithSimulator("device=" DEVICE_SERIAL ";fail=FT_Bogus@2"));
    // The device entry is well formed, yet the open fails: one bad entry voids the whole scenario.
    EXPECT_EQ(result.out, Out(kOpenFailed));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_THAT(result.err, HasSubstr("'fail=FT_Bogus@2'"));
    // Equal first and last positions mean the name does not occur a second time.
    EXPECT_EQ(result.err.find("fifo-sim"), result.err.rfind("fifo-sim")) << "reported once";
}

TEST_F(ProcessTest, TraceThatCannotBeWrittenIsReportedOnceAndTheRunGoesOn)
{
    child_process::Options options = WithSimulator("device=" DEVICE_SERIAL);
    // Linux lets /dev/full be opened but fails each write to it as if the disk were full, so the
    // error arises in writing the trace.
    options.environment.back() = "FIFO_SIM_TRACE=/dev/full";
    const Result result = Run(options);
    EXPECT_EQ(result.out, Out(kFullRun));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.err, HasSubstr("fifo-sim: cannot write the trace"));
    EXPECT_EQ(result.err.find("fifo-sim"), result.err.rfind("fifo-sim")) << "reported once";
}

// The tool alone in a folder, without the library folder beside it: a tool
// bound to a driver library does not start, and one that carries the libftdi
// adapter runs over it.
TEST_F(ProcessTest, AloneInAFolderTheProgramStartsOnlyWithTheDriverInsideIt)
{
    namespace fs = std::filesystem;
    std::string lonely = Setting("FIFO_TEST_TOOL_WITHOUT_DRIVER", "");
    // A tool supplied through the variable is taken to have no driver inside, whatever the
    // built-in setting says. Only a copy made here can carry one.
    const bool carriesItsDriver =
        lonely.empty() &&
        Setting("FIFO_TEST_BUILT_IN_DRIVER", FIFO_TEST_BUILT_IN_DRIVER) == std::string("libftdi");
    // Stays empty unless this test creates the folder, which keeps the clean-up below from
    // touching a tool supplied from outside.
    fs::path madeHere;
    if (lonely.empty()) {
        madeHere = fs::path(::testing::TempDir()) / ("no-driver-" + std::to_string(getpid()));
        fs::create_directories(madeHere);
        lonely = (madeHere / "fifo-setup").string();
        fs::copy_file(tool_, lonely, fs::copy_options::overwrite_existing);
    }
    child_process::Options options;
    options.program = lonely;
    // LD_LIBRARY_PATH is left out on purpose, while the scenario and trace are still given: a
    // simulator loaded by some other way would find a device and leave a trace.
    options.environment = {"FIFO_SIM_SCENARIO=device=" DEVICE_SERIAL,
                           "FIFO_SIM_TRACE=" + tracePath_};
    const Result result = Run(options);
    if (!madeHere.empty()) {
        fs::remove_all(madeHere);
    }
    if (carriesItsDriver) {
        EXPECT_EQ(result.out, Out(kOpenFailed)) << "the adapter inside, with no device";
        EXPECT_EQ(result.exitStatus, 1);
    } else {
        // The loader gives up before main runs, hence a failing status and no output at all.
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(child_process::ReadFile(tracePath_), "") << "the simulated driver was not loaded";
}

// The tool with the driver that was built beside it, on a machine with no
// FTDI device attached.
TEST_F(ProcessTest, BuiltInDriverWithoutADeviceFailsTheOpen)
{
    if (Setting("FIFO_TEST_BUILT_IN_DRIVER", FIFO_TEST_BUILT_IN_DRIVER) != std::string("libftdi")) {
        GTEST_SKIP() << "the tool was built with another driver";
    }
    child_process::Options options;
    options.program = tool_;
    Result result = Run(options);
    EXPECT_EQ(result.out, Out(kOpenFailed));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "");

    // The same failure as above, now with its reason on standard error, where the first run had to
    // stay silent.
    options.environment = {"FIFO_DRIVER_DIAGNOSTICS=1"};
    result = Run(options);
    EXPECT_EQ(result.out, kOpenFailed) << "diagnostics never touch standard output";
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_THAT(result.err, HasSubstr("no FTDI device with serial \"" DEVICE_SERIAL "\""));
}

// The tool carries the libftdi adapter inside it; a provider in a folder of
// LD_LIBRARY_PATH stands in for it as the loader would bind one, the first
// folder holding a loadable one winning. The scenario attaches the device,
// so the simulated driver answers with the full run and the built-in one
// with the failed open.
struct LibraryPathCase {
    const char *name;
    // Pieces joined as they stand, with any separator written as part of a piece or as one of its
    // own: "not-a-library", ":" and "sim" give the made folder, a colon and the simulator's
    // folder.
    std::vector<std::string> folders; // "sim" is the simulated driver's
    bool simulated;
};
FIFO_PRINT_ROW_AS_NAME(LibraryPathCase)

class LibraryPathTest : public ProcessTest,
                        public ::testing::WithParamInterface<LibraryPathCase> {};

TEST_P(LibraryPathTest, TheFirstFolderWithAProviderSwapsItInElseTheBuiltInDriverAnswers)
{
    if (Setting("FIFO_TEST_BUILT_IN_DRIVER", FIFO_TEST_BUILT_IN_DRIVER) != std::string("libftdi")) {
        GTEST_SKIP() << "the tool was built with another driver";
    }
    // A file of the provider's name that is no library, which the loader
    // passes over.
    const std::string notALibrary = tracePath_ + ".dir";
    std::filesystem::create_directories(notALibrary);
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the tool starts.
        std::ofstream(notALibrary + "/libfifo-setup-driver.so") << "not a library\n";
    }
    std::string path;
    for (const std::string &folder : GetParam().folders) {
        path += folder == "sim" ? simDir_ : folder == "not-a-library" ? notALibrary : folder;
    }
    child_process::Options options;
    options.program = tool_;
    options.environment = {"FIFO_SIM_SCENARIO=device=" DEVICE_SERIAL};
    // No pieces at all leaves the variable unset, which is a different case from the row that sets
    // it to nothing.
    if (!GetParam().folders.empty()) {
        options.environment.push_back("LD_LIBRARY_PATH=" + path);
    }
    const Result result = Run(options);
    // TearDown does not know this folder, so it goes as soon as the run is over and before any
    // check.
    std::filesystem::remove_all(notALibrary);
    EXPECT_EQ(result.out, Out(GetParam().simulated ? kFullRun : kOpenFailed)) << path;
    EXPECT_EQ(result.exitStatus, GetParam().simulated ? 0 : 1);
    EXPECT_EQ(result.err, "");
}

// The row with ":;" puts empty entries ahead of the simulator's folder and uses both separators
// the loader accepts.
INSTANTIATE_TEST_SUITE_P(
    Folders, LibraryPathTest,
    ::testing::Values(LibraryPathCase{"Unset", {}, false}, LibraryPathCase{"Empty", {""}, false},
                      LibraryPathCase{"TheSimulatedDriversFolder", {"sim"}, true},
                      LibraryPathCase{"AfterAMissingFolder", {"/nonexistent:", "sim"}, true},
                      LibraryPathCase{"AfterAnEmptyFolderAndASemicolon", {":;", "sim"}, true},
                      LibraryPathCase{
                          "AfterAFileThatIsNoLibrary", {"not-a-library", ":", "sim"}, true},
                      LibraryPathCase{"FoldersWithoutAProvider", {"/nonexistent:/usr/lib"}, false}),
    CaseName());

// Standard output closed: the reports go nowhere, not into the first file or
// socket that libusb or udev opens under the free number. Seen from outside
// with strace, which names the file behind every written descriptor.
TEST_F(ProcessTest, BuiltInDriverWithStdoutClosedWritesItsReportsNowhereElse)
{
    if (Setting("FIFO_TEST_BUILT_IN_DRIVER", FIFO_TEST_BUILT_IN_DRIVER) != std::string("libftdi")) {
        GTEST_SKIP() << "the tool was built with another driver";
    }
    const std::string writes = tracePath_ + ".out";
    child_process::Options options;
    options.program = "/usr/bin/strace";
    // -f follows child processes and -y prints the path behind each descriptor. The shell takes
    // the tool's path as $0, which spares quoting it inside the script, closes descriptor 1 and
    // replaces itself with the tool, so the tool starts with that number free.
    options.arguments = {"-f", "-y",   "-qq",     "-e", "trace=write",
                         "-o", writes, "/bin/sh", "-c", "exec \"$0\" >&-",
                         tool_};
    const Result result = Run(options);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    std::istringstream lines(child_process::ReadFile(writes));
    std::string line;
    int reports = 0;
    while (std::getline(lines, line)) {
        if (line.find("FT_Open") != std::string::npos) {
            ++reports;
            // strace prints control characters as escapes, so the doubled backslashes match a
            // literal \r\n in its log. The path shows that descriptor 1 was filled with /dev/null
            // before the report was written.
            EXPECT_THAT(line, HasSubstr("write(1</dev/null>, \"FT_Open failed \\r\\n\""));
        }
        if (line.find("write(1<") != std::string::npos) {
            EXPECT_THAT(line, HasSubstr("write(1</dev/null>")) << "descriptor 1 was reused";
        }
    }
    // Without this count, a log holding no report would pass the loop unchecked.
    EXPECT_EQ(reports, 1);
}

} // namespace
