/*
 * Drives the open, configure, purge and release calls against a simulated driver and checks what
 * each leaves behind. Three records are compared: the driver calls traced by fifo_sim, the reports
 * and pauses logged by fake_services, and the globals lastStatus and deviceHandle. A test attaches
 * boards and plants failures first, then opens, then configures or purges, since the later calls
 * work on the handle the open stored. The simulator and the log are shared state, so a test that
 * opens twice resets both in between.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "case_name.h"
#include "device_fixture.h"
#include "device_serial.h"
#include "full_run.h"
#include "run_setup.h"

using fifo_sim::Op;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// DEVICE_SERIAL has to be a string literal, because the first test below pastes it between two
// other literals to form the expected trace line.
const char *const kSerial = DEVICE_SERIAL;

class DeviceLinkTest : public DeviceFixture {};

class OtherSerialTest : public DeviceLinkTest, public ::testing::WithParamInterface<std::string> {};

// Serials that differ from the build's in one way each.
std::vector<std::string> NearSerials()
{
    const std::string serial = DEVICE_SERIAL;
    std::string lastChanged = serial;
    // The replacement must differ from the character it replaces: a serial ending in A gets E, and
    // one that already ends in E gets F. back() needs a serial that is not empty.
    lastChanged.back() = lastChanged.back() == 'E' ? 'F' : 'E';
    std::string otherCase = serial;
    // Swaps the case of each letter and leaves digits as they are. The casts to unsigned char are
    // needed because the cctype functions are undefined for negative char values.
    for (char &c : otherCase) {
        c = std::isupper(static_cast<unsigned char>(c)) != 0
                ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::vector<std::string> serials = {lastChanged, serial + "A", " " + serial};
    if (serial.size() > 1) {
        serials.push_back(serial.substr(0, serial.size() - 1));
    }
    // A serial made of digits only has no other case. Adding it would put the real serial in the
    // list, and the open that must fail would succeed.
    if (otherCase != serial) {
        serials.push_back(otherCase);
    }
    return serials;
}

TEST_F(DeviceLinkTest, OpenWithoutDeviceReportsFailureAndLeavesHandleAlone)
{
    EXPECT_EQ(OpenDevice(), 0);
    EXPECT_THAT(fake_services::Events(), ElementsAre("FT_Open failed \r\n"));
    EXPECT_EQ(lastStatus, static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(deviceHandle, nullptr);
    // The 2 at the end is FT_DEVICE_NOT_FOUND, the same status lastStatus holds, and flag 0x1 asks
    // the driver to open by serial number.
    EXPECT_THAT(TraceLines(), ElementsAre("FT_OpenEx serial=\"" DEVICE_SERIAL "\" flags=0x1 -> 2"));
}

TEST_P(OtherSerialTest, OnlyTheExactSerialOpens)
{
    // The board on the bench carries the near serial while the program still asks for the built-in
    // one, so a driver call that matched loosely would open it.
    fifo_sim::Attach(GetParam());
    EXPECT_EQ(RunSetup(0, nullptr), 1);
    EXPECT_THAT(fake_services::Events(), ElementsAre("FT_Open failed \r\n"));
    EXPECT_NE(lastStatus, static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(fifo_sim::Trace().size(), 1u) << "no driver call may follow a failed open";
}

INSTANTIATE_TEST_SUITE_P(Serials, OtherSerialTest, ::testing::ValuesIn(NearSerials()));

// OpenDeviceBySerial on a bench of two boards, an FT232H and an FT2232H,
// and one another program holds: the device named opens, as the driver
// names it, with OpenDevice's reports, results and status.
struct BySerialCase {
    const char *name;
    const char *serial;
    // The return value expected of OpenDeviceBySerial: 1 for success, 0 for failure.
    int opened;
    FT_STATUS status;
    int channelOpen; // the sim's index of the channel opened, or -1
};
FIFO_PRINT_ROW_AS_NAME(BySerialCase)

class OpenBySerialTest : public DeviceLinkTest,
                         public ::testing::WithParamInterface<BySerialCase> {};

TEST_P(OpenBySerialTest, OpensTheNamedDeviceAloneAndReportsAsOpenDevice)
{
    std::string error;
    // The single-channel board takes channel 0 and the FT2232H channels 1 and 2, which the rows'
    // channelOpen values rely on. Changing the order of the devices here shifts those indexes.
    ASSERT_TRUE(fifo_sim::ApplyScenario(
        "device=FT1AAAAA;device=FT2BBBBB,chip=ft2232h;device=FT3CCCCC,held=1", &error))
        << error;
    const BySerialCase &row = GetParam();
    EXPECT_EQ(OpenDeviceBySerial(row.serial), row.opened);
    EXPECT_EQ(lastStatus, row.status);
    EXPECT_THAT(fake_services::Events(),
                ElementsAre(row.opened == 1 ? "FT_Open OK \r\n" : "FT_Open failed \r\n"));
    // Looks at the other channels as well as the expected one, so opening a second channel by
    // mistake fails the test. With channelOpen -1 no index matches, and each channel must be
    // closed.
    for (int channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(fifo_sim::Chip(static_cast<size_t>(channel)).open, channel == row.channelOpen)
            << "channel " << channel;
    }
    EXPECT_EQ(deviceHandle != nullptr, row.opened == 1) << "a failed open leaves the handle alone";
    // The null row is skipped because adding a null char pointer to a std::string is undefined.
    if (row.serial != nullptr) {
        // The match stops before the status, which differs from row to row and is checked through
        // lastStatus above.
        EXPECT_THAT(CallsOf(Op::OpenEx)[0],
                    ::testing::StartsWith(std::string("FT_OpenEx serial=\"") + row.serial +
                                          "\" flags=0x1 -> "))
            << "the serial goes to the driver as it is";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Serials, OpenBySerialTest,
    ::testing::Values(BySerialCase{"SingleChannelBoard", "FT1AAAAA", 1, FT_OK, 0},
                      BySerialCase{"ChannelAOfTheDualBoard", "FT2BBBBBA", 1, FT_OK, 1},
                      BySerialCase{"ChannelBOfTheDualBoard", "FT2BBBBBB", 1, FT_OK, 2},
                      BySerialCase{"DualBoardWithoutItsLetter", "FT2BBBBB", 0, FT_DEVICE_NOT_FOUND,
                                   -1},
                      BySerialCase{"NoSuchBoard", "FT9ZZZZZ", 0, FT_DEVICE_NOT_FOUND, -1},
                      BySerialCase{"EmptySerial", "", 0, FT_DEVICE_NOT_FOUND, -1},
                      BySerialCase{"HeldByAnotherProgram", "FT3CCCCC", 0, FT_DEVICE_NOT_OPENED, -1},
                      BySerialCase{"NullSerial", nullptr, 0, FT_INVALID_PARAMETER, -1}),
    CaseName());

TEST_F(DeviceLinkTest, OpenDeviceIsOpenDeviceBySerialOfTheBuiltInSerial)
{
    fifo_sim::Attach(kSerial);
    ASSERT_EQ(OpenDeviceBySerial(kSerial), 1);
    // Copied before ReleaseDevice, so that the trace holds the open alone and can be compared with
    // the second one.
    const std::vector<std::string> bySerial = TraceLines();
    const std::vector<std::string> reports = fake_services::Events();
    ReleaseDevice();
    fifo_sim::Reset();
    fake_services::Reset();
    fifo_sim::Attach(kSerial);
    ASSERT_EQ(OpenDevice(), 1);
    EXPECT_EQ(TraceLines(), bySerial);
    EXPECT_EQ(fake_services::Events(), reports);
}

TEST_F(DeviceLinkTest, SuccessfulRunReportsEightLinesAndPausesAfterTheReset)
{
    fifo_sim::Attach(kSerial);
    // A writable array, since argv elements are char pointers and a string literal does not
    // convert to one in C++. The list ends in a null pointer as a real argv does.
    char argument[] = "--ignored";
    char *arguments[] = {argument, argument, nullptr};
    EXPECT_EQ(RunSetup(2, arguments), 0);
    EXPECT_THAT(fake_services::Events(),
                ElementsAre("FT_Open OK \r\n", "RST_OK\r\n", "<pause 1>",
                            "0x00 written to device\r\n", "Latency is set\r\n", "Size is set\r\n",
                            "SetResetPipeRetryCount is set\r\n", "FLOW Control is set\r\n",
                            "Timeouts is set\r\n"));
    EXPECT_THAT(TraceLines(), ElementsAreArray(full_run::kTracedCalls));
    const auto &trace = fifo_sim::Trace();
    // Entry 0 is the open, entry 1 the reset and entry 2 the call after it. The reset comes within
    // the first second and the next call at least 1,000,000 microseconds after it, so the pause
    // lies between them and not before the reset.
    EXPECT_LT(trace[1].microseconds, 1000000u);
    EXPECT_GE(trace[2].microseconds - trace[1].microseconds, 1000000u);
    // A handle that is not null therefore does not mean an open device; after a release the old
    // value is still there.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(deviceHandle), 0x1000u) << "the handle is never cleared";
    EXPECT_FALSE(fifo_sim::Chip(0).open);
}

TEST_F(DeviceLinkTest, ConfigureLeavesTheChipInSynchronousFifoMode)
{
    fifo_sim::Attach(kSerial);
    ASSERT_EQ(OpenDevice(), 1);
    ConfigureDevice();
    // A copy taken before the release, which changes the bit mode again. The last two checks call
    // Chip(0) anew to see that change.
    const fifo_sim::ChipState chip = fifo_sim::Chip(0);
    EXPECT_EQ(chip.bitMask, 0xFF);
    EXPECT_EQ(chip.bitMode, FT_BITMODE_SYNC_FIFO);
    EXPECT_EQ(chip.latencyMs, 2);
    EXPECT_EQ(chip.inTransferSize, 65536u);
    EXPECT_EQ(chip.outTransferSize, 65536u);
    EXPECT_EQ(chip.pipeRetryCount, 50u);
    EXPECT_EQ(chip.flowControl, FT_FLOW_RTS_CTS);
    EXPECT_EQ(chip.xon, 0);
    EXPECT_EQ(chip.xoff, 0);
    EXPECT_EQ(chip.readTimeoutMs, 0u);
    EXPECT_EQ(chip.writeTimeoutMs, 0u);
    ReleaseDevice();
    EXPECT_EQ(fifo_sim::Chip(0).bitMode, FT_BITMODE_RESET);
    EXPECT_EQ(fifo_sim::Chip(0).bitMask, 0x00);
}

TEST_F(DeviceLinkTest, FailedResetIsReportedBeforeThePauseAndTheRestFollows)
{
    fifo_sim::Attach(kSerial);
    // Only the first SetBitMode call fails, which is the reset. The second one, reported as 0x00
    // written, still succeeds.
    fifo_sim::FailCall(Op::SetBitMode, FT_IO_ERROR, 1);
    ASSERT_EQ(OpenDevice(), 1);
    ConfigureDevice();
    EXPECT_THAT(fake_services::Events(),
                ElementsAre("FT_Open OK \r\n", "RST FT_SetBitMode FAILED! \r\n", "<pause 1>",
                            "0x00 written to device\r\n", "Latency is set\r\n", "Size is set\r\n",
                            "SetResetPipeRetryCount is set\r\n", "FLOW Control is set\r\n",
                            "Timeouts is set\r\n"));
}

TEST_F(DeviceLinkTest, OnlyLatencyFailingLeavesLastStatusOkAfterConfigure)
{
    fifo_sim::Attach(kSerial);
    fifo_sim::FailCall(Op::SetLatencyTimer, FT_IO_ERROR);
    ASSERT_EQ(OpenDevice(), 1);
    ConfigureDevice();
    // Reports() leaves out the pause that Events() includes, so the latency line is at index 3,
    // after the open, reset and 0x00 lines.
    EXPECT_EQ(fake_services::Reports()[3], "FT_SetLatencyTime FAILED! \r\n");
    EXPECT_EQ(fake_services::Reports().size(), 8u);
    // Each later step stores its own status over the latency failure, so lastStatus tells how the
    // final step went.
    EXPECT_EQ(lastStatus, static_cast<FT_STATUS>(FT_OK));
}

TEST_F(DeviceLinkTest, PurgeAndReleaseNeitherRecordNorReport)
{
    fifo_sim::Attach(kSerial);
    // Each failure has its own number, so a wrong lastStatus shows which call wrote it. Setting
    // the timeouts is the last configure step, which is why 77 is still there afterwards.
    fifo_sim::FailCall(Op::SetTimeouts, 77);
    fifo_sim::FailCall(Op::Purge, 88);
    // Configuring makes two SetBitMode calls, so the third is the one ReleaseDevice makes.
    fifo_sim::FailCall(Op::SetBitMode, 99, 3);
    fifo_sim::FailCall(Op::Close, 66);
    ASSERT_EQ(OpenDevice(), 1);
    ConfigureDevice();
    EXPECT_EQ(lastStatus, 77u);
    const size_t reportsAfterConfigure = fake_services::Events().size();

    EXPECT_EQ(PurgeReceive(), 88u) << "the purge status is handed back unchanged";
    EXPECT_EQ(lastStatus, 77u);
    ReleaseDevice();
    EXPECT_EQ(lastStatus, 77u);
    EXPECT_EQ(fake_services::Events().size(), reportsAfterConfigure);
    EXPECT_THAT(CallsOf(Op::Close), ElementsAre("FT_Close h=0x1000 -> 66"))
        << "close follows a failed bit-mode reset";
}

TEST_F(DeviceLinkTest, PurgeEmptiesOnlyTheReceiveQueue)
{
    fifo_sim::Attach(kSerial);
    fifo_sim::ScheduleReceive(0, {1, 2, 3});
    fifo_sim::SetTransmitCount(5);
    ASSERT_EQ(OpenDevice(), 1);
    // Shows that the three bytes are queued before the purge; without this the zero below could
    // come from a queue that was never filled.
    ASSERT_EQ(fifo_sim::ReceiveQueued(0), 3u);
    EXPECT_EQ(PurgeReceive(), static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(fifo_sim::ReceiveQueued(0), 0u);
    uint32_t receive = 0;
    uint32_t transmit = 0;
    uint32_t events = 0;
    // Asks the driver directly, because the transmit count must be seen as the driver reports it:
    // the five bytes set above have to survive the purge.
    ASSERT_EQ(FT_GetStatus(deviceHandle, &receive, &transmit, &events),
              static_cast<FT_STATUS>(FT_OK));
    EXPECT_EQ(transmit, 5u);
}

} // namespace
