// The libftdi adapter against a chip that behaves like silicon: a source
// that keeps producing, a far side that stops draining, requests that never
// answer. Each case is a way a board on a desk would find the driver out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <numeric>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "device_over_emulator.h"
#include "device_serial.h"
#include "fifo_setup/device.h"
#include "full_run.h"
#include "open_close_cycles.h"
#include "stream_helpers.h"
#include "testbed.h"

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

Stream CounterAt(uint64_t rate, WhenFull whenFull = WhenFull::Stall)
{
    return Stream{Source::Counter, rate, whenFull, fifo_emulator::kUnlimited};
}

using stream_helpers::FirstCounterBreak;
using stream_helpers::MillisecondsSince;

class AdapterTest : public DeviceOverEmulatorTest {
protected:
    FT_STATUS Status(uint32_t *rx, uint32_t *tx)
    {
        uint32_t events = 0;
        return FT_GetStatus(deviceHandle, rx, tx, &events);
    }
};

// The adapter keeps a mebibyte of IN transfers in flight, in URBs as large
// as the host takes whole: 16 of 64 KiB where it takes a scatter-gather
// list, 64 of 16 KiB where libusb would split a larger transfer.
struct HostUrbCase {
    const char *name;
    bool scatterGather;
    uint64_t urbBytes;
};
FIFO_PRINT_ROW_AS_NAME(HostUrbCase)

class HostUrbTest : public AdapterTest, public ::testing::WithParamInterface<HostUrbCase> {};

TEST_P(HostUrbTest, AdapterKeepsAMebibyteInFlightInUrbsAsLargeAsTheHostTakesWhole)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial),
                                     Stream{Source::None, 0, WhenFull::Stall, 0});
    chip.SetScatterGather(GetParam().scatterGather);
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ASSERT_EQ(FT_SetUSBParameters(deviceHandle, 65536, 65536), FT_OK);
    PurgeReceive(); // the transfers go out again at the new size
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const fifo_emulator::Tally tally = chip.Totals();
    EXPECT_EQ(tally.largestInUrb, GetParam().urbBytes);
    EXPECT_EQ(tally.mostInBytesWaiting, 1u << 20);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostUrbTest,
                         ::testing::Values(HostUrbCase{"ScatterGather", true, 65536},
                                           HostUrbCase{"UrbsOf16KiB", false, 16384}),
                         CaseName());

TEST_F(AdapterTest, WriteWhenIdleNeverWaitsOnAFarSideThatStopsDraining)
{
    Stream stream;
    stream.sinkRate = 0;
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial), stream);
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ConfigureDevice(); // read and write timeouts of 0: no limit on data waits
    // Larger than the transmit queue: an idle queue takes it whole.
    std::vector<uint8_t> block(2u << 20);
    std::iota(block.begin(), block.end(), 0);

    uint32_t written = 0xDEADBEEF;
    Clock::time_point start = Clock::now();
    WriteWhenIdle(block.data(), static_cast<uint32_t>(block.size()), &written);
    EXPECT_LT(MillisecondsSince(start), 100) << "the block is queued, not waited for";
    EXPECT_EQ(lastStatus, FT_OK);
    EXPECT_EQ(written, block.size());

    uint32_t rx = 0, tx = 0;
    ASSERT_EQ(Status(&rx, &tx), FT_OK);
    EXPECT_GT(tx, 0u) << "the bytes the chip has not taken are counted";

    uint32_t second = 0xDEADBEEF;
    start = Clock::now();
    WriteWhenIdle(block.data(), static_cast<uint32_t>(block.size()), &second);
    EXPECT_LT(MillisecondsSince(start), 50);
    EXPECT_EQ(lastStatus, FT_OK);
    EXPECT_EQ(second, 0xDEADBEEFu) << "nothing written while the chip holds bytes";
    EXPECT_EQ(chip.Written(0).count, 1024u) << "the chip took what its FIFO holds";
}

TEST_F(AdapterTest, WriteQueuedOnADrainingChipArrivesWholeAndTheCountFallsToZero)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial));
    chip.SetSinkRate(1000000);
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    std::vector<uint8_t> block(20000);
    std::iota(block.begin(), block.end(), 3);
    uint32_t written = 0;
    ASSERT_EQ(FT_Write(deviceHandle, block.data(), 20000, &written), FT_OK);
    EXPECT_EQ(written, 20000u);
    uint32_t rx = 0, tx = 1;
    const Clock::time_point start = Clock::now();
    while (tx != 0 && MillisecondsSince(start) < 2000) {
        ASSERT_EQ(Status(&rx, &tx), FT_OK);
    }
    EXPECT_EQ(tx, 0u);
    EXPECT_EQ(chip.Written(0).count, block.size());
    EXPECT_EQ(chip.Written(0).digest, fifo_emulator::Digest(block.data(), block.size()));
}

TEST_F(AdapterTest, WriteToAQueueThatIsNotEmptyWaitsForRoomOnlyUpToTheWriteTimeout)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial));
    chip.SetSinkRate(0);
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ASSERT_EQ(FT_SetTimeouts(deviceHandle, 0, 200), FT_OK);
    std::vector<uint8_t> block(3u << 20, 0x77);
    uint32_t first = 0;
    ASSERT_EQ(FT_Write(deviceHandle, block.data(), 4096, &first), FT_OK);
    ASSERT_EQ(first, 4096u);
    uint32_t written = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(FT_Write(deviceHandle, block.data(), static_cast<uint32_t>(block.size()), &written),
              FT_OK);
    const long long elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 1000);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, block.size()) << "what found no room is not counted as written";
    uint32_t rx = 0, tx = 0;
    ASSERT_EQ(Status(&rx, &tx), FT_OK);
    EXPECT_EQ(tx, first + written) << "all of it waits for the chip";

    ASSERT_EQ(FT_Purge(deviceHandle, FT_PURGE_TX), FT_OK);
    ASSERT_EQ(Status(&rx, &tx), FT_OK);
    EXPECT_EQ(tx, 0u) << "a transmit purge drops what was queued";
}

// fifo-setup as a user runs it, over a chip that leaves one request of the
// run unanswered: the run still ends, in a bounded time, with every report.
struct HungRequestCase {
    const char *name;
    uint8_t request;
    int value;
};
FIFO_PRINT_ROW_AS_NAME(HungRequestCase)

class HungRequestTest : public AdapterTest,
                        public ::testing::WithParamInterface<HungRequestCase> {};

TEST_P(HungRequestTest, RunEndsInBoundedTimeWithEveryReport)
{
    // The tool runs as a child, which reaches the chip over the socket.
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial), {},
                                     fifo_emulator::Transport::Socket);
    chip.AddFault(
        FaultRule{Target::VendorRequest, GetParam().request, GetParam().value, 0, How::Hang});
    child_process::Options options;
    options.program = FIFO_TEST_DEFAULT_TOOL;
    options.environment = bus_.ChildEnvironment();
    options.killAfterSeconds = 30;
    const Clock::time_point start = Clock::now();
    const child_process::Result result = child_process::Run(options);
    EXPECT_TRUE(result.exited) << "killed after 30 s: a request without a time limit";
    EXPECT_LT(MillisecondsSince(start), 10000);
    EXPECT_EQ(result.out, full_run::kOutput);
    EXPECT_EQ(result.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Requests, HungRequestTest,
                         ::testing::Values(HungRequestCase{"ReceivePurge", 0x00, 0x0002},
                                           HungRequestCase{"ReleaseBitModeReset", 0x0b, 0x0000}),
                         CaseName());

TEST_F(AdapterTest, FullRunOverAChipWhoseFifoIsFullAndWhoseSourceKeepsProducing)
{
    bus_.Attach(fifo_emulator::SingleChannelChip(kSerial), CounterAt(fifo_emulator::kUnlimited),
                fifo_emulator::Transport::Socket);
    child_process::Options options;
    options.program = FIFO_TEST_DEFAULT_TOOL;
    options.environment = bus_.ChildEnvironment();
    options.killAfterSeconds = 30;
    const child_process::Result result = child_process::Run(options);
    EXPECT_EQ(result.out, full_run::kOutput);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
}

// In-transfer sizes the vendor driver takes, whole packets or not.
class InTransferSizeTest : public AdapterTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(InTransferSizeTest, EveryByteArrivesInOrder)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial));
    std::vector<uint8_t> sent(3000);
    std::iota(sent.begin(), sent.end(), 0);
    chip.ScheduleReceive(0, 100, sent);
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ASSERT_EQ(FT_SetUSBParameters(deviceHandle, GetParam(), 4096), FT_OK);
    ASSERT_EQ(FT_SetTimeouts(deviceHandle, 2000, 0), FT_OK);
    std::vector<uint8_t> got(sent.size());
    uint32_t read = 0;
    EXPECT_EQ(FT_Read(deviceHandle, got.data(), static_cast<uint32_t>(got.size()), &read), FT_OK);
    EXPECT_EQ(read, sent.size());
    EXPECT_EQ(got, sent);
}

INSTANTIATE_TEST_SUITE_P(Sizes, InTransferSizeTest, ::testing::Values(64u, 576u, 4096u, 65536u));

TEST_F(AdapterTest, BytesReachingTheChipRightAfterAReceivePurgeAreDelivered)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial), CounterAt(20000));
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    uint32_t rx = 0, tx = 0;
    ASSERT_EQ(Status(&rx, &tx), FT_OK);
    ASSERT_EQ(PurgeReceive(), FT_OK);
    std::vector<uint8_t> got(200);
    uint32_t read = 0;
    ReadWithTimeout(got.data(), static_cast<uint32_t>(got.size()), &read);
    ASSERT_EQ(lastStatus, FT_OK);
    ASSERT_EQ(read, got.size());
    const uint8_t firstAfterPurge = static_cast<uint8_t>(chip.SourceCountAtReceivePurge(0));
    EXPECT_EQ(FirstCounterBreak(got, firstAfterPurge), got.size())
        << "the stream starts with the first byte after the purge, nothing skipped";
}

TEST_F(AdapterTest, ClosedHandleStaysInvalidWhenTheNextOpenSucceeds)
{
    bus_.Attach(fifo_emulator::SingleChannelChip(kSerial));
    char serial[] = DEVICE_SERIAL;
    FT_HANDLE first = nullptr;
    ASSERT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &first), FT_OK);
    ASSERT_EQ(FT_Close(first), FT_OK);
    FT_HANDLE second = nullptr;
    ASSERT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &second), FT_OK);
    EXPECT_NE(first, second);
    EXPECT_EQ(FT_SetLatencyTimer(first, 5), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(first), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetLatencyTimer(second, 5), FT_OK);
    EXPECT_EQ(FT_Close(second), FT_OK);
}

TEST_F(AdapterTest, ChannelsOpenedAndClosedFromTwoThreadsAtOnceEachGetTheirOwnHandle)
{
    bus_.Attach(fifo_emulator::DualChannelChip(kSerial));
    // A call that fails says why on standard error, where the case's log
    // keeps it.
    setenv("FIFO_DRIVER_DIAGNOSTICS", "1", 1);
    const open_close_cycles::Outcome outcome = open_close_cycles::FromTwoThreads(10);
    unsetenv("FIFO_DRIVER_DIAGNOSTICS");
    EXPECT_EQ(outcome.failures, 0) << outcome.first;
    EXPECT_TRUE(outcome.handlesUnique) << "no handle value given out twice";
}

void NoteSignal(int) {}

TEST_F(AdapterTest, SignalsDuringAReadWaitDoNotFailTheRead)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial));
    std::vector<uint8_t> sent(100, 0x5A);
    chip.ScheduleReceive(0, 300, sent);
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ASSERT_EQ(FT_SetTimeouts(deviceHandle, 2000, 0), FT_OK);
    struct sigaction action {};
    action.sa_handler = NoteSignal; // no SA_RESTART: waits see EINTR
    struct sigaction before {};
    sigaction(SIGUSR1, &action, &before);
    std::atomic<bool> reading{true};
    const pthread_t reader = pthread_self();
    std::thread signaller([&] {
        while (reading) {
            pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::vector<uint8_t> got(100);
    uint32_t read = 0;
    const FT_STATUS status = FT_Read(deviceHandle, got.data(), 100, &read);
    reading = false;
    signaller.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(status, FT_OK);
    EXPECT_EQ(read, 100u);
    EXPECT_EQ(got, sent);
}

TEST_F(AdapterTest, CloseGivesTheChannelBackToTheKernelSerialDriver)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial));
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    EXPECT_FALSE(chip.KernelDriverBound(0));
    ReleaseDevice();
    deviceHandle = nullptr;
    EXPECT_TRUE(chip.KernelDriverBound(0)) << "/dev/ttyUSB* comes back without a replug";
}

TEST_F(AdapterTest, ReadOfMoreThanTheOldQueueSizeCompletes)
{
    bus_.Attach(fifo_emulator::SingleChannelChip(kSerial), CounterAt(fifo_emulator::kUnlimited));
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ASSERT_EQ(FT_SetTimeouts(deviceHandle, 5000, 0), FT_OK);
    std::vector<uint8_t> got(3u << 20);
    uint32_t read = 0;
    EXPECT_EQ(FT_Read(deviceHandle, got.data(), static_cast<uint32_t>(got.size()), &read), FT_OK);
    ASSERT_EQ(read, got.size());
    EXPECT_EQ(FirstCounterBreak(got, got[0]), got.size());
}

TEST_F(AdapterTest, ChipIsReadInTheBackgroundWhileTheCallerIsBusyElsewhere)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial), CounterAt(2000000));
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ASSERT_EQ(PurgeReceive(), FT_OK);
    const uint64_t stalledBefore = chip.Totals().stalledMicroseconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t stalled = chip.Totals().stalledMicroseconds - stalledBefore;
    // Sixteen transfers hold 32 ms of this stream: only a thread starved for
    // that long stalls it, where reading only inside driver calls stalls it
    // for all 300 ms.
    EXPECT_LT(stalled, 100000u) << "the source stalled " << stalled << " us of 300 ms";
    uint32_t rx = 0, tx = 0;
    ASSERT_EQ(Status(&rx, &tx), FT_OK);
    EXPECT_GT(rx, 500000u) << "what came in is queued for the caller";
}

// Voluntary context switches of the process's thread of that name so far, -1
// where there is none.
long VoluntarySwitches(const std::string &threadName)
{
    DIR *tasks = opendir("/proc/self/task");
    long switches = -1;
    for (dirent *entry = tasks != nullptr ? readdir(tasks) : nullptr; entry != nullptr;
         entry = readdir(tasks)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != threadName) {
            continue;
        }
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                switches = std::atol(line.c_str() + line.find(':') + 1);
            }
        }
    }
    if (tasks != nullptr) {
        closedir(tasks);
    }
    return switches;
}

// A caller reading a stream runs libusb's events itself, and the channel's
// own thread ("fifo-events") sleeps meanwhile instead of waking to look
// whether the caller is still there; once the caller stops, that thread
// takes the chip back within a few milliseconds.
TEST_F(AdapterTest, BackgroundThreadSleepsWhileACallerReadsAndTakesTheChipBackOnceItStops)
{
    EmulatedChip &chip =
        bus_.Attach(fifo_emulator::SingleChannelChip(kSerial), CounterAt(20000000));
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ASSERT_EQ(FT_SetUSBParameters(deviceHandle, 65536, 65536), FT_OK);
    ASSERT_EQ(FT_SetTimeouts(deviceHandle, 1000, 0), FT_OK);
    ASSERT_EQ(PurgeReceive(), FT_OK);
    std::vector<uint8_t> block(65536);
    uint64_t bytes = 0;
    uint8_t first = 0;
    auto readBlocks = [&](int count) {
        for (int index = 0; index < count; ++index) {
            uint32_t read = 0;
            ASSERT_EQ(FT_Read(deviceHandle, block.data(), 65536, &read), FT_OK);
            ASSERT_EQ(read, 65536u);
            if (bytes == 0) {
                first = block[0];
            }
            ASSERT_EQ(FirstCounterBreak(block, static_cast<uint8_t>(first + bytes)), block.size());
            bytes += read;
        }
    };
    readBlocks(16); // from here the caller has the events
    const long before = VoluntarySwitches("fifo-events");
    ASSERT_GE(before, 0) << "the adapter's own thread is named fifo-events";
    readBlocks(160); // 10 MiB, half a second of this stream
    const long woken = VoluntarySwitches("fifo-events") - before;
    // Looking every 5 ms would be a hundred wake-ups.
    EXPECT_LE(woken, 15) << "the background thread woke " << woken
                         << " times while the caller read";

    const uint64_t stalledBefore = chip.Totals().stalledMicroseconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The status call ends any stall, so the chip has counted it whole.
    uint32_t rx = 0, tx = 0;
    ASSERT_EQ(Status(&rx, &tx), FT_OK);
    const uint64_t stalled = chip.Totals().stalledMicroseconds - stalledBefore;
    // The transfers in flight hold 52 ms of this stream: a thread that never
    // took the chip back stalls it for the other 98.
    EXPECT_LT(stalled, 40000u) << "the source stalled " << stalled << " us of 150 ms";
    EXPECT_GT(rx, 2000000u) << "what came in is queued for the caller";
}

// Transfers that fail on the wire: a failure that may have cost data is
// reported once by the next call that can; a halt the adapter cleared, with
// the chip still holding what the transfer did not carry, is not a failure.
// Either way the data that follows arrives.
struct FailedTransferCase {
    const char *name;
    How how;
    bool reported;
};
FIFO_PRINT_ROW_AS_NAME(FailedTransferCase)

class FailedInTransferTest : public AdapterTest,
                             public ::testing::WithParamInterface<FailedTransferCase> {};

TEST_P(FailedInTransferTest, IsReportedOnceWhenItMayHaveCostDataAndTheDataAfterItArrives)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial));
    chip.AddFault(FaultRule{Target::BulkIn, 0, -1, 3, GetParam().how});
    chip.ScheduleReceive(0, 200, {5, 6, 7});
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    uint32_t rx = 0, tx = 0;
    int failures = 0;
    const Clock::time_point start = Clock::now();
    while (rx < 3 && MillisecondsSince(start) < 1000) {
        failures += Status(&rx, &tx) != FT_OK ? 1 : 0;
    }
    EXPECT_EQ(failures, GetParam().reported ? 1 : 0);
    EXPECT_EQ(rx, 3u);
    std::vector<uint8_t> got(3);
    uint32_t read = 0;
    ReadWithTimeout(got.data(), 3, &read);
    EXPECT_EQ(lastStatus, FT_OK);
    EXPECT_EQ(read, 3u);
    EXPECT_THAT(got, ::testing::ElementsAre(5, 6, 7));
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedInTransferTest,
                         ::testing::Values(FailedTransferCase{"Protocol", How::Eproto, true},
                                           FailedTransferCase{"Stall", How::Stall, false},
                                           FailedTransferCase{"Overflow", How::Overflow, true}),
                         CaseName());

TEST_F(AdapterTest, StreamOf64MiBFromTheCounterArrivesWholeAndInOrder)
{
    EmulatedChip &chip =
        bus_.Attach(fifo_emulator::SingleChannelChip(kSerial), CounterAt(16000000));
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ASSERT_EQ(PurgeReceive(), FT_OK);
    const uint32_t kBlock = 65536;
    const uint32_t kBlocks = 1024;
    std::vector<uint8_t> block(kBlock);
    uint8_t next = static_cast<uint8_t>(chip.SourceCountAtReceivePurge(0));
    uint64_t good = 0;
    for (uint32_t index = 0; index < kBlocks; ++index) {
        uint32_t read = 0;
        ReadWithTimeout(block.data(), kBlock, &read);
        ASSERT_EQ(lastStatus, FT_OK) << "block " << index;
        ASSERT_EQ(read, kBlock) << "block " << index;
        const size_t run = FirstCounterBreak(block, next);
        good += run;
        ASSERT_EQ(run, block.size()) << "break at byte " << good;
        next = static_cast<uint8_t>(block.back() + 1);
    }
}

// The close gives bytes FT_Write reported as written a bounded time to
// reach the chip, then cancels what is left and gives the channel back.
struct CloseCase {
    const char *name;
    uint64_t sinkRate;
    size_t bytes;
    bool allArrive;
};
FIFO_PRINT_ROW_AS_NAME(CloseCase)

class CloseTest : public AdapterTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, QueuedBytesGetABoundedTimeToReachTheChip)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial));
    chip.SetSinkRate(GetParam().sinkRate);
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ASSERT_EQ(FT_SetUSBParameters(deviceHandle, 65536, 65536), FT_OK);
    std::vector<uint8_t> block(GetParam().bytes);
    std::iota(block.begin(), block.end(), 9);
    uint32_t written = 0;
    ASSERT_EQ(FT_Write(deviceHandle, block.data(), static_cast<uint32_t>(block.size()), &written),
              FT_OK);
    ASSERT_EQ(written, block.size());
    const Clock::time_point start = Clock::now();
    FT_Close(deviceHandle);
    deviceHandle = nullptr;
    EXPECT_LT(MillisecondsSince(start), 6000);
    EXPECT_TRUE(chip.KernelDriverBound(0));
    if (GetParam().allArrive) {
        EXPECT_EQ(chip.Written(0).count, block.size())
            << "bytes reported as written reach the chip";
        EXPECT_EQ(chip.Written(0).digest, fifo_emulator::Digest(block.data(), block.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Sinks, CloseTest,
                         ::testing::Values(CloseCase{"StillTaking", 1000000, 1500000, true},
                                           CloseCase{"TakingNothing", 0, 100000, false}),
                         CaseName());

// An open that fails after the channel was taken from the kernel's serial
// driver gives it back, as a close does.
struct FailedOpenCase {
    const char *name;
    uint8_t request;
    int value;
};
FIFO_PRINT_ROW_AS_NAME(FailedOpenCase)

class FailedOpenTest : public AdapterTest, public ::testing::WithParamInterface<FailedOpenCase> {};

TEST_P(FailedOpenTest, GivesTheChannelBackToTheKernelSerialDriver)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial));
    chip.AddFault(
        FaultRule{Target::VendorRequest, GetParam().request, GetParam().value, 0, How::Stall});
    EXPECT_EQ(OpenDevice(), 0);
    deviceHandle = nullptr;
    EXPECT_TRUE(chip.KernelDriverBound(0)) << "/dev/ttyUSB* comes back without a replug";
}

INSTANTIATE_TEST_SUITE_P(Requests, FailedOpenTest,
                         ::testing::Values(FailedOpenCase{"Reset", 0x00, 0x0000},
                                           FailedOpenCase{"BaudRate", 0x03, -1}),
                         CaseName());

TEST_F(AdapterTest, WhatCameBeforeAnUnplugStaysReadableThenEveryCallFails)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial),
                                     CounterAt(fifo_emulator::kUnlimited));
    chip.AddFault(FaultRule{Target::BulkIn, 0, -1, 100, How::Unplug});
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    uint64_t delivered = 0;
    do {
        delivered = chip.Totals().delivered;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (chip.Totals().delivered != delivered);
    ASSERT_GT(delivered, 100000u);

    uint32_t rx = 0, tx = 0;
    EXPECT_EQ(Status(&rx, &tx), FT_IO_ERROR) << "heard at once, whatever is queued";
    // A read larger than what is queued hands it all out without a wait.
    std::vector<uint8_t> got(delivered + 4096);
    uint32_t read = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(FT_Read(deviceHandle, got.data(), static_cast<uint32_t>(got.size()), &read), FT_OK);
    EXPECT_LT(MillisecondsSince(start), 500);
    ASSERT_EQ(read, delivered) << "what came in before the unplug is still there";
    got.resize(read);
    EXPECT_EQ(FirstCounterBreak(got, got[0]), got.size());

    EXPECT_EQ(Status(&rx, &tx), FT_IO_ERROR);
    EXPECT_EQ(FT_Read(deviceHandle, got.data(), 1, &read), FT_IO_ERROR);
    EXPECT_NE(FT_SetTimeouts(deviceHandle, 0, 0), FT_OK);
    EXPECT_NE(FT_SetUSBParameters(deviceHandle, 65536, 65536), FT_OK);
    EXPECT_NE(FT_SetResetPipeRetryCount(deviceHandle, 50), FT_OK);
    uint32_t written = 0xDEADBEEF;
    WriteWhenIdle(got.data(), 16, &written);
    EXPECT_NE(lastStatus, FT_OK);
}

// A stream of a board's burst with one IN transfer failing on the way: the
// chip held the data the failed packet did not move, so every byte still
// arrives, once and in order.
struct StreamFaultCase {
    const char *name;
    How how;
    uint32_t urbAfterPurge;
};
FIFO_PRINT_ROW_AS_NAME(StreamFaultCase)

class StreamFaultTest : public AdapterTest, public ::testing::WithParamInterface<StreamFaultCase> {
protected:
    // Opens as the set-up does, less its pause, and purges: from here every
    // transfer is four URBs.
    EmulatedChip &StartBurst(uint64_t burst)
    {
        Stream stream = CounterAt(20000000);
        stream.burst = burst;
        EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial), stream);
        EXPECT_EQ(OpenInSyncFifoMode(), 1);
        EXPECT_EQ(FT_SetUSBParameters(deviceHandle, 65536, 65536), FT_OK);
        EXPECT_EQ(FT_SetLatencyTimer(deviceHandle, 2), FT_OK);
        EXPECT_EQ(PurgeReceive(), FT_OK);
        chip.AddFault(FaultRule{Target::BulkIn, 0, -1, GetParam().urbAfterPurge, GetParam().how});
        return chip;
    }
};

TEST_P(StreamFaultTest, EveryByteOfTheBurstArrivesInOrder)
{
    const uint32_t kBlock = 65536;
    const uint32_t kBlocks = 128; // 8 MiB
    EmulatedChip &chip = StartBurst(uint64_t{kBlock} * kBlocks);
    std::vector<uint8_t> block(kBlock);
    uint8_t next = static_cast<uint8_t>(chip.SourceCountAtReceivePurge(0));
    for (uint32_t index = 0; index < kBlocks; ++index) {
        uint32_t read = 0;
        ReadWithTimeout(block.data(), kBlock, &read);
        ASSERT_EQ(lastStatus, FT_OK) << "block " << index;
        ASSERT_EQ(read, kBlock) << "block " << index;
        ASSERT_EQ(FirstCounterBreak(block, next), block.size()) << "block " << index;
        next = static_cast<uint8_t>(block.back() + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, StreamFaultTest,
                         ::testing::Values(StreamFaultCase{"Stall", How::Stall, 41},
                                           StreamFaultCase{"Protocol", How::Eproto, 66},
                                           StreamFaultCase{"Overflow", How::Overflow, 93}),
                         CaseName());

// Faults that end the stream: what came before them arrives whole and in
// order, the calls then end instead of waiting, and the close is bounded.
class StreamEndingFaultTest : public StreamFaultTest {};

TEST_P(StreamEndingFaultTest, WhatCameBeforeArrivesAndNothingHangs)
{
    EmulatedChip &chip = StartBurst(8u << 20);
    std::vector<uint8_t> block(65536);
    uint8_t next = static_cast<uint8_t>(chip.SourceCountAtReceivePurge(0));
    uint64_t got = 0;
    for (;;) {
        uint32_t read = 0xFFFFFFFF;
        ReadWithTimeout(block.data(), static_cast<uint32_t>(block.size()), &read);
        if (lastStatus != FT_OK || read == 0xFFFFFFFF) {
            break;
        }
        ASSERT_EQ(FirstCounterBreak(block, next), block.size()) << "at byte " << got;
        next = static_cast<uint8_t>(block.back() + 1);
        got += read;
    }
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, 8u << 20);
    const Clock::time_point start = Clock::now();
    FT_Close(deviceHandle);
    deviceHandle = nullptr;
    EXPECT_LT(MillisecondsSince(start), 6000);
}

INSTANTIATE_TEST_SUITE_P(Faults, StreamEndingFaultTest,
                         ::testing::Values(StreamFaultCase{"Hang", How::Hang, 42},
                                           StreamFaultCase{"Gone", How::Enodev, 43},
                                           StreamFaultCase{"Unplug", How::Unplug, 41}),
                         CaseName());

// A block written through an OUT transfer that fails: the transfer's bytes
// are the ones the fault withheld, every other byte reaches the chip in
// order, the failure is told once and writing goes on.
struct OutFaultCase {
    const char *name;
    How how;
};
FIFO_PRINT_ROW_AS_NAME(OutFaultCase)

class OutFaultTest : public AdapterTest, public ::testing::WithParamInterface<OutFaultCase> {};

TEST_P(OutFaultTest, OnlyTheFailedTransfersBytesAreMissing)
{
    const uint32_t kFailed = 4; // the fifth transfer, from 0
    const uint32_t kTransfer = 16384;
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(kSerial));
    chip.AddFault(FaultRule{Target::BulkOut, 0, -1, kFailed + 1, GetParam().how});
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    ASSERT_EQ(FT_SetUSBParameters(deviceHandle, 65536, 65536), FT_OK);
    std::vector<uint8_t> block(1u << 20);
    for (size_t index = 0; index < block.size(); ++index) {
        block[index] = static_cast<uint8_t>(index * 7 + index / 251);
    }
    uint32_t written = 0;
    ASSERT_EQ(FT_Write(deviceHandle, block.data(), static_cast<uint32_t>(block.size()), &written),
              FT_OK);
    ASSERT_EQ(written, block.size());
    uint32_t rx = 0, tx = 1;
    int failures = 0;
    const Clock::time_point start = Clock::now();
    while (tx != 0 && MillisecondsSince(start) < 5000) {
        failures += Status(&rx, &tx) != FT_OK ? 1 : 0;
    }
    EXPECT_EQ(tx, 0u);
    EXPECT_EQ(failures, 1) << "the failure is told once";
    const uint64_t hole = uint64_t{kFailed} * kTransfer;
    uint64_t digest = fifo_emulator::Digest(block.data(), hole);
    digest = fifo_emulator::Digest(block.data() + hole + kTransfer, block.size() - hole - kTransfer,
                                   digest);
    EXPECT_EQ(chip.Written(0).count, block.size() - kTransfer);
    EXPECT_EQ(chip.Written(0).digest, digest);
    ASSERT_EQ(FT_Write(deviceHandle, block.data(), 1000, &written), FT_OK) << "writing goes on";
}

INSTANTIATE_TEST_SUITE_P(Faults, OutFaultTest,
                         ::testing::Values(OutFaultCase{"Stall", How::Stall},
                                           OutFaultCase{"Protocol", How::Eproto},
                                           OutFaultCase{"Overflow", How::Overflow}),
                         CaseName());

} // namespace
