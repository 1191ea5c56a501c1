// fifo-capture's run in-process over the simulated driver on virtual time:
// a board that leaves the bus and comes back, once or again, with the
// stream going on in the same file, the counter check starting anew, and
// the time away as the clock measured it; the EEPROM's word on a board
// that cannot stream, given within the first second; and whether the driver
// lends, decided by the first borrow after each open, so that a later
// FT_NOT_SUPPORTED is a failed read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "capture_run.h"
#include "case_name.h"
#include "device_fixture.h"
#include "device_serial.h"
#include "platform.h"

using ::testing::HasSubstr;

namespace {

// The capture's pauses while the board is away, on the virtual clock.
std::vector<uint32_t> gPauses;

std::string ReadFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string Counter(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t index = 0; index < count; ++index) {
        bytes[index] = static_cast<char>(index & 0xFF);
    }
    return bytes;
}

// The simulator's time is the services' virtual clock, which every tenth
// reading of it moves on by a millisecond, so a borrow's wait ends.
uint64_t gSimulatorReadings = 0;
uint64_t TickingClock()
{
    if (++gSimulatorReadings % 10 == 0) {
        fake_services::AdvanceTime(1);
    }
    return uint64_t{fake_services::Now()} * 1000u + gSimulatorReadings % 10 * 100u;
}

class CaptureReconnectTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        gPauses.clear();
        gSimulatorReadings = 0;
        fifo_sim::SetTimeSource(TickingClock);
        fifo_sim::SetTraceKept(false);
        // A case's name holds a '/' after its test's.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        base_ = ::testing::TempDir() + "capture-reconnect-" + std::to_string(getpid()) + "-" + name;
        options_.serial = DEVICE_SERIAL;
        options_.file = nullptr;
        files_ = {base_ + ".bin", base_ + ".events"};
        options_.quiet = true;
    }

    void TearDown() override
    {
        for (const std::string &file : files_) {
            std::remove(file.c_str());
        }
    }

    int Run(const std::string &scenario)
    {
        std::string error;
        EXPECT_TRUE(fifo_sim::ApplyScenario(scenario, &error)) << error;
        ::testing::internal::CaptureStderr();
        const int status = RunCapture(options_);
        err_ = ::testing::internal::GetCapturedStderr();
        return status;
    }

    // The capture's word on a failed read goes out as the set-up's reports do.
    static long ReadFailures()
    {
        const std::vector<std::string> reports = fake_services::Reports();
        return std::count(reports.begin(), reports.end(), "READ FAILED\r\n");
    }

    std::string base_;
    std::vector<std::string> files_;
    CaptureOptions options_;
    std::string err_;
};

TEST_F(CaptureReconnectTest, EachReplugIsWaitedForAndTheStreamGoesOn)
{
    options_.reconnect = true;
    options_.check = CounterCheck::Counter8;
    options_.byteLimit = 3 * 300000;
    options_.file = files_[0].c_str();
    options_.eventsFile = files_[1].c_str();
    // 300000 bytes after each receive purge, a chip that leaves 500 ms after
    // its first open and its second, and is back 1500 ms after each.
    const int status = Run("device=" DEVICE_SERIAL
                           ";rx-from-purge;rx=0:300000;unplug=1500;unplug=1500;replug=1500");
    EXPECT_EQ(status, kCaptureDone) << err_;
    EXPECT_TRUE(ReadFile(files_[0]) == Counter(300000) + Counter(300000) + Counter(300000))
        << "every byte before each unplug, then the stream again";
    EXPECT_THAT(err_, HasSubstr("counter8: no break; 2 reconnects, 3."));
    const std::string events = ReadFile(files_[1]);
    EXPECT_THAT(events, ::testing::MatchesRegex("\\{\"reconnect\": 1, .*\"bytes\": 300000, "
                                                "\"away_s\": 1\\.[5-7][0-9]{2}\\}\n"
                                                "\\{\"reconnect\": 2, .*\"bytes\": 600000, "
                                                "\"away_s\": 1\\.[5-7][0-9]{2}\\}\n"));
    ASSERT_FALSE(gPauses.empty());
    for (const uint32_t pause : gPauses) {
        EXPECT_EQ(pause, 250u) << "the list is looked at every 250 ms while away";
    }
}

// A board pulled as it is opened fails every call of the set-up and its
// second's pause, then the read wait's: the capture hears of it there, not
// from a second's poll of the driver's status after it, which would leave
// it a second less away than it was, or find it back before it looked.
TEST_F(CaptureReconnectTest, ABoardGoneBeforeTheStreamIsAwayAsLongAsItWas)
{
    options_.reconnect = true;
    options_.check = CounterCheck::Counter8;
    options_.byteLimit = 300000;
    options_.file = files_[0].c_str();
    options_.eventsFile = files_[1].c_str();
    const int status =
        Run("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:300000;unplug=0;replug=2500");
    EXPECT_EQ(status, kCaptureDone) << err_;
    EXPECT_TRUE(ReadFile(files_[0]) == Counter(300000)) << "the stream after the replug, whole";
    EXPECT_THAT(ReadFile(files_[1]), ::testing::MatchesRegex("\\{\"reconnect\": 1, .*\"bytes\": 0, "
                                                             "\"away_s\": 1\\.[5-7][0-9]{2}\\}\n"))
        << err_;
    EXPECT_EQ(ReadFailures(), 0) << "no read was made of the board that was gone";
}

TEST_F(CaptureReconnectTest, TheWaitEndsAtItsLimit)
{
    options_.reconnect = true;
    options_.reconnectWaitMs = 2000;
    options_.byteLimit = 1000000;
    const int status = Run("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:1000;unplug=1500");
    EXPECT_EQ(status, kCaptureDriverFailed) << err_;
    EXPECT_THAT(err_, HasSubstr("1000 bytes in 2."));
    EXPECT_THAT(err_, HasSubstr("0 reconnects, 0.00 s away, the board did not come back within "
                                "2.0 s"));
}

TEST_F(CaptureReconnectTest, TheTimeLimitEndsAWaitForTheBoard)
{
    options_.reconnect = true;
    options_.secondsLimitMs = 1000;
    const int status = Run("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:1000;unplug=1200");
    EXPECT_EQ(status, kCaptureDone) << err_;
    EXPECT_THAT(err_, HasSubstr("; 0 reconnects, 0.00 s away, time limit reached"));
}

TEST_F(CaptureReconnectTest, EepromIsToldWithinTheFirstSecondWithNoData)
{
    options_.byteLimit = 64 << 20;
    options_.secondsLimitMs = 3000;
    fifo_sim::SetTraceKept(true);
    const int status = Run("device=" DEVICE_SERIAL ";eeprom=uart");
    EXPECT_EQ(status, kCaptureNoData) << err_;
    const size_t told = err_.find("fifo-capture: no data yet; the EEPROM makes channel A a UART");
    ASSERT_NE(told, std::string::npos) << err_;
    EXPECT_EQ(told, err_.rfind("fifo-capture: no data yet")) << "once";
    EXPECT_THAT(err_, HasSubstr("0 bytes in 3."));
    EXPECT_THAT(err_, HasSubstr("; nothing received, time limit reached"));
    // The EEPROM is read within the stream's first second, from its purge.
    uint64_t purgedAt = 0;
    uint64_t readAt = 0;
    for (const fifo_sim::TraceRecord &record : fifo_sim::Trace()) {
        if (record.op == fifo_sim::Op::Purge && purgedAt == 0) {
            purgedAt = record.microseconds;
        } else if (record.op == fifo_sim::Op::ReadEE && readAt == 0) {
            readAt = record.microseconds;
        }
    }
    ASSERT_NE(purgedAt, 0u);
    ASSERT_GT(readAt, purgedAt);
    EXPECT_LT(readAt - purgedAt, 1000000u);
}

struct LendingCase {
    const char *name;
    const char *fault; // a fail= item
    bool reconnect;
    int status;
    bool readFailed;
};
FIFO_PRINT_ROW_AS_NAME(LendingCase)

class CaptureLendingTest : public CaptureReconnectTest,
                           public ::testing::WithParamInterface<LendingCase> {};

// Two blocks lent, then the fault: every byte sent is in the file, read
// whichever way the driver gives it.
TEST_P(CaptureLendingTest, OnlyTheFirstBorrowSaysTheDriverCannotLend)
{
    const LendingCase &c = GetParam();
    options_.reconnect = c.reconnect;
    options_.check = CounterCheck::Counter8;
    options_.byteLimit = 300000;
    options_.file = files_[0].c_str();
    fifo_sim::SetTraceKept(true);
    const int status =
        Run(std::string("device=" DEVICE_SERIAL ";rx-from-purge;rx=0:300000;") + c.fault);
    EXPECT_EQ(status, c.status) << err_;
    EXPECT_EQ(ReadFailures(), c.readFailed ? 1 : 0) << err_;
    EXPECT_TRUE(ReadFile(files_[0]) == Counter(300000)) << "what came before the fault is kept";
    if (!c.readFailed) {
        EXPECT_EQ(CallsOf(fifo_sim::Op::BorrowRead).size(), 1u) << "decided once";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lending, CaptureLendingTest,
    ::testing::Values(LendingCase{"FirstBorrowCannotLend", "fail=FIFO_BorrowRead:FT_NOT_SUPPORTED",
                                  false, kCaptureDone, false},
                      LendingCase{"OnlyTheFirstCannotLend",
                                  "fail=FIFO_BorrowRead@1:FT_NOT_SUPPORTED", false, kCaptureDone,
                                  false},
                      LendingCase{"ThirdBorrowFails", "fail=FIFO_BorrowRead@3:FT_NOT_SUPPORTED",
                                  false, kCaptureDriverFailed, true},
                      LendingCase{"ThirdBorrowFailsAsARead", "fail=FT_Read@3:FT_NOT_SUPPORTED",
                                  false, kCaptureDriverFailed, true},
                      LendingCase{"ThirdBorrowFailsWhileTheBoardStays",
                                  "fail=FIFO_BorrowRead@3:FT_NOT_SUPPORTED", true,
                                  kCaptureDriverFailed, true}),
    CaseName());

// A board that leaves and comes back is opened anew, and its first borrow
// decides again whether the driver lends; its second no longer does.
class CaptureLendingAfterReplugTest : public CaptureReconnectTest {
protected:
    static constexpr const char *kScenario =
        "device=" DEVICE_SERIAL ";rx-from-purge;rx=0:300000;unplug=1500;replug=1500";

    void SetUp() override
    {
        CaptureReconnectTest::SetUp();
        options_.reconnect = true;
        options_.check = CounterCheck::Counter8;
        options_.byteLimit = 600000;
        options_.file = files_[0].c_str();
    }

    // The number of the first borrow after the board was opened again, from
    // a run without faults; the run on virtual time repeats call for call.
    uint32_t FirstBorrowAfterTheReplug()
    {
        fifo_sim::SetTraceKept(true);
        EXPECT_EQ(Run(kScenario), kCaptureDone) << err_;
        uint32_t opens = 0;
        uint32_t borrows = 0;
        for (const fifo_sim::TraceRecord &record : fifo_sim::Trace()) {
            if (record.op == fifo_sim::Op::OpenEx && record.result == FT_OK && ++opens == 2) {
                break;
            }
            borrows += record.op == fifo_sim::Op::BorrowRead ? 1 : 0;
        }
        EXPECT_EQ(opens, 2u);
        // The same test afresh, for the run with the fault.
        DeviceFixture::SetUp();
        gPauses.clear();
        gSimulatorReadings = 0;
        fifo_sim::SetTimeSource(TickingClock);
        return borrows + 1;
    }

    std::string FaultAt(uint32_t borrow)
    {
        return std::string(kScenario) + ";fail=FIFO_BorrowRead@" + std::to_string(borrow) +
               ":FT_NOT_SUPPORTED";
    }
};

TEST_F(CaptureLendingAfterReplugTest, FirstBorrowAfterItCanSayTheDriverCannotLend)
{
    const uint32_t first = FirstBorrowAfterTheReplug();
    ASSERT_GT(first, 2u) << "blocks were lent before the unplug";
    const int status = Run(FaultAt(first));
    EXPECT_EQ(status, kCaptureDone) << err_;
    EXPECT_EQ(ReadFailures(), 1) << "the unplug's alone";
    EXPECT_THAT(err_, HasSubstr("counter8: no break; 1 reconnect,"));
    EXPECT_TRUE(ReadFile(files_[0]) == Counter(300000) + Counter(300000));
    EXPECT_EQ(CallsOf(fifo_sim::Op::BorrowRead).size(), first) << "none after it";
}

TEST_F(CaptureLendingAfterReplugTest, ALaterBorrowAfterItFails)
{
    const uint32_t first = FirstBorrowAfterTheReplug();
    const int status = Run(FaultAt(first + 1));
    EXPECT_EQ(status, kCaptureDriverFailed) << err_;
    EXPECT_EQ(ReadFailures(), 2) << "the unplug's, then the borrow's";
    EXPECT_THAT(err_, HasSubstr("1 reconnect,"));
    EXPECT_THAT(err_, HasSubstr(", the driver's read failed"));
    EXPECT_TRUE(ReadFile(files_[0]) == Counter(300000) + Counter(300000));
}

} // namespace

// The capture's pause, on the virtual clock.
void PauseMilliseconds(uint32_t milliseconds)
{
    gPauses.push_back(milliseconds);
    fake_services::AdvanceTime(milliseconds);
}
