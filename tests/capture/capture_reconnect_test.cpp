// fifo-capture's run in-process over the simulated driver on virtual time:
// a board that leaves the bus and comes back, once or again, with the
// stream going on in the same file, the counter check starting anew, and
// the time away as the clock measured it; and the EEPROM's word on a board
// that cannot stream, given within the first second.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "capture_run.h"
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
        base_ = ::testing::TempDir() + "capture-reconnect-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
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

} // namespace

// The capture's pause, on the virtual clock.
void PauseMilliseconds(uint32_t milliseconds)
{
    gPauses.push_back(milliseconds);
    fake_services::AdvanceTime(milliseconds);
}
