// The simulated driver is what every other test trusts, so its own rules are
// checked here: queues, faults and the scenario format. Its handles and
// argument rules are the contract table's (tests/contract/).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "device_fixture.h"
#include "device_serial.h"

using fifo_sim::Op;
using ::testing::HasSubstr;

namespace {

// Start value for byte counts. No read or write here can yield it, so a call that leaves its count
// unwritten fails the check that follows.
const uint32_t kSentinel = 0xDEADBEEF;
// An array that can be written to, since FT_OpenEx takes its first argument through a non-const
// pointer.
char gSerial[] = DEVICE_SERIAL;

// Adds opening to the fresh simulator and services that the base fixture sets up before each test.
class SimDriverTest : public DeviceFixture {
protected:
    FT_HANDLE OpenAttached()
    {
        fifo_sim::Attach(gSerial);
        FT_HANDLE handle = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // cannot stand in a function that returns a handle.
        EXPECT_EQ(FT_OpenEx(gSerial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_STATUS{FT_OK});
        return handle;
    }
};

// Scheduled bytes and looped-back writes share one queue. The write comes after 1 and 2 are due
// and before 3 is, so the first read gives 1, 2, 4, 5 and the second gives 3.
TEST_F(SimDriverTest, ReadDeliversQueuedBytesInOrderAndLoopbackReturnsWrites)
{
    fifo_sim::ScheduleReceive(0, {1, 2});
    fifo_sim::ScheduleReceive(10, {3});
    fifo_sim::SetLoopback(true);
    FT_HANDLE handle = OpenAttached();
    std::array<uint8_t, 8> buffer{};
    uint32_t count = kSentinel;
    uint8_t written[] = {4, 5};
    ASSERT_EQ(FT_Write(handle, written, 2, &count), FT_STATUS{FT_OK});
    // Asks for 8 bytes while 4 are there: a short read still succeeds, and only the count tells
    // how much of the buffer is filled.
    ASSERT_EQ(FT_Read(handle, buffer.data(), 8, &count), FT_STATUS{FT_OK});
    EXPECT_EQ(count, 4u) << "the 10 ms arrival is not due yet";
    EXPECT_THAT(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4),
                ::testing::ElementsAre(1, 2, 4, 5));
    fake_services::AdvanceTime(10);
    ASSERT_EQ(FT_Read(handle, buffer.data(), 8, &count), FT_STATUS{FT_OK});
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buffer[0], 3);
}

// Where the schedule's times count from, and what a receive purge drops.
TEST_F(SimDriverTest, PurgeDropsWhatWasDueWhetherOrNotACallLooked)
{
    fifo_sim::ScheduleReceive(0, {1, 2, 3});
    fifo_sim::ScheduleReceive(20, {4});
    FT_HANDLE handle = OpenAttached();
    fake_services::AdvanceTime(5);
    // At 5 ms the first three bytes are due, but no call since the open has fetched them. The
    // purge must count them as received and drop them, or the next read would return them.
    ASSERT_EQ(FT_Purge(handle, FT_PURGE_RX), FT_STATUS{FT_OK});
    std::array<uint8_t, 8> buffer{};
    uint32_t count = kSentinel;
    ASSERT_EQ(FT_Read(handle, buffer.data(), 8, &count), FT_STATUS{FT_OK});
    EXPECT_EQ(count, 0u) << "bytes due at 0 ms went with the purge at 5 ms";
    // 5 + 15 puts the clock at 20 ms after the open. Had the purge restarted the schedule, the
    // last byte would be due only at 25 ms and this read would find nothing.
    fake_services::AdvanceTime(15);
    ASSERT_EQ(FT_Read(handle, buffer.data(), 8, &count), FT_STATUS{FT_OK});
    EXPECT_EQ(count, 1u) << "the 20 ms arrival still counts from the open";
    EXPECT_EQ(buffer[0], 4);
}

// With this setting the schedule has no starting point until a purge gives it one, so the 50 ms
// that pass first, longer than both arrival times, bring nothing.
TEST_F(SimDriverTest, ScheduleFromThePurgeArrivesOnlyAfterIt)
{
    fifo_sim::SetReceiveFromPurge(true);
    fifo_sim::ScheduleReceive(0, {1, 2, 3});
    fifo_sim::ScheduleReceive(20, {4});
    FT_HANDLE handle = OpenAttached();
    fake_services::AdvanceTime(50);
    std::array<uint8_t, 8> buffer{};
    uint32_t count = kSentinel;
    ASSERT_EQ(FT_Read(handle, buffer.data(), 8, &count), FT_STATUS{FT_OK});
    EXPECT_EQ(count, 0u) << "nothing before the first purge";
    // The purge empties the queue first and then starts the schedule; in the other order it would
    // drop the three bytes due at 0 ms.
    ASSERT_EQ(FT_Purge(handle, FT_PURGE_RX), FT_STATUS{FT_OK});
    ASSERT_EQ(FT_Read(handle, buffer.data(), 8, &count), FT_STATUS{FT_OK});
    EXPECT_EQ(count, 3u) << "the 0 ms arrival comes at the purge";
    fake_services::AdvanceTime(20);
    ASSERT_EQ(FT_Read(handle, buffer.data(), 8, &count), FT_STATUS{FT_OK});
    EXPECT_EQ(count, 1u) << "20 ms after the purge";
}

// Nothing is read here, so the queue only grows: 3 MiB go in whole, then 1 MiB of the next 3 MiB,
// then nothing. All three writes return FT_OK, so a writer learns of the bound from the count
// alone.
TEST_F(SimDriverTest, LoopbackQueueNobodyReadsTakesWhatFitsOfItsBound)
{
    fifo_sim::SetLoopback(true);
    FT_HANDLE handle = OpenAttached();
    std::vector<uint8_t> block(3u << 20, 0x5A);
    uint32_t count = kSentinel;
    ASSERT_EQ(FT_Write(handle, block.data(), static_cast<uint32_t>(block.size()), &count),
              FT_STATUS{FT_OK});
    EXPECT_EQ(count, block.size());
    ASSERT_EQ(FT_Write(handle, block.data(), static_cast<uint32_t>(block.size()), &count),
              FT_STATUS{FT_OK});
    EXPECT_EQ(count, 1u << 20) << "only what fits of the 4 MiB is taken and counted";
    uint32_t rx = 0, tx = 0, events = 0;
    ASSERT_EQ(FT_GetStatus(handle, &rx, &tx, &events), FT_STATUS{FT_OK});
    EXPECT_EQ(rx, 4u << 20);
    // With the queue full, even one byte is turned away, and the count must be written as 0 rather
    // than left at its earlier value.
    ASSERT_EQ(FT_Write(handle, block.data(), 1, &count), FT_STATUS{FT_OK});
    EXPECT_EQ(count, 0u);
}

TEST_F(SimDriverTest, FaultOnTheNthCallOnlyAndFaultedCallsHaveNoEffect)
{
    FT_HANDLE handle = OpenAttached();
    // Only the second call is armed. The chip keeps 3 after the refused 4, which shows the refusal
    // changed nothing, and then takes 5, which shows the fault does not last.
    fifo_sim::FailCall(Op::SetLatencyTimer, FT_IO_ERROR, 2);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 3), FT_STATUS{FT_OK});
    EXPECT_EQ(FT_SetLatencyTimer(handle, 4), FT_STATUS{FT_IO_ERROR});
    EXPECT_EQ(fifo_sim::Chip(0).latencyMs, 3);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 5), FT_STATUS{FT_OK});
    EXPECT_EQ(fifo_sim::Chip(0).latencyMs, 5);
}

// A scenario text and what must come of it. The text is a std::string because some rows are built
// at run time, by Repeated or from a 100000-character item.
struct ScenarioCase {
    std::string text;
    const char *errorPart; // null: the scenario is valid
};
// The test framework finds this by the row's namespace when it prints a parameter. Printable keeps
// the line break and escape byte that one row holds from reaching the terminal raw.
[[maybe_unused]] void PrintTo(const ScenarioCase &row, std::ostream *out)
{
    *out << fifo_sim::Printable(row.text);
}

// Puts a semicolon after each item, the last one too: "rx=0:5" twice gives "rx=0:5;rx=0:5;". The
// rows that use it thus also end in an empty item.
std::string Repeated(const std::string &item, int times)
{
    std::string text;
    for (int index = 0; index < times; ++index) {
        text += item + ";";
    }
    return text;
}

class SimScenarioTest : public SimDriverTest, public ::testing::WithParamInterface<ScenarioCase> {};

// The open is tried whatever ApplyScenario returned, since it shows whether a device was attached.
// Almost all bad rows name a valid device before the bad item, so applying items one by one as
// they are parsed would attach it and fail here.
TEST_P(SimScenarioTest, BadItemsAreNamedOnOneLineAndNothingIsApplied)
{
    std::string error;
    const bool applied = fifo_sim::ApplyScenario(GetParam().text, &error);
    FT_HANDLE handle = nullptr;
    const FT_STATUS opened = FT_OpenEx(gSerial, FT_OPEN_BY_SERIAL_NUMBER, &handle);
    if (GetParam().errorPart == nullptr) {
        EXPECT_TRUE(applied) << error;
        EXPECT_EQ(opened, FT_STATUS{FT_OK}) << "the device answers to its serial as given";
        return;
    }
    EXPECT_FALSE(applied);
    EXPECT_THAT(error, HasSubstr(GetParam().errorPart));
    // Accepts 0x20 to 0x7E only, so a line break in the scenario has to appear in the message as
    // the four characters \x0a.
    EXPECT_TRUE(
        std::all_of(error.begin(), error.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        << "one line of plain text: " << fifo_sim::Printable(error);
    // Holds for the 100000-character item as well, so the message must cut a long item short
    // instead of quoting it whole.
    EXPECT_LT(error.size(), 500u);
    EXPECT_EQ(opened, FT_STATUS{FT_DEVICE_NOT_FOUND}) << "a rejected scenario attaches nothing";
}

// Several rows sit on a limit. Four items of 16777216 bytes make exactly 64 MiB and pass, while
// 600 of them do not; 4294967296 is one more than 32 bits can hold; 256 is one more than a byte
// can. Valid rows also cover blanks around items and separators, a closing semicolon, and statuses
// given by name or by number.
INSTANTIATE_TEST_SUITE_P(
    Items, SimScenarioTest,
    ::testing::Values(
        ScenarioCase{"device=" DEVICE_SERIAL, nullptr},
        ScenarioCase{" device=" DEVICE_SERIAL " ; "
                     "fail=FT_Purge@1:FT_OTHER_ERROR;rx=5:10;tx=1;loopback;rx-from-purge;",
                     nullptr},
        ScenarioCase{"device= " DEVICE_SERIAL "\t;fail = FT_Purge @ 2 : FT_IO_ERROR;rx= 1 : 2",
                     nullptr},
        ScenarioCase{"device=" DEVICE_SERIAL ";fail=FT_SetTimeouts:42", nullptr},
        ScenarioCase{"device=" DEVICE_SERIAL ";fail=FT_Purge:FT_EEPROM_NOT_PROGRAMMED;"
                     "fail=FT_Close:FT_INVALID_BAUD_RATE;fail=FT_Read:FT_FAILED_TO_WRITE_DEVICE",
                     nullptr},
        ScenarioCase{"device=" DEVICE_SERIAL ";" + Repeated("rx=0:16777216", 4), nullptr},
        ScenarioCase{"device=" DEVICE_SERIAL ";devise=X", "'devise=X'"},
        ScenarioCase{"device=" DEVICE_SERIAL ";fail=FT_Nothing",
                     "'fail=FT_Nothing': unknown driver"},
        ScenarioCase{"device=" DEVICE_SERIAL ";fail=FT_Purge@0",
                     "'fail=FT_Purge@0': the call number"},
        ScenarioCase{"device=" DEVICE_SERIAL ";fail=FT_Purge@4294967296",
                     "@4294967296': the call "
                     "number after '@' is too large"},
        ScenarioCase{"device=" DEVICE_SERIAL ";fail=FT_Purge@x", "is not a number"},
        ScenarioCase{"device=" DEVICE_SERIAL ";fail=FT_Purge:0",
                     "'fail=FT_Purge:0': the failure status"},
        ScenarioCase{"device=" DEVICE_SERIAL ";fail=FT_Purge:FT_BOGUS", "one of FT_INVALID_HANDLE"},
        ScenarioCase{"device=" DEVICE_SERIAL ";rx=5", "'rx=5'"},
        ScenarioCase{"device=" DEVICE_SERIAL ";rx=0:5:256", "'rx=0:5:256'"},
        ScenarioCase{"device=" DEVICE_SERIAL ";" + Repeated("rx=0:16777216", 600),
                     "'rx=0:16777216': the scenario's received bytes would pass 64 MiB"},
        ScenarioCase{"device=" DEVICE_SERIAL ";tx=-1", "'tx=-1'"},
        ScenarioCase{"device=" DEVICE_SERIAL ";tx=99999999999",
                     "'tx=99999999999': the transmit count is "
                     "too large"},
        ScenarioCase{"device=", "'device='"},
        ScenarioCase{"device=" DEVICE_SERIAL ";loopback=1", "'loopback=1'"},
        ScenarioCase{"device=" DEVICE_SERIAL ";devi\nce=X\x1b[2J", "'devi\\x0ace=X\\x1b[2J'"},
        ScenarioCase{"device=" DEVICE_SERIAL ";fail=" + std::string(100000, 'A'),
                     "'fail=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA...'"}));

// Follows one scenario through to the driver calls. The three rx items are due at 0 ms and queue
// in the order written: 3 bytes from 0, 2 from 250, then 2 that go on from 252, which makes the 7
// that FT_GetStatus reports.
TEST_F(SimDriverTest, ScenarioFaultsAndDataReachTheDevice)
{
    std::string error;
    ASSERT_TRUE(fifo_sim::ApplyScenario(
        "device=" DEVICE_SERIAL ";fail=FT_SetBitMode@2:17;rx=0:3;tx=2;rx=0:2:250;rx=0:2", &error));
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_OpenEx(gSerial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_STATUS{FT_OK});
    EXPECT_EQ(FT_SetBitMode(handle, 0xFF, 0), FT_STATUS{FT_OK});
    // The second SetBitMode call meets the fault, and the 17 in the scenario comes back as
    // FT_NOT_SUPPORTED.
    EXPECT_EQ(FT_SetBitMode(handle, 0xFF, 0x40), FT_STATUS{FT_NOT_SUPPORTED});
    uint32_t rx = 0, tx = 0, events = 0;
    ASSERT_EQ(FT_GetStatus(handle, &rx, &tx, &events), FT_STATUS{FT_OK});
    EXPECT_EQ(rx, 7u);
    EXPECT_EQ(tx, 2u);
    std::array<uint8_t, 7> bytes{};
    uint32_t read = 0;
    ASSERT_EQ(FT_Read(handle, bytes.data(), 7, &read), FT_STATUS{FT_OK});
    EXPECT_EQ(bytes, (std::array<uint8_t, 7>{0, 1, 2, 250, 251, 252, 253}))
        << "the counter continues from item to item unless an item starts it anew";
}

} // namespace
