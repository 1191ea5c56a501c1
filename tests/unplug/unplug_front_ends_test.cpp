// The device unplugged under each way a program reads or writes it, at many
// points of a stream and of a write, over both transports: every front end
// learns of it within one wait, and a reader keeps every byte the chip
// delivered before it, once and in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "stream_helpers.h"

namespace {

using stream_helpers::Clock;
using stream_helpers::CounterRun;
using stream_helpers::MillisecondsSince;

enum class FrontEnd {
    StatusThenRead,  // FT_GetStatus until a block is queued, then FT_Read
    ReadWithTimeout, // the device module's read of whole blocks
    Capture,         // fifo-capture into a file
    PythonReadinto,  // a readinto loop of the Python package
    StatusThenWrite, // FT_GetStatus until the chip took all, then FT_Write
    WriteWhenIdle,   // the device module's write of whole blocks
    PythonWrite,     // a write loop of the Python package
};

struct UnplugCase {
    std::string name;
    FrontEnd frontEnd;
    std::string fault;
    std::string transport;
};
FIFO_PRINT_ROW_AS_NAME(UnplugCase)

bool Reads(FrontEnd frontEnd)
{
    return frontEnd == FrontEnd::StatusThenRead || frontEnd == FrontEnd::ReadWithTimeout ||
           frontEnd == FrontEnd::Capture || frontEnd == FrontEnd::PythonReadinto;
}

// The longest a front end may take to hear of the unplug after its last
// block moved: one wait of ReadWithTimeout or of a Python read, with room
// for a loaded machine.
const long long kOneWaitMs = 1000;
const long long kSlackMs = 1500;

const char kPythonReadinto[] = R"(
import sys, time, fifo_setup
block = bytearray(65536)
view = memoryview(block)
with open(sys.argv[1], "wb") as kept, fifo_setup.Device() as device:
    last = time.monotonic()
    try:
        device.configure()
        device.purge_receive()
        while True:
            count = device.readinto(block, timeout=1)
            if count:
                kept.write(view[:count])
                last = time.monotonic()
    except fifo_setup.DriverError as error:
        print("heard_ms=%d status=%d" % ((time.monotonic() - last) * 1000, error.status))
)";

const char kPythonWrite[] = R"(
import time, fifo_setup
block = bytes(65536)
with fifo_setup.Device() as device:
    last = time.monotonic()
    try:
        device.configure()
        while True:
            if device.write(block, timeout=1):
                last = time.monotonic()
    except fifo_setup.DriverError as error:
        print("heard_ms=%d status=%d" % ((time.monotonic() - last) * 1000, error.status))
)";

std::vector<UnplugCase> Cases()
{
    struct Named {
        const char *name;
        FrontEnd frontEnd;
    };
    std::vector<Named> frontEnds = {
        {"StatusThenRead", FrontEnd::StatusThenRead},
        {"ReadWithTimeout", FrontEnd::ReadWithTimeout},
        {"Capture", FrontEnd::Capture},
        {"StatusThenWrite", FrontEnd::StatusThenWrite},
        {"WriteWhenIdle", FrontEnd::WriteWhenIdle},
    };
#ifdef FIFO_TEST_PYTHON
    frontEnds.push_back({"PythonReadinto", FrontEnd::PythonReadinto});
    frontEnds.push_back({"PythonWrite", FrontEnd::PythonWrite});
#endif
    // IN URBs counted from the open: during the set-up, early in the
    // stream and well into it; OUT URBs: the first block and later ones.
    const char *const inPoints[] = {"40", "150", "400"};
    const char *const outPoints[] = {"1", "8", "40"};
    std::vector<UnplugCase> cases;
    for (const char *transport : {"socket", "inprocess"}) {
        for (const Named &frontEnd : frontEnds) {
            const bool reads = Reads(frontEnd.frontEnd);
            for (const char *point : reads ? inPoints : outPoints) {
                const std::string fault = std::string(reads ? "in" : "out") + ":unplug@" + point;
                cases.push_back({std::string(frontEnd.name) + "_" + (reads ? "In" : "Out") + point +
                                     "_" + transport,
                                 frontEnd.frontEnd, fault, transport});
            }
        }
    }
    return cases;
}

class UnplugFrontEndTest : public ::testing::TestWithParam<UnplugCase> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/fifo-unplug-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::remove(Kept().c_str());
        std::remove(Report().c_str());
        std::remove(dir_.c_str());
    }
    std::string Kept() const { return dir_ + "/kept"; }
    std::string Report() const { return dir_ + "/report.json"; }

    // What the front end runs as, after fifo-emulate's "--".
    std::vector<std::string> Program(FrontEnd frontEnd) const
    {
        switch (frontEnd) {
        case FrontEnd::StatusThenRead:
            return {FIFO_TEST_PROBE, "status-read", Kept()};
        case FrontEnd::ReadWithTimeout:
            return {FIFO_TEST_PROBE, "read-with-timeout", Kept()};
        case FrontEnd::Capture:
            return {FIFO_TEST_CAPTURE, "--quiet", Kept()};
        case FrontEnd::StatusThenWrite:
            return {FIFO_TEST_PROBE, "status-write"};
        case FrontEnd::WriteWhenIdle:
            return {FIFO_TEST_PROBE, "write-when-idle"};
#ifdef FIFO_TEST_PYTHON
        case FrontEnd::PythonReadinto:
            return {FIFO_TEST_PYTHON, "-c", kPythonReadinto, Kept()};
        case FrontEnd::PythonWrite:
            return {FIFO_TEST_PYTHON, "-c", kPythonWrite};
#else
        default:
            break;
#endif
        }
        return {};
    }

    uint64_t Delivered() const
    {
        const std::string json = child_process::ReadFile(Report());
        const std::string key = "\"delivered_to_host\": ";
        const size_t at = json.find(key);
        return at == std::string::npos ? UINT64_MAX
                                       : std::strtoull(json.c_str() + at + key.size(), nullptr, 10);
    }

    std::string dir_;
};

TEST_P(UnplugFrontEndTest, IsHeardWithinOneWaitAndKeepsEveryByteReceivedBeforeIt)
{
    const UnplugCase &c = GetParam();
    child_process::Options options;
    options.program = FIFO_TEST_EMULATE;
    // A burst far longer than the test: only the unplug ends the stream.
    options.arguments = {"--transport", c.transport, "--rate",   "20000000", "--burst", "1G",
                         "--fault",     c.fault,     "--report", Report(),   "--"};
    for (const std::string &argument : Program(c.frontEnd)) {
        options.arguments.push_back(argument);
    }
#ifdef FIFO_TEST_PYTHON
    options.environment = {"PYTHONPATH=" FIFO_TEST_PYTHON_PACKAGE_DIR, "PYTHONDONTWRITEBYTECODE=1"};
#endif
    options.killAfterSeconds = 40;
    const Clock::time_point start = Clock::now();
    const child_process::Result result = child_process::Run(options);
    ASSERT_TRUE(result.exited) << "killed: the unplug was never heard\n" << result.err;
    // The set-up's one-second pause, the stream and one wait.
    EXPECT_LT(MillisecondsSince(start), 20000);
    if (c.frontEnd == FrontEnd::Capture) {
        EXPECT_EQ(result.exitStatus, 3) << result.err;
    } else {
        ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
        const size_t at = result.out.find("heard_ms=");
        ASSERT_NE(at, std::string::npos) << result.out << result.err;
        long long heardMs = -1;
        unsigned status = 0;
        ASSERT_EQ(
            std::sscanf(result.out.c_str() + at, "heard_ms=%lld status=%u", &heardMs, &status), 2);
        EXPECT_NE(status, 0u);
        EXPECT_LE(heardMs, kOneWaitMs + kSlackMs);
    }
    if (Reads(c.frontEnd)) {
        const std::string text = child_process::ReadFile(Kept());
        const std::vector<uint8_t> kept(text.begin(), text.end());
        EXPECT_EQ(kept.size(), Delivered()) << "every byte the chip delivered is kept";
        EXPECT_EQ(CounterRun(kept), kept.size()) << "once and in order";
    }
}

INSTANTIATE_TEST_SUITE_P(Points, UnplugFrontEndTest, ::testing::ValuesIn(Cases()), CaseName());

} // namespace
