// The receive queue alone, its transfers completed by hand as usbfs would:
// which transfer goes out next, how far the queue reaches into its
// transfers, and every byte delivered in order whether the caller keeps up
// or falls behind.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "receiver.h"

namespace {

using fifo_libftdi::kInFlightBytes;
using fifo_libftdi::kInTransfers;
using fifo_libftdi::kReceiveCapacity;
using fifo_libftdi::kStatusBytes;
using fifo_libftdi::Piece;
using fifo_libftdi::Receiver;
using fifo_libftdi::Wiring;

const uint32_t kPacket = 512;
const uint32_t kTransfer = 65536;
const uint32_t kPayload = kTransfer / kPacket * (kPacket - kStatusBytes);
const int kTransfersInFlight = static_cast<int>(kInFlightBytes / kTransfer);

class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(
            receiver_.Allocate(Wiring{nullptr, 0x81, kPacket, kTransfer, nullptr, nullptr}));
        receiver_.SetTransferSize(kTransfer);
    }

    // The transfers still out come back cancelled, so the receiver frees
    // them all.
    void TearDown() override
    {
        receiver_.Pause();
        for (libusb_transfer *transfer : inFlight_) {
            transfer->status = LIBUSB_TRANSFER_CANCELLED;
            transfer->actual_length = 0;
            receiver_.Completed(transfer);
        }
        receiver_.Release();
    }

    // What the receiver makes ready goes out, in order.
    int Claim()
    {
        libusb_transfer *ready[kInTransfers];
        const int count = receiver_.Claim(ready);
        inFlight_.insert(inFlight_.end(), ready, ready + count);
        return count;
    }

    // The oldest transfer out comes back with the counter, each packet
    // behind its status bytes: full, or with length bytes, its last packet
    // short.
    libusb_transfer *CompleteOldest(uint32_t length = 0)
    {
        libusb_transfer *transfer = inFlight_.front();
        inFlight_.erase(inFlight_.begin());
        if (length == 0) {
            length = static_cast<uint32_t>(transfer->length);
        }
        for (uint32_t offset = 0; offset < length; offset += kPacket) {
            const uint32_t end = length - offset < kPacket ? length - offset : kPacket;
            transfer->buffer[offset] = 0x31;
            if (end > 1) {
                transfer->buffer[offset + 1] = 0x60;
            }
            for (uint32_t index = kStatusBytes; index < end; ++index) {
                transfer->buffer[offset + index] = sent_++;
            }
        }
        transfer->actual_length = static_cast<int>(length);
        transfer->status = LIBUSB_TRANSFER_COMPLETED;
        receiver_.Completed(transfer);
        return transfer;
    }

    // Takes count bytes as a read does, the pieces copied, and the copies
    // done unless a case holds them; the bytes must continue the counter.
    void TakeAndCheck(uint32_t count, bool copied = true)
    {
        std::vector<uint8_t> bytes(count);
        uint32_t taken = 0;
        while (taken < count) {
            Piece pieces[256];
            uint32_t pieceCount = 0;
            const uint32_t part =
                receiver_.Take(bytes.data() + taken, count - taken, pieces, 256, &pieceCount);
            ASSERT_GT(part, 0u) << "the queue ran dry after " << taken << " bytes";
            for (uint32_t piece = 0; piece < pieceCount; ++piece) {
                std::memcpy(pieces[piece].to, pieces[piece].from, pieces[piece].count);
            }
            if (copied) {
                receiver_.Copied(pieces, pieceCount);
            } else {
                held_.insert(held_.end(), pieces, pieces + pieceCount);
            }
            taken += part;
        }
        for (uint32_t index = 0; index < count; ++index) {
            ASSERT_EQ(bytes[index], taken_) << "byte " << index << " of the take";
            ++taken_;
        }
    }

    Receiver receiver_;
    std::vector<libusb_transfer *> inFlight_;
    std::vector<Piece> held_; // copies a case has not yet ended
    uint8_t sent_ = 0;
    uint8_t taken_ = 0;
};

TEST_F(ReceiverTest, TheTransferGivenBackLastGoesOutFirst)
{
    ASSERT_EQ(Claim(), kTransfersInFlight);
    // Two rounds queued, the first read to its end transfer by transfer.
    std::vector<libusb_transfer *> first;
    for (int index = 0; index < kTransfersInFlight; ++index) {
        first.push_back(CompleteOldest());
    }
    ASSERT_EQ(Claim(), kTransfersInFlight);
    TakeAndCheck(kPayload * kTransfersInFlight);
    CompleteOldest();
    ASSERT_EQ(Claim(), 1);
    EXPECT_EQ(inFlight_.back(), first.back()) << "not the one whose buffer was read last";
}

// A read copies with the channel's lock let go: a transfer it has read to
// its end must not go out again, and be written into, before its copy ends.
TEST_F(ReceiverTest, ATransferGoesOutAgainOnlyOnceTheCopiesFromItAreDone)
{
    ASSERT_EQ(Claim(), kTransfersInFlight);
    const libusb_transfer *read = CompleteOldest();
    ASSERT_EQ(Claim(), 1);
    TakeAndCheck(kPayload, false);
    CompleteOldest();
    ASSERT_EQ(Claim(), 1);
    EXPECT_NE(inFlight_.back(), read) << "went out while a read still copied from it";
    receiver_.Copied(held_.data(), static_cast<uint32_t>(held_.size()));
    CompleteOldest();
    ASSERT_EQ(Claim(), 1);
    EXPECT_EQ(inFlight_.back(), read) << "idle once copied, and the last given back";
}

TEST_F(ReceiverTest, AReaderThatKeepsUpCyclesOneTransferMoreThanAreInFlight)
{
    ASSERT_EQ(Claim(), kTransfersInFlight);
    std::set<const libusb_transfer *> used(inFlight_.begin(), inFlight_.end());
    // As a channel does: a completion claims its replacement before the
    // caller reads what it brought.
    for (int round = 0; round < 10 * kTransfersInFlight; ++round) {
        CompleteOldest();
        ASSERT_EQ(Claim(), 1);
        used.insert(inFlight_.back());
        TakeAndCheck(kPayload);
    }
    EXPECT_EQ(used.size(), static_cast<size_t>(kTransfersInFlight + 1));
}

TEST_F(ReceiverTest, AReaderBehindGrowsTheQueueUpToItsCapacityAndLosesNothing)
{
    // The chip sends while the caller reads nothing, until the queue has no
    // room for another transfer's worth.
    int completed = 0;
    for (Claim(); !inFlight_.empty(); Claim()) {
        CompleteOldest();
        ++completed;
    }
    EXPECT_GE(receiver_.Count() + kTransfer, kReceiveCapacity - kTransfer)
        << "the queue stopped short of its capacity";
    EXPECT_LE(receiver_.Count(), kReceiveCapacity);
    EXPECT_EQ(receiver_.Count(), kPayload * static_cast<uint32_t>(completed));
    // Read back in blocks that end within packets, the transfers going out
    // again as they empty.
    while (receiver_.Count() > 0) {
        TakeAndCheck(receiver_.Count() < 50000 ? receiver_.Count() : 50000);
        Claim();
    }
    EXPECT_EQ(static_cast<int>(inFlight_.size()), kTransfersInFlight);
}

// Lends and reads of every shape: whole transfers, a head already part read,
// fewer bytes or runs wanted than a transfer holds, and transfers that end
// in a short packet or in one of status bytes alone. Each must stay within
// what was asked, carry every byte once and in order in runs none of them
// empty, and give every transfer back.
struct ShapeCase {
    const char *name;
    uint32_t readFirst; // taken by a read before the lends
    uint32_t wanted;
    uint32_t maxRuns;
    std::vector<uint32_t> lengths; // what the transfers bring
};

class ShapeTest : public ReceiverTest, public ::testing::WithParamInterface<ShapeCase> {
protected:
    // The case's transfers come back; returns them.
    std::set<const libusb_transfer *> Bring()
    {
        const ShapeCase &c = GetParam();
        std::set<const libusb_transfer *> completed;
        uint32_t brought = 0;
        for (uint32_t length : c.lengths) {
            const uint32_t packets = (length + kPacket - 1) / kPacket;
            const uint32_t last = length % kPacket;
            brought += length - packets * kStatusBytes + (last == 1 ? 1 : 0);
            completed.insert(CompleteOldest(length));
        }
        EXPECT_EQ(receiver_.Count(), brought);
        return completed;
    }

    // Given back, the case's transfers are the next to go out.
    void ExpectAllGivenBack(const std::set<const libusb_transfer *> &completed)
    {
        const size_t count = GetParam().lengths.size();
        ASSERT_EQ(Claim(), static_cast<int>(count));
        EXPECT_EQ(std::set<const libusb_transfer *>(inFlight_.end() - static_cast<long>(count),
                                                    inFlight_.end()),
                  completed)
            << "a transfer was not given back";
    }

    // One lend or read took bytes in made runs, with before queued: within
    // the case's limits, and short of them only where the queue ran dry.
    void ExpectWithinLimits(uint32_t before, uint32_t bytes, uint32_t made)
    {
        const ShapeCase &c = GetParam();
        ASSERT_GT(made, 0u);
        ASSERT_LE(made, c.maxRuns);
        ASSERT_LE(bytes, c.wanted);
        ASSERT_EQ(receiver_.Count(), before - bytes);
        ASSERT_TRUE(bytes == c.wanted || made == c.maxRuns || receiver_.Count() == 0);
    }
};

TEST_P(ShapeTest, LentRunsCarryEveryByteOnceInOrder)
{
    const ShapeCase &c = GetParam();
    ASSERT_EQ(Claim(), kTransfersInFlight);
    const std::set<const libusb_transfer *> completed = Bring();
    TakeAndCheck(c.readFirst);
    std::vector<FIFO_RUN> runs(c.maxRuns);
    while (receiver_.Count() > 0) {
        const uint32_t before = receiver_.Count();
        uint32_t bytes = 0;
        const uint32_t made = receiver_.Lend(c.wanted, runs.data(), c.maxRuns, &bytes);
        ASSERT_NO_FATAL_FAILURE(ExpectWithinLimits(before, bytes, made));
        uint32_t summed = 0;
        for (uint32_t run = 0; run < made; ++run) {
            ASSERT_GT(runs[run].count, 0u) << "run " << run;
            for (uint32_t index = 0; index < runs[run].count; ++index) {
                ASSERT_EQ(runs[run].bytes[index], taken_) << "run " << run << ", byte " << index;
                ++taken_;
            }
            summed += runs[run].count;
        }
        ASSERT_EQ(summed, bytes);
        receiver_.GiveBack();
    }
    EXPECT_FALSE(receiver_.CanLend(1, 1)) << "runs still counted with nothing queued";
    ExpectAllGivenBack(completed);
}

// The same shapes read: the pieces a take lists, copied, continue the
// counter, and every transfer read goes out again.
TEST_P(ShapeTest, TakenPiecesCarryEveryByteOnceInOrder)
{
    const ShapeCase &c = GetParam();
    ASSERT_EQ(Claim(), kTransfersInFlight);
    const std::set<const libusb_transfer *> completed = Bring();
    TakeAndCheck(c.readFirst);
    std::vector<Piece> pieces(c.maxRuns);
    std::vector<uint8_t> bytes(c.wanted);
    while (receiver_.Count() > 0) {
        const uint32_t before = receiver_.Count();
        uint32_t made = 0;
        const uint32_t taken =
            receiver_.Take(bytes.data(), c.wanted, pieces.data(), c.maxRuns, &made);
        ASSERT_NO_FATAL_FAILURE(ExpectWithinLimits(before, taken, made));
        uint32_t summed = 0;
        for (uint32_t piece = 0; piece < made; ++piece) {
            ASSERT_GT(pieces[piece].count, 0u) << "piece " << piece;
            ASSERT_EQ(pieces[piece].to, bytes.data() + summed) << "piece " << piece;
            std::memcpy(pieces[piece].to, pieces[piece].from, pieces[piece].count);
            summed += pieces[piece].count;
        }
        ASSERT_EQ(summed, taken);
        receiver_.Copied(pieces.data(), made);
        for (uint32_t index = 0; index < taken; ++index) {
            ASSERT_EQ(bytes[index], taken_) << "byte " << index;
            ++taken_;
        }
    }
    ExpectAllGivenBack(completed);
}

const uint32_t kRunsOfATransfer = kTransfer / kPacket;

INSTANTIATE_TEST_SUITE_P(
    Shapes, ShapeTest,
    ::testing::Values(
        ShapeCase{
            "WholeTransfers", 0, kTransfer, kRunsOfATransfer, {kTransfer, kTransfer, kTransfer}},
        ShapeCase{"AHeadReadInto", 700, kTransfer, kRunsOfATransfer, {kTransfer, kTransfer}},
        ShapeCase{"MoreThanATransfer", 0, 4 * kTransfer, 1000, {kTransfer, kTransfer, kTransfer}},
        ShapeCase{"FewerBytesThanATransfer", 0, 1000, 1000, {kTransfer, kTransfer}},
        ShapeCase{"FewerRunsThanATransfer", 0, kTransfer, 3, {kTransfer}},
        ShapeCase{
            "OneRunShortOfATransfer", 0, kTransfer, kRunsOfATransfer - 1, {kTransfer, kTransfer}},
        ShapeCase{
            "OneByteShortOfATransfer", 0, kPayload - 1, kRunsOfATransfer, {kTransfer, kTransfer}},
        ShapeCase{"BytesEndingOnAPacket", 0, 5 * (kPacket - kStatusBytes), 1000, {kTransfer}},
        ShapeCase{"ShortLastPackets", 0, kTransfer, 1000, {3 * kPacket + 100, kPacket + 3, 7}},
        ShapeCase{"StatusBytesAloneAtTheEnd", 0, kTransfer, 1000, {2 * kPacket + 2, kPacket + 1}},
        ShapeCase{"AShortHeadReadInto", 600, kTransfer, 1000, {3 * kPacket + 100, kTransfer}}),
    [](const ::testing::TestParamInfo<ShapeCase> &shape) { return std::string(shape.param.name); });

} // namespace
