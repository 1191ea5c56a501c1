// The adapter's zero-copy read over a chip that behaves like silicon: the
// bytes are lent where the transfers landed, in the stream's order, and
// stay put while the chip goes on streaming into the other transfers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "case_name.h"
#include "device_over_emulator.h"
#include "device_serial.h"
#include "fifo_setup/device.h"

using fifo_emulator::EmulatedChip;
using fifo_emulator::FaultRule;
using fifo_emulator::How;
using fifo_emulator::Source;
using fifo_emulator::Stream;
using fifo_emulator::Target;
using fifo_emulator::WhenFull;
using Clock = std::chrono::steady_clock;

namespace {

const char kSerial[] = DEVICE_SERIAL;
// What a high-speed packet carries after the chip's two status bytes.
const uint32_t kPacketData = 510;

// Follows the emulated chip's counter across reads: the first break, if any.
class CounterFollower {
public:
    void Feed(const uint8_t *bytes, uint32_t count)
    {
        for (uint32_t index = 0; index < count; ++index, ++seen_) {
            if (started_ && bytes[index] != static_cast<uint8_t>(next_) && broken_ < 0) {
                broken_ = static_cast<int64_t>(seen_);
            }
            started_ = true;
            next_ = static_cast<uint8_t>(bytes[index] + 1);
        }
    }
    uint64_t Seen() const { return seen_; }
    // -1 while the counter is unbroken.
    int64_t FirstBreak() const { return broken_; }

private:
    bool started_ = false;
    uint8_t next_ = 0;
    uint64_t seen_ = 0;
    int64_t broken_ = -1;
};

class AdapterBorrowTest : public DeviceOverEmulatorTest {
protected:
    EmulatedChip &Attach(uint64_t rate, uint64_t burst = 0)
    {
        Stream stream{Source::Counter, rate, WhenFull::Stall, fifo_emulator::kUnlimited};
        stream.burst = burst;
        return bus_.Attach(fifo_emulator::SingleChannelChip(kSerial), stream);
    }

    // Opens in synchronous FIFO mode with transfers of inSize and a read
    // timeout of a second, and starts the stream afresh.
    void Open(uint32_t inSize)
    {
        ASSERT_EQ(OpenInSyncFifoMode(), 1);
        ASSERT_EQ(FT_SetUSBParameters(deviceHandle, inSize, 65536), FT_OK);
        ASSERT_EQ(FT_SetTimeouts(deviceHandle, 1000, 0), FT_OK);
        ASSERT_EQ(PurgeReceive(), FT_OK);
    }

    uint32_t Queued()
    {
        uint32_t rx = 0, tx = 0, events = 0;
        EXPECT_EQ(FT_GetStatus(deviceHandle, &rx, &tx, &events), FT_OK);
        return rx;
    }

    // One borrow fed to the follower; the runs' bytes add up to what was
    // said to be lent, and, where the caller kept up, each run is the data
    // of one packet where it landed.
    uint32_t Borrow(uint32_t wanted, CounterFollower *follower, std::vector<FIFO_RUN> *runs,
                    bool packetRuns = true)
    {
        uint32_t runCount = 0xDEADBEEF, bytes = 0xDEADBEEF;
        EXPECT_EQ(FIFO_BorrowRead(deviceHandle, wanted, runs->data(),
                                  static_cast<uint32_t>(runs->size()), &runCount, &bytes),
                  FT_OK);
        EXPECT_LE(runCount, runs->size());
        uint32_t total = 0;
        for (uint32_t index = 0; index < runCount && index < runs->size(); ++index) {
            const FIFO_RUN &run = (*runs)[index];
            EXPECT_GT(run.count, 0u);
            if (packetRuns) {
                EXPECT_LE(run.count, kPacketData);
            }
            follower->Feed(run.bytes, run.count);
            total += run.count;
        }
        EXPECT_EQ(total, bytes);
        EXPECT_LE(bytes, wanted);
        runs->resize(runCount);
        return bytes;
    }
};

// The stream through borrows alone, through borrows mixed with reads, and
// with transfers small enough that a late caller's bytes move to the ring
// the queue keeps behind its transfers: one unbroken counter every time.
struct OrderCase {
    const char *name;
    uint32_t inSize;
    uint32_t wanted;
    uint32_t maxRuns;
    bool readBetween;     // an FT_Read of 64 KiB after each borrow
    int lateMilliseconds; // how long the caller leaves the chip to stream first
};

FIFO_PRINT_ROW_AS_NAME(OrderCase)

class BorrowOrderTest : public AdapterBorrowTest,
                        public ::testing::WithParamInterface<OrderCase> {};

TEST_P(BorrowOrderTest, LendsTheStreamInOrderInRunsOfAPacketsData)
{
    const OrderCase &row = GetParam();
    Attach(40000000);
    Open(row.inSize);
    std::this_thread::sleep_for(std::chrono::milliseconds(row.lateMilliseconds));
    CounterFollower follower;
    std::vector<uint8_t> block(65536);
    while (follower.Seen() < (8u << 20)) {
        std::vector<FIFO_RUN> runs(row.maxRuns);
        const uint32_t lent = Borrow(row.wanted, &follower, &runs, row.lateMilliseconds == 0);
        ASSERT_GT(lent, 0u) << "a streaming chip fills a borrow within the read timeout";
        EXPECT_TRUE(lent == row.wanted || runs.size() == row.maxRuns)
            << "a borrow waits until it can lend what was wanted or fill its runs";
        ASSERT_EQ(FIFO_ReturnRead(deviceHandle), FT_OK);
        if (row.readBetween) {
            uint32_t read = 0;
            ASSERT_EQ(FT_Read(deviceHandle, block.data(), 65536, &read), FT_OK);
            follower.Feed(block.data(), read);
        }
    }
    EXPECT_EQ(follower.FirstBreak(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BorrowOrderTest,
    ::testing::Values(OrderCase{"WholeTransfers", 65536, 1u << 20, 4096, false, 0},
                      OrderCase{"FewRuns", 65536, 1u << 20, 3, false, 0},
                      OrderCase{"OddSizes", 65536, 1000, 4096, true, 0},
                      OrderCase{"SmallTransfersReadLate", 4096, 1u << 20, 4096, true, 200}),
    CaseName());

TEST_F(AdapterBorrowTest, LentBytesLeaveTheQueueAndStayUntouchedUntilGivenBack)
{
    // One burst: once it is all in, the queue's count is exact. Its length
    // is no multiple of the counter's 256, so the burst after the purge
    // would land in a reused transfer as other bytes.
    const uint32_t kBurst = (1u << 20) + 100;
    Attach(fifo_emulator::kUnlimited, kBurst);
    Open(65536);
    const auto start = Clock::now();
    while (Queued() < kBurst && Clock::now() - start < std::chrono::seconds(2)) {
    }
    ASSERT_EQ(Queued(), kBurst);

    CounterFollower follower;
    std::vector<FIFO_RUN> runs(4096);
    ASSERT_EQ(Borrow(300000, &follower, &runs), 300000u);
    EXPECT_EQ(Queued(), kBurst - 300000) << "lent bytes are no longer queued";
    std::vector<std::vector<uint8_t>> copies;
    for (const FIFO_RUN &run : runs) {
        copies.emplace_back(run.bytes, run.bytes + run.count);
    }

    uint32_t runCount = 0, bytes = 0;
    std::vector<FIFO_RUN> more(16);
    EXPECT_EQ(FIFO_BorrowRead(deviceHandle, 1000, more.data(), 16, &runCount, &bytes),
              FT_OTHER_ERROR)
        << "one borrow at a time";
    EXPECT_EQ(Queued(), kBurst - 300000) << "a refused borrow lends nothing";

    // The rest read, a purge, and a new burst streaming into the transfers.
    std::vector<uint8_t> rest(kBurst - 300000);
    uint32_t read = 0;
    ASSERT_EQ(FT_Read(deviceHandle, rest.data(), static_cast<uint32_t>(rest.size()), &read), FT_OK);
    ASSERT_EQ(read, rest.size());
    follower.Feed(rest.data(), read);
    EXPECT_EQ(follower.FirstBreak(), -1) << "what was read follows what is lent";
    ASSERT_EQ(PurgeReceive(), FT_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (size_t index = 0; index < runs.size(); ++index) {
        ASSERT_EQ(std::memcmp(runs[index].bytes, copies[index].data(), runs[index].count), 0)
            << "run " << index << " changed while it was lent";
    }
    EXPECT_EQ(FIFO_ReturnRead(deviceHandle), FT_OK);
    EXPECT_EQ(FIFO_ReturnRead(deviceHandle), FT_OK) << "nothing lent: nothing to give back";
}

TEST_F(AdapterBorrowTest, ALateCallersWholeQueueLentStaysPutAndHoldsTheChipBack)
{
    EmulatedChip &chip = Attach(fifo_emulator::kUnlimited);
    Open(65536);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CounterFollower follower;
    // Everything the queue holds, lent at once.
    std::vector<FIFO_RUN> runs(16384);
    const uint32_t lent = Borrow(8u << 20, &follower, &runs, false);
    EXPECT_GE(lent, 3u << 20) << "the queue held its capacity for a caller that read late";
    std::vector<std::vector<uint8_t>> copies;
    for (const FIFO_RUN &run : runs) {
        copies.emplace_back(run.bytes, run.bytes + run.count);
    }
    // The queue's memory is lent: the chip is held back, losing nothing,
    // once the transfers in flight are in.
    const uint64_t delivered = chip.Totals().delivered;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(chip.Totals().delivered - delivered, 1u << 20);
    for (size_t index = 0; index < runs.size(); ++index) {
        ASSERT_EQ(std::memcmp(runs[index].bytes, copies[index].data(), runs[index].count), 0)
            << "run " << index << " changed while it was lent";
    }
    ASSERT_EQ(FIFO_ReturnRead(deviceHandle), FT_OK);
    std::vector<uint8_t> block(65536);
    while (follower.Seen() < lent + (4u << 20)) {
        uint32_t read = 0;
        ASSERT_EQ(FT_Read(deviceHandle, block.data(), 65536, &read), FT_OK);
        ASSERT_GT(read, 0u);
        follower.Feed(block.data(), read);
    }
    EXPECT_EQ(follower.FirstBreak(), -1) << "nothing was lost while the queue was lent";
}

TEST_F(AdapterBorrowTest, WaitsAsAReadDoes)
{
    bus_.Attach(fifo_emulator::SingleChannelChip(kSerial),
                Stream{Source::None, 0, WhenFull::Stall, 0});
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ASSERT_EQ(FT_SetTimeouts(deviceHandle, 200, 0), FT_OK);
    std::vector<FIFO_RUN> runs(16);
    uint32_t runCount = 0xDEADBEEF, bytes = 0xDEADBEEF;
    auto start = Clock::now();
    EXPECT_EQ(FIFO_BorrowRead(deviceHandle, 0, runs.data(), 16, &runCount, &bytes), FT_OK);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50)) << "wanting nothing: no wait";
    EXPECT_EQ(runCount, 0u);
    EXPECT_EQ(bytes, 0u);
    runCount = bytes = 0xDEADBEEF;
    start = Clock::now();
    EXPECT_EQ(FIFO_BorrowRead(deviceHandle, 1000, runs.data(), 16, &runCount, &bytes), FT_OK);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(195));
    EXPECT_LT(waited, std::chrono::milliseconds(700));
    EXPECT_EQ(runCount, 0u);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(AdapterBorrowTest, LendsWhatCameBeforeAnUnplugThenFails)
{
    EmulatedChip &chip = Attach(fifo_emulator::kUnlimited);
    chip.AddFault(FaultRule{Target::BulkIn, 0, -1, 100, How::Unplug});
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ASSERT_EQ(FT_SetTimeouts(deviceHandle, 1000, 0), FT_OK);
    uint64_t delivered = 0;
    do {
        delivered = chip.Totals().delivered;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (chip.Totals().delivered != delivered);
    ASSERT_GT(delivered, 10000u);

    CounterFollower follower;
    FT_STATUS status = FT_OK;
    const auto start = Clock::now();
    while (status == FT_OK && Clock::now() - start < std::chrono::seconds(2)) {
        std::vector<FIFO_RUN> runs(64);
        uint32_t runCount = 0, bytes = 0;
        status = FIFO_BorrowRead(deviceHandle, 65536, runs.data(), 64, &runCount, &bytes);
        for (uint32_t index = 0; index < runCount; ++index) {
            follower.Feed(runs[index].bytes, runs[index].count);
        }
        FIFO_ReturnRead(deviceHandle);
    }
    EXPECT_EQ(status, FT_IO_ERROR);
    EXPECT_EQ(follower.Seen(), delivered) << "every byte before the unplug was lent first";
    EXPECT_EQ(follower.FirstBreak(), -1);
}

} // namespace
