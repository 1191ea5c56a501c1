// The simulated chip leaving the bus and coming back, as the libftdi
// adapter shows an unplug over the emulated chip: every call on the old
// handle fails with FT_IO_ERROR once what had arrived is read, the chip is
// neither listed nor opened while away, and it comes back as a new device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "case_name.h"
#include "device_fixture.h"
#include "device_serial.h"

namespace {

char gSerial[] = DEVICE_SERIAL;

// Stands where a test puts it; while stepping, moves a tenth of a
// millisecond each time it is read, so a borrow's wait ends in this thread.
uint64_t gMicroseconds = 0;
bool gStepping = false;
// While gStepping is off, time changes only through MoveTo, so a test can check the exact
// millisecond at which something happens. A borrow that has to wait needs stepping, as its time
// would otherwise stand still.
uint64_t TestClock() { return gStepping ? gMicroseconds += 100 : gMicroseconds; }

class SimPlugTest : public DeviceFixture {
protected:
    // The clock's variables outlive a test, so both are put back before the clock is installed.
    // Otherwise a test would start at the time the previous one ended.
    void SetUp() override
    {
        DeviceFixture::SetUp();
        gMicroseconds = 0;
        gStepping = false;
        fifo_sim::SetTimeSource(TestClock);
    }

    // As the ASSERT sits in a helper, a rejected scenario fails the test but does not stop its
    // body.
    static void Scenario(const std::string &scenario)
    {
        std::string error;
        ASSERT_TRUE(fifo_sim::ApplyScenario(scenario, &error)) << error;
    }

    static FT_STATUS Open(FT_HANDLE *handle, const char *serial = gSerial)
    {
        return FT_OpenEx(const_cast<char *>(serial), FT_OPEN_BY_SERIAL_NUMBER, handle);
    }

    static uint32_t Listed()
    {
        uint32_t count = 0;
        EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
        return count;
    }

    // Sets an absolute time and does not add to the present one: MoveTo(100) puts the clock at
    // 100000 microseconds. Scenario times count from the open, and the first open in these tests
    // happens at 0, so the two agree until a replug.
    static void MoveTo(uint64_t milliseconds) { gMicroseconds = milliseconds * 1000u; }
};

struct GoneCallCase {
    const char *name;
    // Each row wraps one driver call behind the same signature, so a single test body can run them
    // all on the dead handle.
    std::function<FT_STATUS(FT_HANDLE)> call;
};
FIFO_PRINT_ROW_AS_NAME(GoneCallCase)

class SimGoneCallTest : public SimPlugTest, public ::testing::WithParamInterface<GoneCallCase> {};

// The latency is set to 2 while the chip is present, and the clock then stands exactly on the
// unplug time, which already counts as gone. The SetLatencyTimer row asks for 9, so finding 2
// afterwards shows that the failed call left the chip's setting alone.
TEST_P(SimGoneCallTest, FailsAsTheAdapterFailsItAfterAnUnplug)
{
    Scenario("device=" DEVICE_SERIAL ";unplug=100");
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(Open(&handle), FT_OK);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 2), FT_OK) << "still there before its time";
    MoveTo(100);
    EXPECT_EQ(GetParam().call(handle), FT_IO_ERROR);
    EXPECT_EQ(fifo_sim::Chip(0).latencyMs, 2) << "a failed call changes nothing";
}

// The rows' lambdas capture nothing, so the buffers they hand to the driver live at namespace
// scope.
uint8_t gBuffer[64];
uint32_t gCount = 0;
uint16_t gWord = 0;

INSTANTIATE_TEST_SUITE_P(
    Calls, SimGoneCallTest,
    ::testing::Values(
        GoneCallCase{"SetBitMode", [](FT_HANDLE h) { return FT_SetBitMode(h, 0xFF, 0x40); }},
        GoneCallCase{"SetLatencyTimer", [](FT_HANDLE h) { return FT_SetLatencyTimer(h, 9); }},
        GoneCallCase{"SetUSBParameters",
                     [](FT_HANDLE h) { return FT_SetUSBParameters(h, 65536, 65536); }},
        GoneCallCase{"SetFlowControl",
                     [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_RTS_CTS, 0, 0); }},
        GoneCallCase{"SetTimeouts", [](FT_HANDLE h) { return FT_SetTimeouts(h, 5, 5); }},
        GoneCallCase{"Purge", [](FT_HANDLE h) { return FT_Purge(h, FT_PURGE_RX); }},
        GoneCallCase{"GetStatus",
                     [](FT_HANDLE h) {
                         uint32_t rx = 0, tx = 0, events = 0;
                         return FT_GetStatus(h, &rx, &tx, &events);
                     }},
        GoneCallCase{"Write", [](FT_HANDLE h) { return FT_Write(h, gBuffer, 8, &gCount); }},
        GoneCallCase{"Read", [](FT_HANDLE h) { return FT_Read(h, gBuffer, 8, &gCount); }},
        GoneCallCase{"ReadEE", [](FT_HANDLE h) { return FT_ReadEE(h, 0, &gWord); }},
        GoneCallCase{"BorrowRead",
                     [](FT_HANDLE h) {
                         FIFO_RUN runs[4];
                         uint32_t lent = 0;
                         return FIFO_BorrowRead(h, 8, runs, 4, &gCount, &lent);
                     }},
        GoneCallCase{"Close", [](FT_HANDLE h) { return FT_Close(h); }}),
    CaseName());

TEST_F(SimPlugTest, WhatArrivedBeforeTheUnplugIsReadFirstAndNothingAfter)
{
    Scenario("device=" DEVICE_SERIAL ";rx=10:100;rx=150:100;unplug=100");
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(Open(&handle), FT_OK);
    // At 500 both runs would be due, but the unplug at 100 falls between them, so only the first
    // 100 bytes exist. The first read takes 60 and the second, asking for 200, gets the remaining
    // 40.
    MoveTo(500);
    uint8_t bytes[300] = {};
    uint32_t count = 0;
    ASSERT_EQ(FT_Read(handle, bytes, 60, &count), FT_OK);
    EXPECT_EQ(count, 60u);
    ASSERT_EQ(FT_Read(handle, bytes + 60, 200, &count), FT_OK);
    EXPECT_EQ(count, 40u) << "the run due after the unplug never came";
    // The run's bytes count up from 0, so index 99, filled by the second read at offset 60, holds
    // 99 only if nothing was lost or repeated between the reads.
    EXPECT_EQ(bytes[99], 99);
    EXPECT_EQ(FT_Read(handle, bytes, 200, &count), FT_IO_ERROR);
}

TEST_F(SimPlugTest, ABorrowWithoutLimitEndsAtTheUnplug)
{
    Scenario("device=" DEVICE_SERIAL ";rx=10:30;unplug=100");
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(Open(&handle), FT_OK);
    // A read timeout of 0 means no limit, so with 30 of the 4096 wanted bytes on hand only the
    // unplug can end the wait.
    ASSERT_EQ(FT_SetTimeouts(handle, 0, 0), FT_OK);
    // Stepping starts after the open, which keeps the open at time 0. At 100 microseconds a
    // reading, about a thousand clock readings bring the borrow to the unplug.
    gStepping = true;
    FIFO_RUN runs[8];
    uint32_t lentRuns = 0;
    uint32_t lent = 0;
    ASSERT_EQ(FIFO_BorrowRead(handle, 4096, runs, 8, &lentRuns, &lent), FT_OK);
    EXPECT_EQ(lent, 30u) << "what came before the unplug, lent at once";
    EXPECT_GE(gMicroseconds, 100000u);
    ASSERT_EQ(lentRuns, 1u);
    EXPECT_EQ(runs[0].bytes[29], 29);
    ASSERT_EQ(FIFO_ReturnRead(handle), FT_OK) << "given back, as the adapter takes it";
    // With the loan returned and the queue empty, nothing is left to hand out, so the unplug now
    // shows as an error.
    EXPECT_EQ(FIFO_BorrowRead(handle, 4096, runs, 8, &lentRuns, &lent), FT_IO_ERROR);
}

TEST_F(SimPlugTest, AwayTheChipIsNeitherListedNorOpenedAndItsCloseFreesTheHandle)
{
    Scenario("device=FT2BBBBB,chip=ft2232h;device=" DEVICE_SERIAL ";unplug=100");
    FT_HANDLE handle = nullptr;
    // Opening one channel starts the unplug time, yet the whole chip leaves: three entries drop to
    // one, that of the chip this test does not open.
    ASSERT_EQ(Open(&handle, "FT2BBBBBA"), FT_OK);
    EXPECT_EQ(Listed(), 3u);
    MoveTo(100);
    EXPECT_EQ(Listed(), 1u) << "both channels of the chip are gone, the other chip stays";
    FT_HANDLE other = nullptr;
    EXPECT_EQ(Open(&other, "FT2BBBBBB"), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(Open(&other, "FT2BBBBBA"), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Close(handle), FT_IO_ERROR);
    // FT_INVALID_HANDLE instead of FT_IO_ERROR tells a freed handle from one whose device is
    // merely gone.
    EXPECT_EQ(FT_SetLatencyTimer(handle, 2), FT_INVALID_HANDLE) << "closed all the same";
    MoveTo(100000);
    EXPECT_EQ(Listed(), 1u) << "without replug= it stays away";
}

TEST_F(SimPlugTest, ReplugBringsANewDeviceWithItsScheduleAnew)
{
    // The rx item gives 10 bytes at time 0 counting up from 7, so they run from 7 to 16. The
    // replug time counts from the unplug, so the chip is back at 100 + 300 = 400 and still away at
    // 399.
    Scenario("device=" DEVICE_SERIAL ";rx=0:10:7;unplug=100;replug=300");
    FT_HANDLE first = nullptr;
    ASSERT_EQ(Open(&first), FT_OK);
    ASSERT_EQ(FT_SetTimeouts(first, 1, 0), FT_OK);
    FIFO_RUN runs[2];
    uint32_t lentRuns = 0;
    uint32_t lent = 0;
    // This loan is left open across the unplug and the replug, so that its bytes can be checked
    // once the new device is in use.
    ASSERT_EQ(FIFO_BorrowRead(first, 10, runs, 2, &lentRuns, &lent), FT_OK);
    ASSERT_EQ(lent, 10u);
    MoveTo(399);
    EXPECT_EQ(Listed(), 0u);
    FT_HANDLE second = nullptr;
    EXPECT_EQ(Open(&second), FT_DEVICE_NOT_FOUND);
    MoveTo(400);
    EXPECT_EQ(Listed(), 1u);
    ASSERT_EQ(Open(&second), FT_OK) << "the old handle is of the device that left";
    EXPECT_NE(second, first);
    uint8_t bytes[10] = {};
    uint32_t count = 0;
    // The new device has its own 10 bytes due at this moment, so the error shows that the old
    // handle does not reach them.
    EXPECT_EQ(FT_Read(first, bytes, 10, &count), FT_IO_ERROR) << "the old device's handle";
    ASSERT_EQ(FT_Read(second, bytes, 10, &count), FT_OK);
    ASSERT_EQ(count, 10u) << "the schedule counts from the new open";
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(runs[0].bytes[9], 16) << "what the old handle lent stays until given back";
    EXPECT_EQ(FIFO_ReturnRead(first), FT_OK);
    EXPECT_EQ(FT_Close(first), FT_IO_ERROR);
    EXPECT_EQ(FT_Close(first), FT_INVALID_HANDLE);
    MoveTo(100000);
    EXPECT_EQ(FT_SetLatencyTimer(second, 3), FT_OK) << "one unplug= item, one unplug";
    EXPECT_EQ(FT_Close(second), FT_OK);
}

TEST_F(SimPlugTest, EachUnplugItemIsTheOpenAfterAReplug)
{
    // The first open is at 0 and loses the chip at 100; the replug brings it back at 110. The
    // second open takes the second item, whose 50 count from that open, so the chip leaves again
    // at 160 and still answers at 159.
    Scenario("device=" DEVICE_SERIAL ";unplug=100;unplug=50;replug=10");
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(Open(&handle), FT_OK);
    MoveTo(100);
    EXPECT_EQ(FT_Close(handle), FT_IO_ERROR);
    MoveTo(110);
    ASSERT_EQ(Open(&handle), FT_OK);
    MoveTo(159);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 2), FT_OK);
    MoveTo(160);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 2), FT_IO_ERROR);
}

TEST_F(SimPlugTest, MalformedItemsAreRefused)
{
    // The four forms are an empty value, a word, a negative number and a name without its equals
    // sign. Both item names must give the same hint about the expected form.
    for (const char *item : {"unplug=", "unplug=soon", "replug=-1", "unplug"}) {
        std::string error;
        EXPECT_FALSE(fifo_sim::ApplyScenario(item, &error)) << item;
        EXPECT_THAT(error, ::testing::HasSubstr("=MILLISECONDS")) << item;
    }
}

} // namespace
