// The simulated driver's zero-copy read, which the streaming readers trust
// as they would a real driver's: what it lends and in what order, how long
// it waits, and what a purge, a close, a second borrow or a failure do to
// what is lent. Its argument rules are the contract table's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "case_name.h"
#include "device_fixture.h"
#include "device_serial.h"

using fifo_sim::Op;
using ::testing::ElementsAre;

namespace {

const uint32_t kSentinel = 0xDEADBEEF;
const uint32_t kRunBytes = 510; // one high-speed packet's data
char gSerial[] = DEVICE_SERIAL;

// A clock that moves a tenth of a millisecond each time it is read, so a
// borrow's wait ends in this thread.
uint64_t gMicroseconds = 0;
uint64_t SteppingClock() { return gMicroseconds += 100; }

std::vector<uint8_t> Counter(uint32_t first, uint32_t count)
{
    std::vector<uint8_t> bytes(count);
    for (uint32_t index = 0; index < count; ++index) {
        bytes[index] = static_cast<uint8_t>(first + index);
    }
    return bytes;
}

struct Loan {
    FT_STATUS status = FT_OK;
    uint32_t runs = kSentinel;
    uint32_t bytes = kSentinel;
    std::vector<uint32_t> runSizes;
    std::vector<uint8_t> data; // the runs, one after the other
};

class SimBorrowTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        gMicroseconds = 0;
        fifo_sim::SetTimeSource(SteppingClock);
    }

    FT_HANDLE Open(uint32_t readTimeoutMs)
    {
        fifo_sim::Attach(gSerial);
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(FT_OpenEx(gSerial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_STATUS{FT_OK});
        EXPECT_EQ(FT_SetTimeouts(handle, readTimeoutMs, 0), FT_STATUS{FT_OK});
        return handle;
    }

    static Loan Borrow(FT_HANDLE handle, uint32_t wanted, uint32_t maxRuns)
    {
        std::vector<FIFO_RUN> runs(maxRuns, FIFO_RUN{nullptr, kSentinel});
        Loan loan;
        loan.status =
            FIFO_BorrowRead(handle, wanted, runs.data(), maxRuns, &loan.runs, &loan.bytes);
        if (loan.status == FT_OK) {
            for (uint32_t index = 0; index < loan.runs; ++index) {
                loan.runSizes.push_back(runs[index].count);
                loan.data.insert(loan.data.end(), runs[index].bytes,
                                 runs[index].bytes + runs[index].count);
            }
        }
        return loan;
    }

    static uint32_t Queued(FT_HANDLE handle)
    {
        uint32_t rx = kSentinel, tx = 0, events = 0;
        EXPECT_EQ(FT_GetStatus(handle, &rx, &tx, &events), FT_STATUS{FT_OK});
        return rx;
    }
};

struct BoundCase {
    const char *name;
    uint32_t wanted;
    uint32_t maxRuns;
    std::vector<uint32_t> runSizes;
};
FIFO_PRINT_ROW_AS_NAME(BoundCase)

class SimBorrowBoundTest : public SimBorrowTest, public ::testing::WithParamInterface<BoundCase> {};

// 1200 bytes are queued: a borrow lends the oldest, no more than it wants
// in no more runs than it has, or after the read timeout all there is. The
// lent bytes leave the queue, and the next borrow goes on where it ended.
TEST_P(SimBorrowBoundTest, LendsTheOldestBytesWithinItsBounds)
{
    const BoundCase &c = GetParam();
    fifo_sim::ScheduleReceive(0, Counter(0, 1200));
    FT_HANDLE handle = Open(10);
    const Loan loan = Borrow(handle, c.wanted, c.maxRuns);
    ASSERT_EQ(loan.status, FT_STATUS{FT_OK});
    EXPECT_EQ(loan.runSizes, c.runSizes);
    uint32_t lent = 0;
    for (uint32_t size : c.runSizes) {
        lent += size;
    }
    EXPECT_EQ(loan.bytes, lent);
    EXPECT_EQ(loan.data, Counter(0, lent));
    EXPECT_EQ(Queued(handle), 1200 - lent) << "lent bytes are not queued";
    ASSERT_EQ(FIFO_ReturnRead(handle), FT_STATUS{FT_OK});
    EXPECT_EQ(Queued(handle), 1200 - lent) << "given back, they do not come again";
    const Loan next = Borrow(handle, 2000, 8);
    ASSERT_EQ(next.status, FT_STATUS{FT_OK});
    EXPECT_EQ(next.data, Counter(lent, 1200 - lent));
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, SimBorrowBoundTest,
    ::testing::Values(BoundCase{"WantedBytes", 700, 8, {kRunBytes, 190}},
                      BoundCase{"RunsGiven", 2000, 1, {kRunBytes}},
                      BoundCase{"RunsFilledExactly", 1020, 2, {kRunBytes, kRunBytes}},
                      BoundCase{"AllThereIsOnceTheTimeoutPassed", 5000, 16, {510, 510, 180}},
                      BoundCase{"Nothing", 0, 4, {}}),
    CaseName());

TEST_F(SimBorrowTest, WaitsForWhatItWantsUpToTheReadTimeout)
{
    fifo_sim::ScheduleReceive(0, Counter(0, 100));
    fifo_sim::ScheduleReceive(5, Counter(100, 400));
    FT_HANDLE handle = Open(50);
    const uint64_t start = gMicroseconds;
    const uint64_t opened = fifo_sim::OpenedAtMicroseconds(0);
    Loan loan = Borrow(handle, 500, 4);
    EXPECT_EQ(loan.bytes, 500u) << "the later arrival came during the wait";
    EXPECT_EQ(loan.data, Counter(0, 500));
    EXPECT_GE(gMicroseconds - opened, 5000u);
    EXPECT_LT(gMicroseconds - start, 50000u) << "it ended once it had them";
    ASSERT_EQ(FIFO_ReturnRead(handle), FT_STATUS{FT_OK});

    const uint64_t idleStart = gMicroseconds;
    loan = Borrow(handle, 1, 4);
    EXPECT_EQ(loan.status, FT_STATUS{FT_OK});
    EXPECT_EQ(loan.bytes, 0u);
    EXPECT_EQ(loan.runs, 0u);
    EXPECT_GE(gMicroseconds - idleStart, 50000u) << "nothing came: the whole read timeout";
}

// A borrow without a time limit ends when another thread closes the handle
// it waits on, so the simulator's lock is not held across its wait.
TEST_F(SimBorrowTest, WaitWithoutALimitEndsWhenAnotherThreadCloses)
{
    fifo_sim::SetTimeSource(nullptr);
    FT_HANDLE handle = Open(0);
    std::atomic<bool> waiting{false};
    std::thread closer([&] {
        while (!waiting) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(FT_Close(handle), FT_STATUS{FT_OK});
    });
    waiting = true;
    const Loan loan = Borrow(handle, 1, 4);
    closer.join();
    EXPECT_EQ(loan.status, FT_STATUS{FT_INVALID_HANDLE});
}

TEST_F(SimBorrowTest, SecondBorrowWhileLentIsRefusedAndLendsNothing)
{
    fifo_sim::ScheduleReceive(0, Counter(0, 600));
    FT_HANDLE handle = Open(10);
    const Loan first = Borrow(handle, 100, 4);
    ASSERT_EQ(first.bytes, 100u);
    for (uint32_t wanted : {0u, 100u}) {
        const Loan second = Borrow(handle, wanted, 4);
        EXPECT_EQ(second.status, FT_STATUS{FT_OTHER_ERROR});
        EXPECT_EQ(second.runs, kSentinel) << "a refused borrow writes nothing";
        EXPECT_EQ(second.bytes, kSentinel);
    }
    EXPECT_EQ(Queued(handle), 500u);
    ASSERT_EQ(FIFO_ReturnRead(handle), FT_STATUS{FT_OK});
    EXPECT_EQ(FIFO_ReturnRead(handle), FT_STATUS{FT_OK}) << "nothing left to give back";
    EXPECT_EQ(Borrow(handle, 500, 4).data, Counter(100, 500));
}

// A purge empties the queue, not the loan: lent runs stay as they were
// until given back. A close ends the loan.
TEST_F(SimBorrowTest, PurgeKeepsWhatIsLentAndCloseEndsIt)
{
    fifo_sim::ScheduleReceive(0, Counter(0, 800));
    FT_HANDLE handle = Open(10);
    std::vector<FIFO_RUN> runs(4);
    uint32_t runCount = 0, bytes = 0;
    ASSERT_EQ(FIFO_BorrowRead(handle, 600, runs.data(), 4, &runCount, &bytes), FT_STATUS{FT_OK});
    ASSERT_EQ(runCount, 2u);
    ASSERT_EQ(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_STATUS{FT_OK});
    EXPECT_EQ(Queued(handle), 0u);
    std::vector<uint8_t> seen(runs[0].bytes, runs[0].bytes + runs[0].count);
    seen.insert(seen.end(), runs[1].bytes, runs[1].bytes + runs[1].count);
    EXPECT_EQ(seen, Counter(0, 600));
    EXPECT_EQ(Borrow(handle, 1, 4).status, FT_STATUS{FT_OTHER_ERROR}) << "still lent";

    ASSERT_EQ(FT_Close(handle), FT_STATUS{FT_OK});
    EXPECT_EQ(FIFO_ReturnRead(handle), FT_STATUS{FT_INVALID_HANDLE});
    FT_HANDLE again = nullptr;
    ASSERT_EQ(FT_OpenEx(gSerial, FT_OPEN_BY_SERIAL_NUMBER, &again), FT_STATUS{FT_OK});
    EXPECT_EQ(Borrow(again, 0, 4).status, FT_STATUS{FT_OK}) << "a new open lends afresh";
}

struct FaultCase {
    const char *name;
    const char *scenario;
    FT_STATUS status;
};
FIFO_PRINT_ROW_AS_NAME(FaultCase)

class SimBorrowFaultTest : public SimBorrowTest, public ::testing::WithParamInterface<FaultCase> {};

// The failing borrow lends nothing and leaves the queue; the next one lends
// what came before the failure. Borrows count as reads for FT_Read faults.
TEST_P(SimBorrowFaultTest, FailedBorrowLeavesTheBytesForTheNext)
{
    std::string error;
    ASSERT_TRUE(fifo_sim::ApplyScenario(GetParam().scenario, &error)) << error;
    fifo_sim::ScheduleReceive(0, Counter(0, 300));
    FT_HANDLE handle = Open(10);
    uint32_t read = 0;
    uint8_t first[100];
    ASSERT_EQ(FT_Read(handle, first, 100, &read), FT_STATUS{FT_OK});
    const Loan failed = Borrow(handle, 100, 4);
    EXPECT_EQ(failed.status, GetParam().status);
    EXPECT_EQ(failed.bytes, kSentinel);
    EXPECT_EQ(Queued(handle), 200u);
    EXPECT_EQ(FIFO_ReturnRead(handle), FT_STATUS{FT_OK});
    const Loan next = Borrow(handle, 200, 4);
    ASSERT_EQ(next.status, FT_STATUS{FT_OK});
    EXPECT_EQ(next.data, Counter(100, 200));
    EXPECT_THAT(CallsOf(Op::BorrowRead),
                ElementsAre("FIFO_BorrowRead h=0x1000 wanted=100 runs=4 -> " +
                                std::to_string(GetParam().status),
                            "FIFO_BorrowRead h=0x1000 wanted=200 runs=4 -> 0 lent=200 in=1"));
    EXPECT_THAT(CallsOf(Op::ReturnRead), ElementsAre("FIFO_ReturnRead h=0x1000 -> 0 returned=0"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimBorrowFaultTest,
    ::testing::Values(FaultCase{"OwnFault", "fail=FIFO_BorrowRead@1:FT_IO_ERROR", FT_IO_ERROR},
                      FaultCase{"ReadFault", "fail=FT_Read@2:FT_OTHER_ERROR", FT_OTHER_ERROR}),
    CaseName());

TEST_F(SimBorrowTest, ReturnCanFailAndThenGivesBack)
{
    fifo_sim::FailCall(Op::ReturnRead, FT_IO_ERROR, 1);
    fifo_sim::ScheduleReceive(0, Counter(0, 10));
    FT_HANDLE handle = Open(10);
    ASSERT_EQ(Borrow(handle, 10, 4).bytes, 10u);
    EXPECT_EQ(FIFO_ReturnRead(handle), FT_STATUS{FT_IO_ERROR});
    EXPECT_EQ(Borrow(handle, 1, 4).status, FT_STATUS{FT_OTHER_ERROR}) << "a failed return kept it";
    EXPECT_EQ(FIFO_ReturnRead(handle), FT_STATUS{FT_OK});
    EXPECT_EQ(CallsOf(Op::ReturnRead).back(), "FIFO_ReturnRead h=0x1000 -> 0 returned=10");
}

#if defined(__SANITIZE_ADDRESS__)
// Each lent run is its own allocation, freed when given back: a caller that
// reads past a run, or reads it after the return, is stopped.
TEST_F(SimBorrowTest, RunReadPastItsEndOrAfterItsReturnIsCaught)
{
    fifo_sim::ScheduleReceive(0, Counter(0, 600));
    FT_HANDLE handle = Open(10);
    FIFO_RUN runs[2];
    uint32_t runCount = 0, bytes = 0;
    ASSERT_EQ(FIFO_BorrowRead(handle, 600, runs, 2, &runCount, &bytes), FT_STATUS{FT_OK});
    const volatile uint8_t *first = runs[0].bytes;
    const uint32_t end = runs[0].count;
    EXPECT_DEATH((void)first[end], "heap-buffer-overflow");
    ASSERT_EQ(FIFO_ReturnRead(handle), FT_STATUS{FT_OK});
    EXPECT_DEATH((void)first[0], "heap-use-after-free");
}
#endif

} // namespace
