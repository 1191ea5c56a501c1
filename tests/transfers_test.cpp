/*
 * Checks WriteWhenIdle and ReadWithTimeout against the simulated driver, on virtual time so that a
 * full wait of one second passes at once. Tests schedule receive data before Open and arm failures
 * or clock readings after it, then make the transfer. The result is judged by lastStatus, the
 * caller's count, the captured events and the driver trace, where the number of status queries
 * shows how long a read kept waiting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "case_name.h"

#include <array>
#include <numeric>

#include "device_fixture.h"
#include "device_serial.h"

using fifo_sim::Op;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// No transfer here moves this many bytes, so a count that still holds it was never written, which
// a count of 0 could not show.
const uint32_t kSentinel = 0xDEADBEEF;

class TransfersTest : public DeviceFixture {
protected:
    // Attaches the device and presets its transmit queue before opening, then drops the events and
    // trace of the opening itself. The exact call counts in the tests rely on that clearing.
    void Open(uint32_t transmitCount = 0)
    {
        fifo_sim::Attach(DEVICE_SERIAL);
        fifo_sim::SetTransmitCount(transmitCount);
        ASSERT_EQ(OpenDevice(), 1);
        fake_services::Events().clear();
        fifo_sim::ClearTrace();
    }

    // Counts the status queries since Open cleared the trace, failed ones included.
    static size_t Polls() { return CallsOf(Op::GetStatus).size(); }
};

// Each outcome row: what lastStatus, the caller's count and the output are
// left as.
struct WriteCase {
    const char *name;
    uint32_t transmitCount;
    // Armed only when fails is set; rows without a failure carry GetStatus as a filler.
    Op failingOp;
    bool fails;
    // Also the status injected into the failing call, so the row checks that the driver's own code
    // reaches lastStatus.
    FT_STATUS expectedStatus;
    // Decides the loopback check as well: a filled count must go with 4 bytes in the receive
    // queue, an untouched one with none.
    bool countFilled;
    bool writeCalled;
    std::vector<std::string> reports;
};
FIFO_PRINT_ROW_AS_NAME(WriteCase)

class WriteWhenIdleTest : public TransfersTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteWhenIdleTest, LeavesStatusCountAndReportAsTheOutcomeSays)
{
    const WriteCase &c = GetParam();
    Open(c.transmitCount);
    // Written bytes come back to the receive queue, which shows whether the data really moved and
    // not just that the call was traced.
    fifo_sim::SetLoopback(true);
    if (c.fails) {
        fifo_sim::FailCall(c.failingOp, c.expectedStatus);
    }
    const std::array<uint8_t, 4> block = {0x10, 0x20, 0x30, 0x40};
    uint32_t written = kSentinel;
    WriteWhenIdle(block.data(), static_cast<uint32_t>(block.size()), &written);

    EXPECT_EQ(lastStatus, c.expectedStatus);
    EXPECT_EQ(written, c.countFilled ? 4u : kSentinel);
    EXPECT_EQ(fake_services::Reports(), c.reports);
    EXPECT_EQ(Polls(), 1u) << "exactly one status query, never a wait";
    EXPECT_EQ(CallsOf(Op::Write).size(), c.writeCalled ? 1u : 0u);
    EXPECT_EQ(fifo_sim::ReceiveQueued(0), c.countFilled ? 4u : 0u);
}

// A busy transmit queue leaves FT_OK and no report, so the untouched count is the only sign the
// caller gets that nothing was written. A failed query is silent too but shows in lastStatus; only
// a failed write is reported.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, WriteWhenIdleTest,
    ::testing::Values(
        WriteCase{"StatusQueryFailed", 0, Op::GetStatus, true, FT_IO_ERROR, false, false, {}},
        WriteCase{"TransmitQueueHoldsOneByte", 1, Op::GetStatus, false, FT_OK, false, false, {}},
        WriteCase{
            "WriteFailed", 0, Op::Write, true, FT_IO_ERROR, false, true, {"WRITE FAILED\r\n"}},
        WriteCase{"Written", 0, Op::GetStatus, false, FT_OK, true, true, {}}),
    CaseName());

TEST_F(TransfersTest, ZeroBytesWithAnIdleTransmitQueueStillCallsTheWrite)
{
    Open();
    uint32_t written = kSentinel;
    // The zero written by the driver replaces the sentinel, which tells this outcome apart from a
    // write skipped for a busy queue.
    WriteWhenIdle(nullptr, 0, &written);
    EXPECT_THAT(CallsOf(Op::Write), ElementsAre("FT_Write h=0x1000 bytes=0 -> 0 written=0"));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(lastStatus, static_cast<FT_STATUS>(FT_OK));
}

TEST_F(TransfersTest, ReadsAtOnceWhenExactlyTheWantedBytesAreQueued)
{
    fifo_sim::ScheduleReceive(0, {1, 2, 3, 4, 5});
    Open();
    std::array<uint8_t, 5> buffer{};
    uint32_t read = kSentinel;
    ReadWithTimeout(buffer.data(), 5, &read);
    EXPECT_EQ(read, 5u);
    EXPECT_THAT(buffer, ElementsAre(1, 2, 3, 4, 5));
    EXPECT_EQ(Polls(), 1u);
    EXPECT_THAT(CallsOf(Op::Read), ElementsAre("FT_Read h=0x1000 bytes=5 -> 0 returned=5"));
    EXPECT_EQ(lastStatus, static_cast<FT_STATUS>(FT_OK));
    EXPECT_THAT(fake_services::Events(), IsEmpty());
}

TEST_F(TransfersTest, ReadsExactlyTheWantedBytesAndLeavesTheRestQueued)
{
    fifo_sim::ScheduleReceive(0, {1, 2, 3, 4, 5, 6, 7});
    Open();
    std::array<uint8_t, 3> first{};
    std::array<uint8_t, 4> second{};
    uint32_t read = kSentinel;
    ReadWithTimeout(first.data(), 3, &read);
    EXPECT_EQ(read, 3u);
    // 3 of the 7 bytes are taken, so 4 stay queued and the second read must continue at byte 4.
    EXPECT_EQ(fifo_sim::ReceiveQueued(0), 4u);
    ReadWithTimeout(second.data(), 4, &read);
    EXPECT_THAT(first, ElementsAre(1, 2, 3));
    EXPECT_THAT(second, ElementsAre(4, 5, 6, 7));
}

TEST_F(TransfersTest, ZeroBytesWantedReadsOnTheFirstSuccessfulQuery)
{
    Open();
    uint32_t read = kSentinel;
    // An empty queue already holds the 0 bytes wanted, so the first query is enough and the null
    // buffer is passed on with a length of 0.
    ReadWithTimeout(nullptr, 0, &read);
    EXPECT_EQ(Polls(), 1u);
    EXPECT_THAT(CallsOf(Op::Read), ElementsAre("FT_Read h=0x1000 bytes=0 -> 0 returned=0"));
    EXPECT_EQ(read, 0u);
}

TEST_F(TransfersTest, OneByteShortForTheWholeWaitReadsNothing)
{
    fifo_sim::ScheduleReceive(0, {1, 2, 3});
    Open();
    fake_services::SetNow(5000);
    std::array<uint8_t, 4> buffer{};
    uint32_t read = kSentinel;
    ReadWithTimeout(buffer.data(), 4, &read);
    EXPECT_EQ(read, kSentinel);
    EXPECT_EQ(lastStatus, static_cast<FT_STATUS>(FT_OK));
    EXPECT_THAT(CallsOf(Op::Read), IsEmpty());
    // Events is checked here instead of Reports, so a pause between polls would fail the test as
    // well as a message.
    EXPECT_THAT(fake_services::Events(), IsEmpty());
    // With the clock stepping 1 ms a reading, polls go on through 1000 ms.
    EXPECT_EQ(Polls(), 1001u);
    // One reading starts the wait and one follows each of the 1001 polls, giving 1002 steps of 1
    // ms. The reading of 1000 still allows a poll; the reading of 1001 ends the wait.
    EXPECT_EQ(fake_services::Now(), 5000u + 1002u);
}

TEST_F(TransfersTest, FailedQueryEveryPollWaitsTheFullTimeAndKeepsTheFailure)
{
    Open();
    // Without a call number the failure applies to every query, unlike the tests below that fail a
    // single one.
    fifo_sim::FailCall(Op::GetStatus, FT_IO_ERROR);
    uint32_t read = kSentinel;
    std::array<uint8_t, 1> buffer{};
    ReadWithTimeout(buffer.data(), 1, &read);
    EXPECT_EQ(lastStatus, static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_EQ(read, kSentinel);
    EXPECT_EQ(Polls(), 1001u);
    EXPECT_THAT(fake_services::Events(), IsEmpty());
}

TEST_F(TransfersTest, WaitThatTimesOutAfterAFailedQueryKeepsTheFailure)
{
    fifo_sim::ScheduleReceive(0, {1, 2, 3});
    Open();
    // One failure mid-wait, as a device that vanished may give, then
    // queries that succeed with too few bytes.
    fifo_sim::FailCall(Op::GetStatus, FT_IO_ERROR, 400);
    std::array<uint8_t, 4> buffer{};
    uint32_t read = kSentinel;
    ReadWithTimeout(buffer.data(), 4, &read);
    EXPECT_EQ(Polls(), 1001u) << "the failure does not end the wait";
    // The 601 queries that succeed after the failed 400th must not overwrite its status, or the
    // caller would take a lost device for a plain timeout.
    EXPECT_EQ(lastStatus, static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_EQ(read, kSentinel);
    EXPECT_THAT(fake_services::Events(), IsEmpty());
}

TEST_F(TransfersTest, FailedQueryDoesNotEndTheWait)
{
    fifo_sim::ScheduleReceive(0, {9});
    Open();
    // Only the first query fails, so the byte already queued is taken on the second.
    fifo_sim::FailCall(Op::GetStatus, FT_IO_ERROR, 1);
    std::array<uint8_t, 1> buffer{};
    uint32_t read = kSentinel;
    ReadWithTimeout(buffer.data(), 1, &read);
    EXPECT_EQ(Polls(), 2u);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(buffer[0], 9);
}

TEST_F(TransfersTest, FailedReadIsReportedAndRecorded)
{
    fifo_sim::ScheduleReceive(0, {1, 2});
    Open();
    fifo_sim::FailCall(Op::Read, FT_OTHER_ERROR);
    std::array<uint8_t, 2> buffer{};
    uint32_t read = kSentinel;
    ReadWithTimeout(buffer.data(), 2, &read);
    EXPECT_EQ(lastStatus, static_cast<FT_STATUS>(FT_OTHER_ERROR));
    EXPECT_EQ(read, kSentinel) << "the driver left the count alone";
    EXPECT_THAT(fake_services::Events(), ElementsAre("READ FAILED\r\n"));
    EXPECT_EQ(Polls(), 1u) << "a failed read is not retried";
}

TEST_F(TransfersTest, DataArrivingMidWaitIsTakenOnTheFirstPollThatCountsIt)
{
    fifo_sim::ScheduleReceive(500, {7, 7, 7});
    Open();
    std::array<uint8_t, 3> buffer{};
    uint32_t read = kSentinel;
    ReadWithTimeout(buffer.data(), 3, &read);
    EXPECT_EQ(read, 3u);
    const std::vector<std::string> polls = CallsOf(Op::GetStatus);
    ASSERT_GE(polls.size(), 2u);
    EXPECT_THAT(polls.back(), ::testing::EndsWith("rx=3 tx=0 event=0"));
    // The poll just before the last still saw an empty queue, so the read did not miss an earlier
    // chance.
    EXPECT_THAT(polls[polls.size() - 2], ::testing::EndsWith("rx=0 tx=0 event=0"));
    EXPECT_EQ(fifo_sim::Trace().back().op, Op::Read);
    // The read may not come before the data is due at 500 ms, and with 1 ms steps it must follow
    // within 2 ms.
    EXPECT_GE(fifo_sim::Trace().back().microseconds, 500000u);
    EXPECT_LT(fifo_sim::Trace().back().microseconds, 502000u);
}

// Clock readings after the start one decide whether another poll happens.
struct BoundaryCase {
    const char *name;
    // The first reading starts the wait and the second is taken after the first poll.
    std::vector<uint32_t> readings;
    size_t polls;
    bool reads;
};
FIFO_PRINT_ROW_AS_NAME(BoundaryCase)

class ReadBoundaryTest : public TransfersTest,
                         public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(ReadBoundaryTest, ExactlyOneThousandMillisecondsIsStillInTime)
{
    const BoundaryCase &c = GetParam();
    fifo_sim::ScheduleReceive(0, {1});
    Open();
    // The byte is queued from the start, so the first query has to fail for the second clock
    // reading to matter at all.
    fifo_sim::FailCall(Op::GetStatus, FT_IO_ERROR, 1);
    fake_services::SetClockScript(c.readings);
    std::array<uint8_t, 1> buffer{};
    uint32_t read = kSentinel;
    ReadWithTimeout(buffer.data(), 1, &read);
    EXPECT_EQ(Polls(), c.polls);
    EXPECT_EQ(read, c.reads ? 1u : kSentinel);
}

// 0xFFFFFE0C lies 500 ms before the wrap, so 0x1F4 (500) is 1000 ms later and 0x1F5 is 1001 ms
// later. The wrapped rows must match the plain ones, which holds only if elapsed time is an
// unsigned difference and not a comparison with a computed end time.
INSTANTIATE_TEST_SUITE_P(
    Limits, ReadBoundaryTest,
    ::testing::Values(BoundaryCase{"At1000", {0, 1000}, 2, true},
                      BoundaryCase{"At1001", {0, 1001}, 1, false},
                      BoundaryCase{"At1000AcrossWrap", {0xFFFFFE0Cu, 0x000001F4u}, 2, true},
                      BoundaryCase{"At1001AcrossWrap", {0xFFFFFE0Cu, 0x000001F5u}, 1, false}),
    CaseName());

class ClockWrapTest : public TransfersTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ClockWrapTest, WaitLastsItsFullTimeWhereverItStarts)
{
    Open();
    fake_services::SetNow(GetParam());
    std::array<uint8_t, 1> buffer{};
    uint32_t read = kSentinel;
    ReadWithTimeout(buffer.data(), 1, &read);
    EXPECT_EQ(Polls(), 1001u);
    // The unsigned difference stays 1002 even when the clock has passed zero during the wait.
    EXPECT_EQ(static_cast<uint32_t>(fake_services::Now() - GetParam()), 1002u);
}

// The starts place the wrap differently: 0xFFFFFC18 reaches zero exactly 1000 ms in, 0xFFFFFFFF on
// the next step, and 0xFFFFFE00 after 512 ms, in mid-wait. Starting at 0 gives the case without a
// wrap.
INSTANTIATE_TEST_SUITE_P(Starts, ClockWrapTest,
                         ::testing::Values(0u, 0xFFFFFC18u, 0xFFFFFFFFu, 0xFFFFFE00u));

TEST_F(TransfersTest, TransfersOnAClosedDeviceFailWithoutTouchingTheCount)
{
    Open();
    ReleaseDevice();
    uint32_t count = kSentinel;
    WriteWhenIdle("x", 1, &count);
    EXPECT_EQ(lastStatus, static_cast<FT_STATUS>(FT_INVALID_HANDLE));
    EXPECT_EQ(count, kSentinel);
    // Shortens a full wait to 11 polls: readings of 100 to 1000 ms carry on and 1100 ends it.
    fake_services::SetClockStep(100);
    std::array<uint8_t, 1> buffer{};
    // The count is not reset after the write, so the sentinel has to survive both transfers.
    ReadWithTimeout(buffer.data(), 1, &count);
    EXPECT_EQ(lastStatus, static_cast<FT_STATUS>(FT_INVALID_HANDLE));
    EXPECT_EQ(count, kSentinel);
    EXPECT_THAT(fake_services::Events(), IsEmpty());
}

} // namespace
