// The production fifo-setup and the device module over the real libftdi1 and
// libusb, with an emulated chip answering below libusb: what reaches the
// wire, and what the user sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <unistd.h>

#include "case_name.h"
#include "child_process.h"
#include "device_over_emulator.h"
#include "device_serial.h"
#include "fifo_setup/device.h"
#include "full_run.h"
#include "testbed.h"

using child_process::Result;
using fifo_emulator::EmulatedChip;
using fifo_emulator::FaultRule;
using fifo_emulator::How;
using fifo_emulator::Target;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// Standard output of a run whose steps succeed. It is also expected where a failing request
// changes nothing the user sees, as with the purge and the final bit-mode reset.
const char *const kFullRun = full_run::kOutput;
const char *const kOpenFailed = full_run::kOpenFailedOutput;

// Request numbers as they stand in the second field of a wire text: 0x0B here is the "0x0b" in
// kSetupWire.
const uint8_t kBitMode = 0x0B;
const uint8_t kLatency = 0x09;
const uint8_t kFlowControl = 0x02;
// One request number serves both the chip's reset and the FIFO purge, told apart by the value, so
// a count of these requests takes in both.
const uint8_t kResetOrPurge = 0x00;

// The set-up run's vendor requests on the wire, from the first bit-mode
// request to the release, for channel A of a chip (index 1).
const std::vector<std::string> kSetupWire = {
    "0x40 0x0b value=0x00ff index=0x0001", // bit mode reset, mask 0xFF
    "0x40 0x0b value=0x40ff index=0x0001", // synchronous FIFO, mask 0xFF
    "0x40 0x09 value=0x0002 index=0x0001", // latency timer 2 ms
    "0x40 0x02 value=0x0000 index=0x0101", // RTS/CTS flow control
    "0x40 0x00 value=0x0002 index=0x0001", // purge the chip-to-host FIFO only
    "0x40 0x0b value=0x0000 index=0x0001", // bit mode reset, mask 0x00
    "release 0",
    "attach 0", // the kernel serial driver has its channel back
};

// Gives the events from the first one with exactly this text to the end, which skips the traffic
// of the open. With no such event the result is empty, so check the size before indexing into it.
std::vector<fifo_emulator::WireEvent> From(const std::vector<fifo_emulator::WireEvent> &events,
                                           const std::string &first)
{
    auto start = std::find_if(events.begin(), events.end(),
                              [&](const fifo_emulator::WireEvent &e) { return e.text == first; });
    return {start, events.end()};
}

// Drops the times and keeps the order, so that runs can be compared with fixed lists.
std::vector<std::string> Texts(const std::vector<fifo_emulator::WireEvent> &events)
{
    std::vector<std::string> texts;
    for (const auto &event : events) {
        texts.push_back(event.text);
    }
    return texts;
}

class EmulatedChipTest : public ::testing::Test {
protected:
    // Runs the tool as a child process that finds the emulated bus through its environment, while
    // the chips' records stay readable here. Each call is a complete run, so a second call in one
    // test meets the chips as the first run left them, with the first run's events still recorded.
    Result RunTool(bool diagnostics = false)
    {
        child_process::Options options;
        options.program = FIFO_TEST_DEFAULT_TOOL;
        options.environment = bus_.ChildEnvironment();
        if (diagnostics) {
            // Without this variable the driver layer is expected to write nothing to standard
            // error.
            options.environment.push_back("FIFO_DRIVER_DIAGNOSTICS=1");
        }
        return child_process::Run(options);
    }

    // Built anew for each test, so chips, faults and events don't carry over from one test to the
    // next.
    fifo_emulator::Testbed bus_;
};

TEST_F(EmulatedChipTest, FullRunSendsTheSettingsToTheChip)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    const Result result = RunTool();
    EXPECT_EQ(result.out, kFullRun);
    EXPECT_EQ(result.exitStatus, 0) << "signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.err, "");

    // The events are read after the child has ended, so the list is complete, with the release
    // included.
    const auto events = chip.Events();
    const std::vector<std::string> texts = Texts(events);
    const auto detach = std::find(texts.begin(), texts.end(), "detach 0");
    const auto claim = std::find(texts.begin(), texts.end(), "claim 0");
    ASSERT_NE(detach, texts.end()) << "the kernel serial driver holds the chip at the start";
    // An interface can't be claimed while a kernel driver is bound to it, so the order matters and
    // not just the presence of both events.
    EXPECT_LT(detach, claim);
    const auto setup = From(events, kSetupWire.front());
    // The match runs to the last event recorded, so an extra request in the middle or after the
    // release fails it as well.
    EXPECT_THAT(Texts(setup), ElementsAreArray(kSetupWire));
    ASSERT_GE(setup.size(), 2u);
    // Events 0 and 1 are the bit-mode reset and the switch to synchronous FIFO mode. At least
    // 1,000,000 microseconds, one second, must pass between them.
    EXPECT_GE(setup[1].microseconds - setup[0].microseconds, 1000000u);
}

// One request that the chip refuses, and the complete output the user should then see.
struct StallCase {
    const char *name;
    // Matched by number alone; which of several requests with this number is meant comes from nth.
    uint8_t request;
    uint32_t nth; // counted over the whole run, the open's reset included
    const char *expectedOut;
};
FIFO_PRINT_ROW_AS_NAME(StallCase)

class StalledRequestTest : public EmulatedChipTest,
                           public ::testing::WithParamInterface<StallCase> {};

// A refused request costs its own step and no other: the message changes in that one place, the
// later steps still report success, and the exit status stays 0.
TEST_P(StalledRequestTest, StepReportsFailureInItsPlaceAndTheRunGoesOn)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    // The -1 leaves the request's value open, so the number and the count choose the request. Bit
    // mode is set three times in a run, with values 0x00ff, 0x40ff and 0x0000, so counts 1, 2 and
    // 3 pick the reset, the FIFO mode and the release.
    chip.AddFault(
        FaultRule{Target::VendorRequest, GetParam().request, -1, GetParam().nth, How::Stall});
    const Result result = RunTool();
    EXPECT_EQ(result.out, GetParam().expectedOut);
    // Once the device is open, a failed step doesn't turn into a failing exit status.
    EXPECT_EQ(result.exitStatus, 0);
    const std::vector<std::string> texts = Texts(chip.Events());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "release 0"), texts.end())
        << "the release still runs";
}

// The purge is the second 0x00 request because the open's reset is the first. Purge and
// ReleaseBitMode expect the full output, since the tool prints nothing about either. The USB size,
// the retry count and the timeouts have no row: they send no request in kSetupWire, so there is
// nothing for the chip to stall.
INSTANTIATE_TEST_SUITE_P(
    Requests, StalledRequestTest,
    ::testing::Values(
        StallCase{"BitModeReset", kBitMode, 1,
                  "FT_Open OK \r\nRST FT_SetBitMode FAILED! \r\n0x00 written to device\r\n"
                  "Latency is set\r\nSize is set\r\nSetResetPipeRetryCount is set\r\n"
                  "FLOW Control is set\r\nTimeouts is set\r\n"},
        StallCase{"SynchronousFifo", kBitMode, 2,
                  "FT_Open OK \r\nRST_OK\r\nFT_SetBitMode FAILED! \r\nLatency is set\r\n"
                  "Size is set\r\nSetResetPipeRetryCount is set\r\nFLOW Control is set\r\n"
                  "Timeouts is set\r\n"},
        StallCase{
            "LatencyTimer", kLatency, 1,
            "FT_Open OK \r\nRST_OK\r\n0x00 written to device\r\nFT_SetLatencyTime FAILED! \r\n"
            "Size is set\r\nSetResetPipeRetryCount is set\r\nFLOW Control is set\r\n"
            "Timeouts is set\r\n"},
        StallCase{"FlowControl", kFlowControl, 1,
                  "FT_Open OK \r\nRST_OK\r\n0x00 written to device\r\nLatency is set\r\n"
                  "Size is set\r\nSetResetPipeRetryCount is set\r\nFT_SetFlowControl FAILED! \r\n"
                  "Timeouts is set\r\n"},
        StallCase{"Purge", kResetOrPurge, 2, kFullRun},
        StallCase{"ReleaseBitMode", kBitMode, 3, kFullRun}),
    CaseName());

// A chip with no configuration set yet, which makes the open try to set one. The
// ConfigurationRefused row uses it to bring about that failure.
fifo_emulator::ChipModel UnconfiguredChip()
{
    fifo_emulator::ChipModel model = fifo_emulator::SingleChannelChip(DEVICE_SERIAL);
    model.configured = false;
    return model;
}

// Works on its own copy of the model, so a row can wrap a freshly made chip directly. The rows
// pass an empty serial, and the driver then reports the chip as having none.
fifo_emulator::ChipModel BlankChip(fifo_emulator::ChipModel model)
{
    model.eeprom = fifo_emulator::EepromImage(model, eeprom_codec::BuiltInImage::Blank);
    return model;
}

// The chips on the bus, in the order they are attached, and what one run prints, returns and
// explains.
struct OpenCase {
    const char *name;
    std::vector<fifo_emulator::ChipModel> chips;
    // Applied to every chip of the row, so the kernel's serial driver can't be moved off any of
    // them.
    bool refuseDetach;
    const char *expectedOut;
    int expectedExit;
    const char *diagnostic; // part of what the driver layer says on standard error
};
FIFO_PRINT_ROW_AS_NAME(OpenCase)

class OpenOutcomeTest : public EmulatedChipTest, public ::testing::WithParamInterface<OpenCase> {};

// Runs the tool twice on the same bus, first as a user would and then with diagnostics on. The
// explanation must show up on standard error in the second run, while standard output is the same
// in both.
TEST_P(OpenOutcomeTest, OpenSucceedsOrFailsAsTheChipsOnTheBusSay)
{
    std::vector<EmulatedChip *> chips;
    for (const auto &model : GetParam().chips) {
        // Attached in the row's order, which decides the port each gets: the first is at 1-2 and
        // the second at 1-3, as the diagnostics name them.
        chips.push_back(&bus_.Attach(model));
        if (GetParam().refuseDetach) {
            // Set before the first run, so that its open already meets the refusal.
            chips.back()->RefuseDetach();
        }
    }
    const Result quiet = RunTool();
    EXPECT_EQ(quiet.out, GetParam().expectedOut);
    EXPECT_EQ(quiet.exitStatus, GetParam().expectedExit);
    EXPECT_EQ(quiet.err, "") << "diagnostics are opt-in";

    // The chips keep their state between the runs, so this also needs the first run to fail
    // without changing how the second one ends.
    const Result told = RunTool(true);
    EXPECT_EQ(told.out, GetParam().expectedOut) << "diagnostics never touch standard output";
    // Only a part is compared, so the driver layer may say more around it.
    EXPECT_THAT(told.err, HasSubstr(GetParam().diagnostic));
}

// The serial is compared whole. A dual chip answers to its serial with A or B added, so the bare
// serial opens neither channel and both full names are listed as seen. A blank chip has no serial
// to list: alone on the bus it leaves "none", and beside another chip only the other's serial is
// listed, with the blank one named by its port.
INSTANTIATE_TEST_SUITE_P(
    Buses, OpenOutcomeTest,
    ::testing::Values(OpenCase{"NoChip",
                               {},
                               false,
                               kOpenFailed,
                               1,
                               "no FTDI device with serial \"" DEVICE_SERIAL "\""},
                      OpenCase{"AnotherSerial",
                               {fifo_emulator::SingleChannelChip("FTWMPJZE")},
                               false,
                               kOpenFailed,
                               1,
                               "serials seen: FTWMPJZE"},
                      OpenCase{"DualChannelNeedsTheChannelLetter",
                               {fifo_emulator::DualChannelChip(DEVICE_SERIAL)},
                               false,
                               kOpenFailed,
                               1,
                               "serials seen: " DEVICE_SERIAL "A, " DEVICE_SERIAL "B"},
                      // A blank chip is named with the fix, at its place on the bus,
                      // and its channels' letters name none of its channels.
                      OpenCase{"BlankChipIsNamedWithItsFix",
                               {BlankChip(fifo_emulator::SingleChannelChip(""))},
                               false,
                               kOpenFailed,
                               1,
                               "serials seen: none\nfifo-setup driver: an FT232H with a blank "
                               "EEPROM, no serial, at 1-2: give it a serial with fifo-eeprom "
                               "--set-fifo --init --size WORDS (WORDS: 64, 128 or 256, its "
                               "EEPROM's size; the built-in serial, or another with --serial "
                               "S), then replug it\n"},
                      OpenCase{"BlankDualChipBesideAnotherSerial",
                               {fifo_emulator::SingleChannelChip("FTWMPJZE"),
                                BlankChip(fifo_emulator::DualChannelChip(""))},
                               false,
                               kOpenFailed,
                               1,
                               "serials seen: FTWMPJZE\nfifo-setup driver: an FT2232H with a "
                               "blank EEPROM, no serial, at 1-3: give it a serial"},
                      OpenCase{"HeldByTheKernelSerialDriver",
                               {fifo_emulator::SingleChannelChip(DEVICE_SERIAL)},
                               true,
                               kOpenFailed,
                               1,
                               "kernel serial driver"},
                      // libftdi's "unable to set usb configuration": the device is in use.
                      OpenCase{"ConfigurationRefused",
                               {UnconfiguredChip()},
                               false,
                               kOpenFailed,
                               1,
                               "is in use: unable to set usb configuration"}),
    CaseName());

// Another user runs a copy of the tool from a folder it may read, since
// the build tree may be private to its owner.
std::string ToolCopyForAnotherUser()
{
    namespace fs = std::filesystem;
    // The process ID keeps test programs that run at the same time out of each other's folder.
    const fs::path folder =
        fs::temp_directory_path() / ("fifo-other-user-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // Sets the mode outright instead of adding to it, so the folder itself is open to other users
    // whatever the umask was. They may read and enter it but not write there.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // The tool and its driver in the layout its run path expects.
    const fs::path tool = folder / "bin" / fs::path(FIFO_TEST_DEFAULT_TOOL).filename();
    // Kept at the same place relative to the tool as in the build, since the copied tool looks for
    // its driver from where it lies itself.
    const fs::path driver =
        folder / FIFO_TEST_DRIVER_FOLDER / fs::path(FIFO_TEST_DRIVER_LIBRARY).filename();
    for (const fs::path &copy : {tool, driver}) {
        // Both files lie one or more folders below the top one, and copy_file doesn't create
        // missing folders.
        fs::create_directories(copy.parent_path());
    }
    // Overwriting lets the copy go through when an earlier process with the same ID left its
    // folder behind. The copy keeps the file's mode, so it can still be executed.
    fs::copy_file(FIFO_TEST_DEFAULT_TOOL, tool, fs::copy_options::overwrite_existing);
    fs::copy_file(FIFO_TEST_DRIVER_LIBRARY, driver, fs::copy_options::overwrite_existing);
    // The caller removes the folder, finding it two levels above this path.
    return tool.string();
}

TEST_F(EmulatedChipTest, AccessRefusedNamesTheUdevRule)
{
    // Only root can start the child as another user.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as another user";
    }
    const unsigned kNobody = 65534;
    bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    // After the chip is attached, so that its node exists when access is narrowed.
    bus_.RestrictDeviceNodesToRoot();
    child_process::Options options;
    options.program = ToolCopyForAnotherUser();
    options.environment = bus_.ChildEnvironment();
    // The checks below read the driver's explanation, which it gives only when asked.
    options.environment.push_back("FIFO_DRIVER_DIAGNOSTICS=1");
    options.runAsUser = kNobody;
    const Result result = child_process::Run(options);
    // The tool is at folder/bin/name, so its parent's parent is the folder made for the copies. It
    // is removed before the checks, so a failed one leaves nothing behind.
    std::filesystem::remove_all(std::filesystem::path(options.program).parent_path().parent_path());
    EXPECT_EQ(result.out, kOpenFailed);
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("no permission"));
    EXPECT_THAT(result.err, HasSubstr("udev/60-fifo-setup.rules"));
}

// The chip with the wrong serial is attached first, so a tool that took the first chip it found
// would fail here.
TEST_F(EmulatedChipTest, SecondOfTwoChipsOpensWhenItHoldsTheSerial)
{
    EmulatedChip &other = bus_.Attach(fifo_emulator::SingleChannelChip("FTWMPJZE"));
    EmulatedChip &right = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    const Result result = RunTool();
    EXPECT_EQ(result.out, kFullRun);
    EXPECT_EQ(result.exitStatus, 0);
    const std::vector<std::string> otherTexts = Texts(other.Events());
    // The other chip may be looked at during the search, but its channel must not be claimed.
    EXPECT_EQ(std::find(otherTexts.begin(), otherTexts.end(), "claim 0"), otherTexts.end());
    EXPECT_THAT(Texts(From(right.Events(), kSetupWire.front())), ElementsAreArray(kSetupWire));
}

// Unplugged at a request of the run: every later step fails, those that
// send nothing to the chip too, since a vanished device fails every call.
struct UnplugCase {
    const char *name;
    // The two bit-mode requests before the release differ in value, 0x00ff and 0x40ff, so the
    // value alone says which is meant.
    int bitModeValue; // the bit-mode request that unplugs the chip
    const char *out;
};
FIFO_PRINT_ROW_AS_NAME(UnplugCase)

class UnplugTest : public EmulatedChipTest, public ::testing::WithParamInterface<UnplugCase> {};

// Here the device is gone for good, unlike a stalled request, which fails once and leaves the chip
// answering.
TEST_P(UnplugTest, RemainingStepsFailWithoutHanging)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    // The value picks the request, so no count is given, the reverse of the stall cases.
    chip.AddFault(
        FaultRule{Target::VendorRequest, kBitMode, GetParam().bitModeValue, 0, How::Unplug});
    const Result result = RunTool();
    EXPECT_EQ(result.out, GetParam().out);
    // Tells a normal end from a crash or a kill, which would show as a signal.
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    // The open went through before the chip vanished, so the run still ends with 0; status 1 is
    // what a failed open gives.
    EXPECT_EQ(result.exitStatus, 0);
}

// The output is the full run up to the request that unplugs the chip and failures from there on.
// Size, retry count and timeouts, which succeed after a stall, now fail too. The purge and the
// release print nothing, so the output ends with the timeouts.
INSTANTIATE_TEST_SUITE_P(
    Requests, UnplugTest,
    ::testing::Values(UnplugCase{"AtTheReset", 0x00ff,
                                 "FT_Open OK \r\nRST FT_SetBitMode FAILED! \r\n"
                                 "FT_SetBitMode FAILED! \r\nFT_SetLatencyTime FAILED! \r\n"
                                 "FT_SetUSBParameters FAILED! \r\n"
                                 "FT_SetResetPipeRetryCount FAILED! \r\n"
                                 "FT_SetFlowControl FAILED! \r\nFT_SetTimeouts FAILED! \r\n"},
                      UnplugCase{"AtTheFifoMode", 0x40ff,
                                 "FT_Open OK \r\nRST_OK\r\nFT_SetBitMode FAILED! \r\n"
                                 "FT_SetLatencyTime FAILED! \r\n"
                                 "FT_SetUSBParameters FAILED! \r\n"
                                 "FT_SetResetPipeRetryCount FAILED! \r\n"
                                 "FT_SetFlowControl FAILED! \r\nFT_SetTimeouts FAILED! \r\n"}),
    CaseName());

// In this process: the device module and the adapter over the emulated chip.
using EmulatedTransferTest = DeviceOverEmulatorTest;

// Interfaces count from 0 and the index in a request from 1: channel A is "claim 0" with index
// 0x0001, channel B is "claim 1" with index 0x0002. The latency values 5 and 6 differ so that each
// request can be traced to the handle it was made through.
TEST_F(EmulatedTransferTest, ChannelsOfADualChipAnswerToTheSerialWithTheirLetter)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::DualChannelChip(DEVICE_SERIAL));
    char channelB[] = DEVICE_SERIAL "B";
    FT_HANDLE handle = nullptr;
    // Opened directly into a local handle, so the fixture's TearDown knows nothing of it and the
    // test closes it itself.
    ASSERT_EQ(FT_OpenEx(channelB, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 5), FT_OK);
    EXPECT_EQ(FT_Close(handle), FT_OK);
    char channelA[] = DEVICE_SERIAL "A";
    ASSERT_EQ(FT_OpenEx(channelA, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 6), FT_OK);
    EXPECT_EQ(FT_Close(handle), FT_OK);
    const std::vector<std::string> texts = Texts(chip.Events());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "claim 1"), texts.end());
    // Latency 5 on index 2: the setting went to channel B and not to the chip's first channel.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "0x40 0x09 value=0x0005 index=0x0002"),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "claim 0"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "0x40 0x09 value=0x0006 index=0x0001"),
              texts.end());
}

TEST_F(EmulatedTransferTest, BlockWrittenWithAnIdleTransmitSideArrivesIntact)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    std::vector<uint8_t> block(3000);
    // The bytes count up and start again at 0 after 255, so a lost, doubled or swapped byte shifts
    // the pattern and shows in the digest.
    std::iota(block.begin(), block.end(), 0);
    // A value no write of this size can give, so a count left unset can't pass for a real one.
    uint32_t written = 0xDEADBEEF;
    WriteWhenIdle(block.data(), static_cast<uint32_t>(block.size()), &written);
    EXPECT_EQ(lastStatus, FT_OK);
    EXPECT_EQ(written, block.size());
    EXPECT_EQ(chip.Written(0).count, block.size());
    // The chip is asked for a digest of what it took in, so the content is checked along with the
    // length.
    EXPECT_EQ(chip.Written(0).digest, fifo_emulator::Digest(block.data(), block.size()));
}

// A write is accepted before its transfer is done, so an error on the wire can't be returned by
// the write itself. It has to come out of a later call, once, after which the handle works again.
TEST_F(EmulatedTransferTest, FailedWriteIsReportedOnceByTheNextCall)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    // The first bulk transfer towards the chip fails with a protocol error; later ones would go
    // through.
    chip.AddFault(FaultRule{Target::BulkOut, 0, -1, 1, How::Eproto});
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    const uint8_t block[4] = {1, 2, 3, 4};
    uint32_t written = 0xDEADBEEF;
    WriteWhenIdle(block, sizeof block, &written);
    EXPECT_EQ(lastStatus, FT_OK) << "the block is queued; the chip has not seen it yet";
    EXPECT_EQ(written, 4u);
    uint32_t rx = 0, tx = 0, events = 0;
    FT_STATUS later = FT_OK;
    const auto start = std::chrono::steady_clock::now();
    // The transfer fails at some moment after the write returned, so the status is asked for
    // repeatedly. The loop stops at the first error, or after a second if none comes, and the
    // check below then fails.
    while (later == FT_OK && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        later = FT_GetStatus(deviceHandle, &rx, &tx, &events);
    }
    EXPECT_EQ(later, FT_IO_ERROR) << "the failed transfer is not taken for a delivered one";
    // Reporting the error used it up, so the same call now succeeds.
    EXPECT_EQ(FT_GetStatus(deviceHandle, &rx, &tx, &events), FT_OK);
    // The failed block must not stay counted as waiting to be sent.
    EXPECT_EQ(tx, 0u);
    EXPECT_EQ(chip.Written(0).count, 0u);
}

TEST_F(EmulatedTransferTest, ReadTakesExactlyTheWantedBytesAcrossPackets)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    std::vector<uint8_t> sent(1500);
    // Byte i is (7 + i) modulo 256. Starting at 7 rather than 0 keeps the data apart from a buffer
    // filled with zeros.
    std::iota(sent.begin(), sent.end(), 7);
    chip.ScheduleReceive(0, 0, sent);
    ASSERT_EQ(OpenInSyncFifoMode(), 1);

    std::vector<uint8_t> first(1000, 0);
    uint32_t read = 0;
    // A 512-byte packet starts with two status bytes and so carries at most 510 of data. When the
    // packets are full, 1000 bytes end inside the second one: 510 from the first and 490 from the
    // next.
    ReadWithTimeout(first.data(), 1000, &read);
    ASSERT_EQ(lastStatus, FT_OK);
    ASSERT_EQ(read, 1000u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), sent.begin()))
        << "modem-status bytes removed, order kept across 512-byte packets";

    // What the first read left over from the split packet must still be there: 20 bytes of it,
    // then the 480 of the last packet when the others were full.
    std::vector<uint8_t> rest(500, 0);
    ReadWithTimeout(rest.data(), 500, &read);
    ASSERT_EQ(read, 500u);
    // Continues at offset 1000, so a byte dropped or given twice between the two reads shows.
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), sent.begin() + 1000));
}

TEST_F(EmulatedTransferTest, ReceivePurgeEmptiesWhatTheHostReads)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    chip.ScheduleReceive(0, 0, std::vector<uint8_t>(100, 0x11));
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    uint32_t rx = 0, tx = 0, events = 0;
    // The data arrives in its own time, so the status is polled until it shows 100 bytes. The
    // limit of 1000 calls ends the test when they never come.
    for (int poll = 0; poll < 1000 && rx < 100; ++poll) {
        ASSERT_EQ(FT_GetStatus(deviceHandle, &rx, &tx, &events), FT_OK);
    }
    // Without this check the purge could pass by finding nothing to remove.
    ASSERT_EQ(rx, 100u);
    EXPECT_EQ(PurgeReceive(), FT_OK);
    ASSERT_EQ(FT_GetStatus(deviceHandle, &rx, &tx, &events), FT_OK);
    // Bytes already on the host's side must go as well, not just those in the chip's FIFO.
    EXPECT_EQ(rx, 0u);
    const std::vector<std::string> texts = Texts(chip.Events());
    // Value 2 is the chip-to-host side alone, as in the set-up run. Being the last event, it also
    // shows that the status call after it sent no request.
    EXPECT_EQ(texts.back(), "0x40 0x00 value=0x0002 index=0x0001");

    uint32_t read = 0xDEADBEEF;
    // With nothing to copy the buffer may be null, and the count is still set, to 0.
    ReadWithTimeout(nullptr, 0, &read);
    EXPECT_EQ(lastStatus, FT_OK);
    EXPECT_EQ(read, 0u) << "zero bytes wanted are read at once";
}

// Ten bytes arrive where twenty are wanted, so the read gives up when its time is over, takes none
// of them and still reports no error.
TEST_F(EmulatedTransferTest, TooFewBytesEndTheWaitAfterItsTimeWithoutBlocking)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::SingleChannelChip(DEVICE_SERIAL));
    chip.ScheduleReceive(0, 0, std::vector<uint8_t>(10, 0x42));
    ASSERT_EQ(OpenInSyncFifoMode(), 1);
    std::array<uint8_t, 20> buffer{};
    uint32_t read = 0xDEADBEEF;
    const auto start = std::chrono::steady_clock::now();
    ReadWithTimeout(buffer.data(), 20, &read);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The count is left as it was when the wait runs out, and lastStatus is FT_OK too. A caller
    // that wants to notice this has to set the count beforehand to a value it can recognise.
    EXPECT_EQ(read, 0xDEADBEEFu);
    EXPECT_EQ(lastStatus, FT_OK);
    // The wait lasts its full second, even though some data was there early on. The upper limit
    // leaves half a second for a slow machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500)) << "a status poll blocked in the driver";
    uint32_t rx = 0, tx = 0, events = 0;
    ASSERT_EQ(FT_GetStatus(deviceHandle, &rx, &tx, &events), FT_OK);
    EXPECT_EQ(rx, 10u) << "what arrived stays queued";
}

} // namespace

// The shared main doesn't do for this program, because the preload has to be seen to before a test
// runs.
int main(int argc, char **argv)
{
    // Called before InitGoogleMock, which takes the flags it knows out of argv, so that this call
    // gets the arguments complete.
    fifo_emulator::EnsurePreload(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
