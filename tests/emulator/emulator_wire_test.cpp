// The emulated chip seen by a bare libusb client, with no adapter between:
// what it does on the wire is what real silicon does, or the adapter's
// tests prove nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <libusb.h>
#include <memory>
#include <numeric>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "device_serial.h"
#include "stream_helpers.h"
#include "testbed.h"
#include "transport_under_test.h"

using fifo_emulator::ChipModel;
using fifo_emulator::EmulatedChip;
using fifo_emulator::FaultRule;
using fifo_emulator::How;
using fifo_emulator::Source;
using fifo_emulator::Stream;
using fifo_emulator::Target;
using fifo_emulator::WhenFull;
using Clock = std::chrono::steady_clock;

namespace {

const unsigned char kIn = 0x81;
const unsigned char kOut = 0x02;

// Channel A of the first FTDI chip on the bus, claimed as any program would.
class RawClient {
public:
    explicit RawClient(uint16_t productId)
    {
        libusb_init(&context_);
        handle_ = libusb_open_device_with_vid_pid(context_, 0x0403, productId);
        if (handle_ != nullptr) {
            libusb_set_auto_detach_kernel_driver(handle_, 1);
            claimed_ = libusb_claim_interface(handle_, 0) == LIBUSB_SUCCESS && EnterSyncFifo();
        }
    }
    ~RawClient()
    {
        if (handle_ != nullptr) {
            libusb_release_interface(handle_, 0);
            libusb_close(handle_);
        }
        libusb_exit(context_);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool Ready() const { return claimed_; }
    int ClaimAgain() { return libusb_claim_interface(handle_, 0); }
    int ClearHalt(unsigned char endpoint) { return libusb_clear_halt(handle_, endpoint); }
    int Bulk(unsigned char endpoint, std::vector<uint8_t> *buffer, int *moved, unsigned timeoutMs)
    {
        return libusb_bulk_transfer(handle_, endpoint, buffer->data(),
                                    static_cast<int>(buffer->size()), moved, timeoutMs);
    }
    int SetLatency(uint16_t milliseconds)
    {
        return libusb_control_transfer(handle_, 0x40, 0x09, milliseconds, 1, nullptr, 0, 1000);
    }
    // The bit mode reset, then synchronous FIFO mode: the FPGA's clock
    // runs, and the FIFOs move data.
    bool EnterSyncFifo()
    {
        return libusb_control_transfer(handle_, 0x40, 0x0B, 0x0000, 1, nullptr, 0, 1000) == 0 &&
               libusb_control_transfer(handle_, 0x40, 0x0B, 0x40FF, 1, nullptr, 0, 1000) == 0;
    }
    libusb_context *Context() const { return context_; }
    libusb_device_handle *Handle() const { return handle_; }

private:
    libusb_context *context_ = nullptr;
    libusb_device_handle *handle_ = nullptr;
    bool claimed_ = false;
};

// The data bytes of an IN transfer, each 512-byte packet's two status bytes
// taken off.
std::vector<uint8_t> DataOf(const std::vector<uint8_t> &transfer, int length)
{
    std::vector<uint8_t> data;
    for (int offset = 0; offset < length; offset += 512) {
        const int end = std::min(length, offset + 512);
        data.insert(data.end(), transfer.begin() + std::min(offset + 2, end),
                    transfer.begin() + end);
    }
    return data;
}

using stream_helpers::CounterRun;
using stream_helpers::MillisecondsSince;

struct ChipCase {
    const char *name;
    ChipModel model;
    uint32_t fifoBytes; // each way, as the data sheet gives it
};
FIFO_PRINT_ROW_AS_NAME(ChipCase)

const ChipCase kChips[] = {{"FT232H", fifo_emulator::SingleChannelChip(DEVICE_SERIAL), 1024},
                           {"FT2232H", fifo_emulator::DualChannelChip(DEVICE_SERIAL), 4096}};

class ChipFifoTest : public ::testing::TestWithParam<ChipCase> {
protected:
    fifo_emulator::Testbed bus_{TransportUnderTest()};
};

TEST_P(ChipFifoTest, ReceiveFifoHoldsTheChipsSizeWhileNobodyReads)
{
    const ChipModel &model = GetParam().model;
    EmulatedChip &chip = bus_.Attach(
        model, Stream{Source::Counter, 1000000, WhenFull::Drop, fifo_emulator::kUnlimited});
    RawClient client(model.productId);
    ASSERT_TRUE(client.Ready());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<uint8_t> transfer(16384);
    int moved = 0;
    ASSERT_EQ(client.Bulk(kIn, &transfer, &moved, 1000), LIBUSB_SUCCESS);
    const fifo_emulator::Tally tally = chip.Totals();
    EXPECT_GT(tally.lost, 0u) << "a source of 1 MB/s overran the FIFO in 50 ms";
    const std::vector<uint8_t> data = DataOf(transfer, moved);
    ASSERT_GT(data.size(), GetParam().fifoBytes);
    EXPECT_GE(CounterRun(data), GetParam().fifoBytes) << "what the FIFO held comes first, whole";
    EXPECT_EQ(tally.breaksDelivered, 1u) << "the transfer crosses the one drop before it came";
    // Whether a byte counter shows that drop: not when it is a multiple of
    // 256 bytes long. The FIFO may have filled and dropped again by the
    // time the tally is read, if this thread is slow to read it; that drop
    // is not in the transfer.
    if (tally.breaksDeliveredCounter8 > 0) {
        EXPECT_EQ(CounterRun(data), GetParam().fifoBytes) << "then the gap the drop left";
    }
}

TEST_P(ChipFifoTest, ChipThatTakesNoMoreLeavesTheOutTransferPendingOnceItsFifoIsFull)
{
    const ChipModel &model = GetParam().model;
    EmulatedChip &chip = bus_.Attach(model, Stream{Source::None, 0, WhenFull::Stall, 0});
    RawClient client(model.productId);
    ASSERT_TRUE(client.Ready());
    std::vector<uint8_t> block(2 * GetParam().fifoBytes, 0x3C);
    int moved = 0;
    EXPECT_EQ(client.Bulk(kOut, &block, &moved, 200), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(static_cast<uint32_t>(moved), GetParam().fifoBytes);
    EXPECT_EQ(chip.Written(0).count, GetParam().fifoBytes);
    EXPECT_EQ(chip.Written(0).digest, fifo_emulator::Digest(block.data(), GetParam().fifoBytes));
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipFifoTest, ::testing::ValuesIn(kChips), CaseName());

class EmulatorWireTest : public ::testing::Test {
protected:
    fifo_emulator::Testbed bus_{TransportUnderTest()};
};

TEST_F(EmulatorWireTest, InTransferFillsAtTheSourcesRateNotAtOnce)
{
    bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL),
                Stream{Source::Counter, 2000000, WhenFull::Stall, fifo_emulator::kUnlimited});
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    std::vector<uint8_t> transfer(65536);
    int moved = 0;
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(client.Bulk(kIn, &transfer, &moved, 2000), LIBUSB_SUCCESS);
    EXPECT_EQ(moved, 65536) << "packets kept coming inside the latency time: the transfer fills";
    // 65280 data bytes at 2 MB/s, less the 1 KiB the FIFO may have held.
    EXPECT_GE(MillisecondsSince(start), 28);
    EXPECT_EQ(CounterRun(DataOf(transfer, moved)), 65280u);
}

TEST_F(EmulatorWireTest, TransferCarriedInSeveralUrbsEndsAtItsFirstShortPacket)
{
    // 64 KiB is four URBs of 16 KiB to libusb here. A packet of this slow
    // source goes short at the 2 ms timer; the kernel then cancels the
    // URBs that follow in the series, so nothing lands after the short one
    // and every packet of the transfer starts on a 512-byte boundary.
    EmulatedChip &chip =
        bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL),
                    Stream{Source::Counter, 200000, WhenFull::Stall, fifo_emulator::kUnlimited});
    chip.SetScatterGather(false); // URBs of 16 KiB are the case
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    ASSERT_EQ(client.SetLatency(2), 0);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> transfer(65536);
        int moved = 0;
        ASSERT_EQ(client.Bulk(kIn, &transfer, &moved, 1000), LIBUSB_SUCCESS);
        ASSERT_LT(moved, 16384) << "the source is too slow to fill a URB";
        // The counter never has 0x60 after 0x31: such a pair is a packet's status.
        for (size_t offset = 0; offset + 1 < static_cast<size_t>(moved); ++offset) {
            const bool status = transfer[offset] == 0x31 && transfer[offset + 1] == 0x60;
            EXPECT_EQ(status, offset % 512 == 0)
                << "round " << round << ", offset " << offset << " of " << moved;
        }
    }
}

class LatencyTimerTest : public EmulatorWireTest, public ::testing::WithParamInterface<int> {};

TEST_P(LatencyTimerTest, TransferWithNoDataCompletesWithTheStatusBytesWhenTheTimerRunsOut)
{
    bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    ASSERT_EQ(client.SetLatency(static_cast<uint16_t>(GetParam())), 0);
    std::vector<uint8_t> transfer(4096);
    int moved = 0;
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(client.Bulk(kIn, &transfer, &moved, 2000), LIBUSB_SUCCESS);
    const long long elapsed = MillisecondsSince(start);
    EXPECT_EQ(moved, 2);
    EXPECT_GE(elapsed, GetParam());
    EXPECT_LT(elapsed, GetParam() + 100);
}

INSTANTIATE_TEST_SUITE_P(Milliseconds, LatencyTimerTest, ::testing::Values(5, 40));

// Bulk transfers of odd sizes, as a Linux host controller ends them
// through usbfs. The chip never sends a zero-length packet: each packet
// is its two status bytes and up to 510 of data, sent when a full one is
// ready or at the latency timer. An IN ends at a short packet or when its
// buffer is full; a packet longer than the room left is babble, and the
// URB ends in overflow with the bytes that fit. A zero-length OUT is one
// zero-length packet, which the chip acknowledges and drops.
enum class FarSide {
    Idle,      // nothing to send: the status packet at each latency timer
    Flowing,   // a counter faster than any host reads
    Scheduled, // the counter's first bytes, put in the FIFO at the claim
};

struct OddUrbCase {
    const char *name;
    unsigned char endpoint;
    bool syncFifo; // false: the bit mode reset after it, which stops the FPGA's clock
    FarSide far;
    size_t scheduled; // bytes, for FarSide::Scheduled
    size_t size;
    int expected;
    int moved;
};
FIFO_PRINT_ROW_AS_NAME(OddUrbCase)

const bool kSyncFifo = true;
const bool kResetMode = false;

const OddUrbCase kOddUrbs[] = {
    // What the chip sends into an IN buffer that is not whole packets.
    {"Bytes64WhileDataFlows", kIn, kSyncFifo, FarSide::Flowing, 0, 64, LIBUSB_ERROR_OVERFLOW, 64},
    {"Bytes576WhileDataFlows", kIn, kSyncFifo, FarSide::Flowing, 0, 576, LIBUSB_ERROR_OVERFLOW,
     576},
    {"Bytes512WhileDataFlows", kIn, kSyncFifo, FarSide::Flowing, 0, 512, LIBUSB_SUCCESS, 512},
    {"Bytes16384WhileDataFlows", kIn, kSyncFifo, FarSide::Flowing, 0, 16384, LIBUSB_SUCCESS, 16384},
    {"OneByteWhileDataFlows", kIn, kSyncFifo, FarSide::Flowing, 0, 1, LIBUSB_ERROR_OVERFLOW, 1},
    {"ZeroBytesWhileDataFlows", kIn, kSyncFifo, FarSide::Flowing, 0, 0, LIBUSB_ERROR_OVERFLOW, 0},
    // Against the status packet alone, which the latency timer sends.
    {"OneByteAgainstTheStatusPacket", kIn, kSyncFifo, FarSide::Idle, 0, 1, LIBUSB_ERROR_OVERFLOW,
     1},
    {"TwoBytesTakeTheStatusPacket", kIn, kSyncFifo, FarSide::Idle, 0, 2, LIBUSB_SUCCESS, 2},
    {"ZeroBytesAgainstTheStatusPacket", kIn, kSyncFifo, FarSide::Idle, 0, 0, LIBUSB_ERROR_OVERFLOW,
     0},
    {"OneByteOutOfFifoMode", kIn, kResetMode, FarSide::Idle, 0, 1, LIBUSB_ERROR_OVERFLOW, 1},
    {"ZeroBytesOutOfFifoMode", kIn, kResetMode, FarSide::Idle, 0, 0, LIBUSB_ERROR_OVERFLOW, 0},
    // 600 bytes: a full packet, then 88 bytes of room for the short one.
    {"ShortPacketEndsBytes600", kIn, kSyncFifo, FarSide::Scheduled, 520, 600, LIBUSB_SUCCESS, 524},
    {"PacketThatFillsBytes600", kIn, kSyncFifo, FarSide::Scheduled, 596, 600, LIBUSB_SUCCESS, 600},
    {"PacketPastTheEndOfBytes600", kIn, kSyncFifo, FarSide::Scheduled, 597, 600,
     LIBUSB_ERROR_OVERFLOW, 600},
    // A zero-length OUT, in either mode.
    {"ZeroBytesOutInFifoMode", kOut, kSyncFifo, FarSide::Idle, 0, 0, LIBUSB_SUCCESS, 0},
    {"ZeroBytesOutOutOfFifoMode", kOut, kResetMode, FarSide::Idle, 0, 0, LIBUSB_SUCCESS, 0},
};

class OddUrbTest : public EmulatorWireTest, public ::testing::WithParamInterface<OddUrbCase> {};

TEST_P(OddUrbTest, EndsAsAHostControllerEndsIt)
{
    const OddUrbCase &row = GetParam();
    Stream stream{Source::None, 0, WhenFull::Stall, fifo_emulator::kUnlimited};
    if (row.far == FarSide::Flowing) {
        stream.source = Source::Counter;
        stream.rate = fifo_emulator::kUnlimited;
    }
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL), stream);
    if (row.far == FarSide::Scheduled) {
        std::vector<uint8_t> counter(row.scheduled);
        std::iota(counter.begin(), counter.end(), 0);
        chip.ScheduleReceive(0, 0, counter);
    }
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    if (!row.syncFifo) {
        ASSERT_EQ(libusb_control_transfer(client.Handle(), 0x40, 0x0B, 0x0000, 1, nullptr, 0, 1000),
                  0);
    }
    std::vector<uint8_t> transfer(row.size, 0xEE);
    int moved = -1;
    EXPECT_EQ(client.Bulk(row.endpoint, &transfer, &moved, 1000), row.expected);
    ASSERT_EQ(moved, row.moved);
    if (row.endpoint == kOut) {
        EXPECT_EQ(chip.Written(0).count, 0u) << "a zero-length packet brings the sink nothing";
        // What comes after it arrives as it was sent.
        std::vector<uint8_t> block(100);
        std::iota(block.begin(), block.end(), 7);
        ASSERT_EQ(client.Bulk(kOut, &block, &moved, 1000), LIBUSB_SUCCESS);
        EXPECT_EQ(moved, 100);
        EXPECT_EQ(chip.Written(0).count, 100u);
        EXPECT_EQ(chip.Written(0).digest, fifo_emulator::Digest(block.data(), block.size()));
        return;
    }
    // Every packet leads with the status bytes, as far as it came.
    for (int offset = 0; offset < moved; offset += 512) {
        EXPECT_EQ(transfer[static_cast<size_t>(offset)], 0x31) << "offset " << offset;
        if (offset + 1 < moved) {
            EXPECT_EQ(transfer[static_cast<size_t>(offset) + 1], 0x60) << "offset " << offset;
        }
    }
    const std::vector<uint8_t> data = DataOf(transfer, moved);
    EXPECT_EQ(CounterRun(data), data.size()) << "the data that fit is the counter's, in order";
    if (row.far == FarSide::Scheduled && !data.empty()) {
        EXPECT_EQ(data.front(), 0) << "the scheduled bytes come from their first";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OddUrbTest, ::testing::ValuesIn(kOddUrbs), CaseName());

// A transfer of 64 KiB is four URBs of 16 KiB to libusb here. A fault on
// one of them takes effect at that URB's turn: the URBs before it carry
// their data, the transfer ends with the fault, and libusb has every URB
// back before it reports. A chip that answered the faulted URB first made
// libusb free the transfer with URBs still pending.
struct UrbFaultCase {
    const char *name;
    How how;
    int urb; // which URB of the transfer, from 0
    int expected;
};
FIFO_PRINT_ROW_AS_NAME(UrbFaultCase)

class UrbFaultTest : public EmulatorWireTest, public ::testing::WithParamInterface<UrbFaultCase> {};

TEST_P(UrbFaultTest, TakesEffectAtItsUrbsTurnAfterTheUrbsBeforeIt)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL),
                                     Stream{Source::Counter, fifo_emulator::kUnlimited,
                                            WhenFull::Stall, fifo_emulator::kUnlimited});
    chip.AddFault(FaultRule{Target::BulkIn, 0, -1, static_cast<uint32_t>(GetParam().urb + 1),
                            GetParam().how});
    chip.SetScatterGather(false); // URBs of 16 KiB are the case
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    std::vector<uint8_t> transfer(65536);
    int moved = -1;
    EXPECT_EQ(client.Bulk(kIn, &transfer, &moved, 1000), GetParam().expected);
    EXPECT_EQ(moved, 16384 * GetParam().urb) << "the URBs before the faulted one carried data";
    EXPECT_EQ(CounterRun(DataOf(transfer, moved)), DataOf(transfer, moved).size());
    if (GetParam().how == How::Stall) {
        // A halted endpoint answers nothing more until the host clears it.
        std::vector<uint8_t> next(512);
        EXPECT_EQ(client.Bulk(kIn, &next, &moved, 100), LIBUSB_ERROR_TIMEOUT);
        ASSERT_EQ(client.ClearHalt(kIn), LIBUSB_SUCCESS);
        EXPECT_EQ(client.Bulk(kIn, &next, &moved, 1000), LIBUSB_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urbs, UrbFaultTest,
    ::testing::Values(UrbFaultCase{"StallOnTheFirst", How::Stall, 0, LIBUSB_ERROR_PIPE},
                      UrbFaultCase{"StallInTheMiddle", How::Stall, 1, LIBUSB_ERROR_PIPE},
                      UrbFaultCase{"StallOnTheLast", How::Stall, 3, LIBUSB_ERROR_PIPE},
                      UrbFaultCase{"ProtocolOnTheFirst", How::Eproto, 0, LIBUSB_ERROR_IO},
                      UrbFaultCase{"ProtocolInTheMiddle", How::Eproto, 2, LIBUSB_ERROR_IO},
                      UrbFaultCase{"OverflowOnTheLast", How::Overflow, 3, LIBUSB_ERROR_OVERFLOW},
                      UrbFaultCase{"GoneInTheMiddle", How::Enodev, 1, LIBUSB_ERROR_NO_DEVICE}),
    CaseName());

// A failed URB completes at its turn: a program waiting for it in poll
// hears of it then, not when its own timeout gives up, over both
// transports.
struct HeardCase {
    const char *name;
    Target target;
    How how;
    int expected;
};
FIFO_PRINT_ROW_AS_NAME(HeardCase)

class FaultHeardTest : public EmulatorWireTest, public ::testing::WithParamInterface<HeardCase> {};

TEST_P(FaultHeardTest, LongBeforeTheProgramsTimeout)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL),
                                     Stream{Source::Counter, 1000000, WhenFull::Stall, 0});
    chip.AddFault(FaultRule{GetParam().target, 0, -1, 1, GetParam().how});
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    std::vector<uint8_t> transfer(65536);
    int moved = -1;
    const unsigned kTimeoutMs = 5000;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(client.Bulk(GetParam().target == Target::BulkIn ? kIn : kOut, &transfer, &moved,
                          kTimeoutMs),
              GetParam().expected);
    const long long took = MillisecondsSince(start);
    RecordProperty("milliseconds", static_cast<int>(took));
    EXPECT_LT(took, kTimeoutMs / 2) << "the failure waited for the program's timeout";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultHeardTest,
    ::testing::Values(HeardCase{"StallIn", Target::BulkIn, How::Stall, LIBUSB_ERROR_PIPE},
                      HeardCase{"ProtocolIn", Target::BulkIn, How::Eproto, LIBUSB_ERROR_IO},
                      HeardCase{"StallOut", Target::BulkOut, How::Stall, LIBUSB_ERROR_PIPE},
                      HeardCase{"ProtocolOut", Target::BulkOut, How::Eproto, LIBUSB_ERROR_IO}),
    CaseName());

// A process forked without exec, as a test runner or a server forks: over
// the socket its open and reads work as its parent's; a chip inside the
// parent is not the child's to reach, and its open fails plainly instead
// of finding a chip that never answers.
TEST_F(EmulatorWireTest, ChildForkedWithoutExecWorksOrFailsItsOpen)
{
    bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL), Stream{Source::Counter});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RawClient client(0x6014);
        if (!client.Ready()) {
            _exit(client.Handle() == nullptr ? 3 : 4);
        }
        std::vector<uint8_t> transfer(4096);
        int moved = 0;
        _exit(client.Bulk(kIn, &transfer, &moved, 2000) == LIBUSB_SUCCESS && moved > 2 ? 0 : 5);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const bool inprocess = TransportUnderTest() == fifo_emulator::Transport::Inprocess;
    EXPECT_EQ(WEXITSTATUS(status), inprocess ? 3 : 0)
        << "0: opened and read; 3: the open failed; 4: not claimed; 5: nothing read";
}

// What the chip answers on its control endpoint, request by request, as a
// high-speed FT232H does: the standard requests of every device, the vendor
// requests it knows, and a stall for any other.
struct ControlCase {
    const char *name;
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    int expected;                // the bytes the data stage moved, or a libusb error
    std::vector<uint8_t> answer; // its leading bytes, when it moved any
};
FIFO_PRINT_ROW_AS_NAME(ControlCase)

const ControlCase kControlCases[] = {
    {"DeviceStatusBusPowered", 0x80, 0x00, 0, 0, 2, 2, {0x00, 0x00}},
    {"InterfaceStatus", 0x81, 0x00, 0, 0, 2, 2, {0x00, 0x00}},
    // usbfs refuses a request to an interface it finds none of (ENOENT), which
    // libusb reports as an I/O error.
    {"NoSuchInterfaceStatus", 0x81, 0x00, 0, 1, 2, LIBUSB_ERROR_IO, {}},
    {"EndpointStatusNotHalted", 0x82, 0x00, 0, 0x81, 2, 2, {0x00, 0x00}},
    {"NoSuchEndpointStatus", 0x82, 0x00, 0, 0x85, 2, LIBUSB_ERROR_IO, {}},
    {"DeviceDescriptor", 0x80, 0x06, 0x0100, 0, 18, 18, {18, 0x01, 0x00, 0x02}},
    {"ConfigurationHeaderAlone", 0x80, 0x06, 0x0200, 0, 9, 9, {9, 0x02, 32, 0, 1, 1, 0, 0x80, 50}},
    {"ConfigurationWhole", 0x80, 0x06, 0x0200, 0, 255, 32, {9, 0x02}},
    {"ConfigurationCutShort", 0x80, 0x06, 0x0200, 0, 4, 4, {9, 0x02, 32, 0}},
    {"Languages", 0x80, 0x06, 0x0300, 0, 255, 4, {4, 0x03, 0x09, 0x04}},
    {"Manufacturer", 0x80, 0x06, 0x0301, 0x0409, 255, 10, {10, 0x03, 'F', 0, 'T', 0}},
    {"NoFourthString", 0x80, 0x06, 0x0304, 0x0409, 255, LIBUSB_ERROR_PIPE, {}},
    {"DeviceQualifier", 0x80, 0x06, 0x0600, 0, 10, 10, {10, 0x06, 0x00, 0x02, 0, 0, 0, 64, 1, 0}},
    {"OtherSpeedConfiguration", 0x80, 0x06, 0x0700, 0, 255, 32, {9, 0x07, 32, 0}},
    {"BosOfAUsb20Device", 0x80, 0x06, 0x0F00, 0, 5, LIBUSB_ERROR_PIPE, {}},
    {"GetConfiguration", 0x80, 0x08, 0, 0, 1, 1, {1}},
    {"GetInterface", 0x81, 0x0A, 0, 0, 1, 1, {0}},
    {"SetAlternateOne", 0x01, 0x0B, 1, 0, 0, LIBUSB_ERROR_PIPE, {}},
    {"ModemStatusAsThePacketsLeadWithIt", 0xC0, 0x05, 0, 1, 2, 2, {0x31, 0x60}},
    {"LatencyTimer", 0xC0, 0x0A, 0, 1, 1, 1, {16}},
    {"Pins", 0xC0, 0x0C, 0, 1, 1, 1, {0xFF}},
    {"EepromWordZero", 0xC0, 0x90, 0, 0, 2, 2, {}},
    {"UnknownVendorRequest", 0xC0, 0x55, 0, 1, 2, LIBUSB_ERROR_PIPE, {}},
    {"KnownRequestTheWrongWay", 0xC0, 0x09, 2, 1, 1, LIBUSB_ERROR_PIPE, {}},
    {"ClassRequest", 0xA1, 0x01, 0, 0, 2, LIBUSB_ERROR_PIPE, {}},
    {"SetLatency", 0x40, 0x09, 2, 1, 0, 0, {}},
};

class ControlTest : public EmulatorWireTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlTest, AnswersAsTheChipDoes)
{
    bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL), Stream{});
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    const ControlCase &row = GetParam();
    std::vector<uint8_t> data(std::max<size_t>(row.length, 1), 0xEE);
    const int result = libusb_control_transfer(client.Handle(), row.requestType, row.request,
                                               row.value, row.index, data.data(), row.length, 1000);
    ASSERT_EQ(result, row.expected);
    for (size_t at = 0; at < row.answer.size(); ++at) {
        EXPECT_EQ(data[at], row.answer[at]) << "byte " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, ControlTest, ::testing::ValuesIn(kControlCases), CaseName());

// A halt the host sets and clears with the standard requests shows in the
// endpoint's status and stalls the endpoint's transfers meanwhile.
TEST_F(EmulatorWireTest, EndpointHaltIsSetShownAndCleared)
{
    bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL), Stream{Source::Counter});
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    libusb_device_handle *handle = client.Handle();
    uint8_t status[2] = {0xEE, 0xEE};
    ASSERT_EQ(libusb_control_transfer(handle, 0x02, 0x03, 0, kIn, nullptr, 0, 1000), 0);
    ASSERT_EQ(libusb_control_transfer(handle, 0x82, 0x00, 0, kIn, status, 2, 1000), 2);
    EXPECT_EQ(status[0], 1) << "the halt bit";
    std::vector<uint8_t> transfer(512);
    int moved = 0;
    EXPECT_EQ(client.Bulk(kIn, &transfer, &moved, 1000), LIBUSB_ERROR_PIPE)
        << "a halted endpoint answers the next transfer with a stall";
    ASSERT_EQ(libusb_control_transfer(handle, 0x02, 0x01, 0, kIn, nullptr, 0, 1000), 0);
    ASSERT_EQ(libusb_control_transfer(handle, 0x82, 0x00, 0, kIn, status, 2, 1000), 2);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(client.Bulk(kIn, &transfer, &moved, 1000), LIBUSB_SUCCESS);
}

// The EEPROM word by word: what a write leaves reads back, an erase leaves
// all ones, and none of it changes what the chip came up as until the
// next power-up.
TEST_F(EmulatorWireTest, EepromIsReadWrittenAndErasedWordByWord)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL), Stream{});
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    libusb_device_handle *handle = client.Handle();
    auto readWord = [handle](uint16_t address) {
        uint8_t bytes[2] = {0, 0};
        EXPECT_EQ(libusb_control_transfer(handle, 0xC0, 0x90, 0, address, bytes, 2, 1000), 2);
        return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    };
    const std::vector<uint16_t> image = chip.Model().eeprom;
    ASSERT_EQ(image.size(), 128u);
    for (uint16_t address = 0; address < image.size(); ++address) {
        ASSERT_EQ(readWord(address), image[address]) << "word " << address;
    }
    ASSERT_EQ(libusb_control_transfer(handle, 0x40, 0x91, 0xBEEF, 5, nullptr, 0, 1000), 0);
    EXPECT_EQ(readWord(5), 0xBEEF);
    EXPECT_EQ(chip.Eeprom()[5], 0xBEEF);
    ASSERT_EQ(libusb_control_transfer(handle, 0x40, 0x92, 0, 0, nullptr, 0, 1000), 0);
    EXPECT_EQ(chip.Eeprom(), std::vector<uint16_t>(128, 0xFFFF));
    unsigned char serial[64] = {};
    ASSERT_GT(libusb_get_string_descriptor_ascii(handle, 3, serial, sizeof serial), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(serial), DEVICE_SERIAL)
        << "the chip read its EEPROM at power-up";
}

// A board that an unplug took off the bus comes back after its time as a
// fresh power-up: a new device number on the same port, the EEPROM as the
// host left it read anew (here erased, so the chip shows no serial), its
// FIFOs empty, the serial driver bound again, and a fault planned for the
// Nth transfer spent while one for every transfer holds on.
TEST_F(EmulatorWireTest, BoardUnpluggedComesBackPoweredUpAgainAtANewDeviceNumber)
{
    auto built = std::make_unique<EmulatedChip>(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    built->AddFault(FaultRule{Target::BulkIn, 0, -1, 2, How::Unplug});
    built->AddFault(FaultRule{Target::BulkOut, 0, -1, 0, How::Stall});
    EmulatedChip &first =
        bus_.Attach(std::move(built), TransportUnderTest(), std::chrono::milliseconds(100));
    {
        RawClient client(0x6014);
        ASSERT_TRUE(client.Ready());
        ASSERT_EQ(libusb_control_transfer(client.Handle(), 0x40, 0x92, 0, 0, nullptr, 0, 1000), 0);
        std::vector<uint8_t> transfer(16384);
        int moved = 0;
        ASSERT_EQ(client.Bulk(kIn, &transfer, &moved, 1000), LIBUSB_SUCCESS);
        EXPECT_EQ(client.Bulk(kIn, &transfer, &moved, 1000), LIBUSB_ERROR_NO_DEVICE);
    }
    for (int wait = 0; wait < 500 && bus_.Replugs(0) == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(bus_.Replugs(0), 1);
    const EmulatedChip &again = bus_.Current(0);
    ASSERT_NE(&again, &first);
    EXPECT_EQ(again.Eeprom(), std::vector<uint16_t>(128, 0xFFFF));
    EXPECT_EQ(again.Totals().delivered, 0u);
    EXPECT_TRUE(again.KernelDriverBound(0));
    std::FILE *devnum = std::fopen("/sys/bus/usb/devices/1-2/devnum", "r");
    ASSERT_NE(devnum, nullptr) << "the board is not back on its port";
    int number = 0;
    EXPECT_EQ(std::fscanf(devnum, "%d", &number), 1);
    std::fclose(devnum);
    EXPECT_EQ(number, 3);
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    EXPECT_EQ(libusb_get_device_address(libusb_get_device(client.Handle())), 3);
    libusb_device_descriptor descriptor{};
    ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(client.Handle()), &descriptor), 0);
    EXPECT_EQ(descriptor.iSerialNumber, 0) << "an erased EEPROM gives no serial";
    std::vector<uint8_t> transfer(16384);
    int moved = 0;
    for (int transfers = 0; transfers < 3; ++transfers) {
        EXPECT_EQ(client.Bulk(kIn, &transfer, &moved, 1000), LIBUSB_SUCCESS)
            << "the unplug planned for the second transfer came again";
    }
    std::vector<uint8_t> written(512, 0x55);
    EXPECT_EQ(client.Bulk(kOut, &written, &moved, 1000), LIBUSB_ERROR_PIPE)
        << "the board came back without the stall planned for every OUT transfer";
}

// A host that takes a scatter-gather list, as xHCI does, gets a transfer of
// 64 KiB as one URB; one that takes none, as a series of four.
struct HostCase {
    const char *name;
    bool scatterGather;
    int firstResult; // of the first transfer, its second URB faulted
    int firstMoved;
};
FIFO_PRINT_ROW_AS_NAME(HostCase)

class HostTest : public EmulatorWireTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostTest, TransferIsAsManyUrbsAsTheHostNeeds)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL),
                                     Stream{Source::Counter, fifo_emulator::kUnlimited,
                                            WhenFull::Stall, fifo_emulator::kUnlimited});
    chip.SetScatterGather(GetParam().scatterGather);
    chip.AddFault(FaultRule{Target::BulkIn, 0, -1, 2, How::Eproto});
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    std::vector<uint8_t> transfer(65536);
    int moved = -1;
    EXPECT_EQ(client.Bulk(kIn, &transfer, &moved, 1000), GetParam().firstResult);
    EXPECT_EQ(moved, GetParam().firstMoved);
    EXPECT_EQ(CounterRun(DataOf(transfer, moved)), DataOf(transfer, moved).size());
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostTest,
                         ::testing::Values(HostCase{"ScatterGather", true, LIBUSB_SUCCESS, 65536},
                                           HostCase{"UrbsOf16KiB", false, LIBUSB_ERROR_IO, 16384}),
                         CaseName());

TEST_F(EmulatorWireTest, OutTransferFaultedInTheMiddleMovesTheUrbsBeforeIt)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    chip.AddFault(FaultRule{Target::BulkOut, 0, -1, 3, How::Eproto});
    chip.SetScatterGather(false); // URBs of 16 KiB are the case
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    std::vector<uint8_t> block(65536);
    std::iota(block.begin(), block.end(), 0);
    int moved = -1;
    EXPECT_EQ(client.Bulk(kOut, &block, &moved, 1000), LIBUSB_ERROR_IO);
    EXPECT_EQ(moved, 2 * 16384);
    EXPECT_EQ(chip.Written(0).count, 2u * 16384u);
    EXPECT_EQ(chip.Written(0).digest, fifo_emulator::Digest(block.data(), 2 * 16384));
}

TEST_F(EmulatorWireTest, HungUrbHoldsBackTheEndpointUntilTheHostDiscardsIt)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL),
                                     Stream{Source::Counter, fifo_emulator::kUnlimited,
                                            WhenFull::Stall, fifo_emulator::kUnlimited});
    chip.AddFault(FaultRule{Target::BulkIn, 0, -1, 2, How::Hang});
    chip.SetScatterGather(false); // URBs of 16 KiB are the case
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    std::vector<uint8_t> transfer(65536);
    int moved = -1;
    EXPECT_EQ(client.Bulk(kIn, &transfer, &moved, 300), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(moved, 16384) << "the first URB came, the hung one and those after it did not";
    std::vector<uint8_t> next(512);
    EXPECT_EQ(client.Bulk(kIn, &next, &moved, 1000), LIBUSB_SUCCESS)
        << "the endpoint goes on once the hung URB is discarded";
}

TEST_F(EmulatorWireTest, InterfaceHeldByOneProgramIsRefusedToAnother)
{
    bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    auto first = std::make_unique<RawClient>(0x6014);
    ASSERT_TRUE(first->Ready());
    RawClient second(0x6014);
    EXPECT_FALSE(second.Ready()) << "the kernel refuses a claim of an interface held elsewhere";
    EXPECT_EQ(second.ClaimAgain(), LIBUSB_ERROR_BUSY);
    first.reset();
    EXPECT_EQ(second.ClaimAgain(), LIBUSB_SUCCESS) << "free once the holder let go";
}

// Reads a number of pages from /proc/self/statm: the second field.
long ResidentBytes()
{
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

TEST_F(EmulatorWireTest, WhatTheHostWroteIsCountedAndDigestedNotKept)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    std::vector<uint8_t> block(1u << 20);
    uint64_t digest = fifo_emulator::WrittenBytes::kEmptyDigest;
    const long before = ResidentBytes();
    for (int round = 0; round < 64; ++round) {
        std::iota(block.begin(), block.end(), static_cast<uint8_t>(round));
        int moved = 0;
        ASSERT_EQ(client.Bulk(kOut, &block, &moved, 5000), LIBUSB_SUCCESS);
        digest = fifo_emulator::Digest(block.data(), block.size(), digest);
    }
    const long grown = ResidentBytes() - before;
    EXPECT_EQ(chip.Written(0).count, 64u << 20);
    EXPECT_EQ(chip.Written(0).digest, digest);
#ifndef __SANITIZE_ADDRESS__
    // The address sanitizer's quarantine holds freed memory back, so there
    // the figure says nothing of the chip.
    EXPECT_LT(grown, 16L << 20) << "64 MiB written; the chip's memory grew " << grown << " bytes";
#else
    (void)grown;
#endif
}

// What the device node of the client's handle polls now, never waiting.
short PollNow(const RawClient &client)
{
    // libusb waits on each device node for POLLOUT alone.
    const libusb_pollfd **sources = libusb_get_pollfds(client.Context());
    int node = -1;
    for (const libusb_pollfd **each = sources; each != nullptr && *each != nullptr; ++each) {
        if (((*each)->events & POLLOUT) != 0) {
            node = (*each)->fd;
        }
    }
    libusb_free_pollfds(sources);
    pollfd polled{node, POLLOUT, 0};
    if (node < 0 || poll(&polled, 1, 0) < 0) {
        return -1;
    }
    return polled.revents;
}

struct Submitted {
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    std::vector<uint8_t> buffer;
    bool done = false;
    libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;

    explicit Submitted(size_t bytes) : buffer(bytes) {}
    ~Submitted() { libusb_free_transfer(transfer); }
    Submitted(const Submitted &) = delete;
    Submitted &operator=(const Submitted &) = delete;
    static void LIBUSB_CALL OnDone(libusb_transfer *transfer)
    {
        auto *self = static_cast<Submitted *>(transfer->user_data);
        self->done = true;
        self->status = transfer->status;
    }
};

// Handles the events that are there, waiting for none.
void HandleWhatIsThere(const RawClient &client)
{
    timeval none{0, 0};
    libusb_handle_events_timeout(client.Context(), &none);
}

// The kernel's usbfs node polls writable only while a URB of the
// descriptor's can be reaped. libusb's event loop takes a wake with
// nothing to reap for a round in which no transfer ended, and
// ftdi_readstream ends its stream at such a round; umockdev's own node is
// a plain file, which always polls ready.
TEST_F(EmulatorWireTest, DeviceNodePollsWritableOnlyWhileAUrbCanBeReaped)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    chip.AddFault(FaultRule{Target::BulkIn, 0, -1, 1, How::Hang});
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    EXPECT_EQ(PollNow(client), 0) << "nothing submitted";

    Submitted hung(512);
    libusb_fill_bulk_transfer(hung.transfer, client.Handle(), kIn, hung.buffer.data(), 512,
                              Submitted::OnDone, &hung, 0);
    ASSERT_EQ(libusb_submit_transfer(hung.transfer), LIBUSB_SUCCESS);
    EXPECT_EQ(PollNow(client), 0) << "the one URB in flight is never answered";

    // GET_STATUS of the device, answered as it is submitted.
    Submitted status(LIBUSB_CONTROL_SETUP_SIZE + 2);
    libusb_fill_control_setup(status.buffer.data(), 0x80, 0x00, 0, 0, 2);
    libusb_fill_control_transfer(status.transfer, client.Handle(), status.buffer.data(),
                                 Submitted::OnDone, &status, 1000);
    ASSERT_EQ(libusb_submit_transfer(status.transfer), LIBUSB_SUCCESS);
    EXPECT_EQ(PollNow(client), POLLOUT) << "a control URB waits to be reaped";
    HandleWhatIsThere(client);
    EXPECT_TRUE(status.done);
    EXPECT_EQ(PollNow(client), 0) << "everything done was reaped";

    ASSERT_EQ(libusb_cancel_transfer(hung.transfer), LIBUSB_SUCCESS);
    EXPECT_EQ(PollNow(client), POLLOUT) << "the discarded URB waits to be reaped";
    HandleWhatIsThere(client);
    EXPECT_TRUE(hung.done);
    EXPECT_EQ(hung.status, LIBUSB_TRANSFER_CANCELLED);
    EXPECT_EQ(PollNow(client), 0) << "everything done was reaped";
}

// The kernel's node of a device that is gone polls hung up, and wakes every
// program waiting on it, one with no URB in flight too.
TEST_F(EmulatorWireTest, DeviceNodeOfADeviceGonePollsHungUpOnEveryDescriptor)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    // The device leaves the bus at a request for its latency timer.
    chip.AddFault(FaultRule{Target::VendorRequest, 0x09, -1, 1, How::Unplug});
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    // A second program opens the device and waits, claiming nothing.
    RawClient watcher(0x6014);
    ASSERT_NE(watcher.Handle(), nullptr);
    EXPECT_EQ(PollNow(watcher), 0) << "nothing to reap, and the device there";
    // libusb then lets go of the node of the program that saw it fail.
    EXPECT_EQ(client.SetLatency(2), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(PollNow(watcher), POLLERR | POLLHUP) << "a program with nothing in flight";
}

// The device node polls ready only when a URB has completed, as the
// kernel's does, so the event loop of an idle device sleeps between the
// latency timer's completions.
TEST(InprocessNodeTest, EventLoopOfAnIdleDeviceSleepsUntilAUrbCompletes)
{
    fifo_emulator::Testbed bus(fifo_emulator::Transport::Inprocess);
    bus.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL),
               Stream{Source::None, 0, WhenFull::Stall, fifo_emulator::kUnlimited});
    RawClient client(0x6014);
    ASSERT_TRUE(client.Ready());
    ASSERT_EQ(client.SetLatency(50), 0);

    struct Pending {
        libusb_transfer *transfer = libusb_alloc_transfer(0);
        std::vector<uint8_t> buffer = std::vector<uint8_t>(512);
        int completed = 0;
        bool stop = false;
        bool active = false;
    } pending;
    auto onDone = [](libusb_transfer *transfer) {
        auto *state = static_cast<Pending *>(transfer->user_data);
        ++state->completed;
        state->active = !state->stop && libusb_submit_transfer(transfer) == LIBUSB_SUCCESS;
    };
    libusb_fill_bulk_transfer(pending.transfer, client.Handle(), kIn, pending.buffer.data(),
                              static_cast<int>(pending.buffer.size()), onDone, &pending, 0);
    ASSERT_EQ(libusb_submit_transfer(pending.transfer), LIBUSB_SUCCESS);
    pending.active = true;
    int rounds = 0;
    const Clock::time_point start = Clock::now();
    while (MillisecondsSince(start) < 400) {
        timeval slice{0, 20000};
        libusb_handle_events_timeout(client.Context(), &slice);
        ++rounds;
    }
    const int completed = pending.completed;
    pending.stop = true;
    if (pending.active) {
        libusb_cancel_transfer(pending.transfer);
    }
    for (int wait = 0; pending.active && wait < 100; ++wait) {
        timeval slice{0, 20000};
        libusb_handle_events_timeout(client.Context(), &slice);
    }
    ASSERT_FALSE(pending.active) << "the cancelled transfer never came back";
    // 400 ms: about 8 transfers ended by the 50 ms latency timer, and about
    // 20 slices of the loop that ran out; a node that is always ready turns
    // the loop thousands of times.
    EXPECT_GE(completed, 5);
    EXPECT_LE(completed, 9);
    EXPECT_LT(rounds, 60) << "the event loop turned " << rounds << " times in 400 ms";
    libusb_free_transfer(pending.transfer);
}

} // namespace
