// The survey over the libftdi adapter and the emulated chips below libusb:
// three boards on one bus, in this process and through fifo-list as a
// child; the EEPROMs as they were and ftdi_sio back on every channel
// after; and a user whom no udev rule lets open them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "child_process.h"
#include "list_report.h"
#include "list_status.h"
#include "testbed.h"
#include "transport_under_test.h"

using fifo_emulator::EmulatedChip;
using ::testing::HasSubstr;

namespace {

// The full report for the boards of AttachThreeBoards, compared both with the survey in this
// process and with the output of fifo-list. The port numbers follow the channels in order of
// attachment: the first board has ttyUSB0, the dual-channel one starts at ttyUSB1, and so the
// blank one comes at ttyUSB3. A change to the order or channel count of the boards changes this
// text.
const char *const kThreeBoards =
    "FT1AAAAA: FT232H \"FT232H\" at 1-2; channel A UART; held by ftdi_sio as /dev/ttyUSB0, "
    "which the driver takes at open and gives back at close; may be opened; not ready\n"
    "FT2BBBBB: FT2232H \"Dual RS232-HS\" at 1-3, channels FT2BBBBBA and FT2BBBBBB; channel A 245 "
    "FIFO; held by ftdi_sio as /dev/ttyUSB1, which the driver takes at open and gives back at "
    "close; may be opened; ready\n"
    "(blank): FT232H \"Single RS232-HS\" at 1-4; channel A blank; held by ftdi_sio as "
    "/dev/ttyUSB3, which the driver takes at open and gives back at close; may be opened; not "
    "ready\n"
    "verdict: 3 boards, 1 ready\n"
    "next for FT1AAAAA: make channel A a 245 FIFO: 'fifo-eeprom --serial FT1AAAAA --set-fifo', "
    "then replug the board\n"
    "next for (blank) at 1-4: write a complete image: 'fifo-eeprom --set-fifo --init --size "
    "WORDS' (WORDS: 64 for a 93C46 EEPROM, 128 for a 93C56, 256 for a 93C66), then replug the "
    "board\n";

// Takes the model by value and returns it with its EEPROM filled, so a chip has its content before
// it is attached. The image is built from the model itself, which lets it fit that chip.
fifo_emulator::ChipModel WithEeprom(fifo_emulator::ChipModel model,
                                    eeprom_codec::BuiltInImage content)
{
    model.eeprom = fifo_emulator::EepromImage(model, content);
    return model;
}

// Holds one emulated bus per test. AttachThreeBoards sets up the chips and records their EEPROMs,
// a survey then runs in this process or through RunList, and ExpectBoardsAsTheyWere compares the
// chips with the record.
class SurveyOverEmulatorTest : public ::testing::Test {
protected:
    void AttachThreeBoards()
    {
        using eeprom_codec::BuiltInImage;
        // The order of attachment sets the places the expected text names: 1-2, 1-3 and 1-4.
        chips_.push_back(&bus_.Attach(
            WithEeprom(fifo_emulator::SingleChannelChip("FT1AAAAA"), BuiltInImage::Uart)));
        chips_.push_back(&bus_.Attach(
            WithEeprom(fifo_emulator::DualChannelChip("FT2BBBBB"), BuiltInImage::Fifo)));
        // The chip is made with a serial, but its blank EEPROM holds none, so the report calls it
        // "(blank)".
        chips_.push_back(&bus_.Attach(
            WithEeprom(fifo_emulator::SingleChannelChip("FT3BLANK"), BuiltInImage::Blank)));
        // The copies are taken before a survey runs; taken later, they would hide a write made by
        // it.
        for (const EmulatedChip *chip : chips_) {
            eeproms_.push_back(chip->Eeprom());
        }
    }

    // Each chip's EEPROM as it was, and each channel given back to ftdi_sio.
    void ExpectBoardsAsTheyWere()
    {
        for (size_t index = 0; index < chips_.size(); ++index) {
            EXPECT_EQ(chips_[index]->Eeprom(), eeproms_[index]) << "chip " << index;
            // Both channels of the dual-channel chip are checked, though the report line speaks of
            // the state of channel A only.
            for (int channel = 0; channel < chips_[index]->Model().channels; ++channel) {
                EXPECT_TRUE(chips_[index]->KernelDriverBound(channel))
                    << "chip " << index << " channel " << channel;
            }
        }
    }

    child_process::Result RunList(std::vector<std::string> arguments)
    {
        child_process::Options options;
        options.program = FIFO_TEST_LIST;
        options.arguments = std::move(arguments);
        // Leads the child to this test's emulated bus, which it could not find by itself.
        options.environment = bus_.ChildEnvironment();
        return child_process::Run(options);
    }

    fifo_emulator::Testbed bus_{TransportUnderTest()};
    // Points at the chips that Attach returned by reference. They are not freed here and are used
    // only while bus_ lives.
    std::vector<EmulatedChip *> chips_;
    // The words of each EEPROM, at the same index as its chip in chips_.
    std::vector<std::vector<uint16_t>> eeproms_;
};

TEST_F(SurveyOverEmulatorTest, ThreeBoardsInThisProcess)
{
    AttachThreeBoards();
    // Uses the options of this build, not default ones, as the expected text depends on the driver
    // taking ftdi_sio off at open.
    const board_survey::Survey survey = board_survey::SurveyBus(board_survey::BuildOptions());
    EXPECT_EQ(ReportText(survey), kThreeBoards);
    EXPECT_EQ(ExitStatus(survey), kSomeReady);
    ExpectBoardsAsTheyWere();
}

TEST_F(SurveyOverEmulatorTest, FifoListLinesAndJson)
{
    AttachThreeBoards();
    const child_process::Result text = RunList({});
    EXPECT_EQ(text.out, kThreeBoards);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.exitStatus, kSomeReady);
    const child_process::Result json = RunList({"--json"});
    EXPECT_EQ(json.exitStatus, kSomeReady) << json.err;
    // The match stops at the "next" key, because the wording of the step is already checked in the
    // text report above.
    EXPECT_THAT(json.out,
                HasSubstr("{\"serial\": \"FT1AAAAA\", \"chip\": \"FT232H\", "
                          "\"description\": \"FT232H\", \"channels\": [\"FT1AAAAA\"], "
                          "\"location\": \"1-2\", \"mode\": \"UART\", \"holder\": "
                          "\"ftdi_sio\", \"tty\": \"/dev/ttyUSB0\", \"access\": true, \"ready\": "
                          "false, \"next\": "));
    EXPECT_THAT(json.out, HasSubstr("{\"serial\": \"FT2BBBBB\", \"chip\": \"FT2232H\", "
                                    "\"description\": \"Dual RS232-HS\", \"channels\": "
                                    "[\"FT2BBBBBA\", \"FT2BBBBBB\"], \"location\": \"1-3\", "
                                    "\"mode\": \"245 FIFO\", \"holder\": \"ftdi_sio\", \"tty\": "
                                    "\"/dev/ttyUSB1\", \"access\": true, \"ready\": true, "
                                    "\"next\": null}"));
    // A blank board has an empty serial, so its description stands in as the name of its channel.
    EXPECT_THAT(json.out, HasSubstr("{\"serial\": \"\", \"chip\": \"FT232H\", \"description\": "
                                    "\"Single RS232-HS\", \"channels\": [\"Single RS232-HS\"], "
                                    "\"location\": \"1-4\", \"mode\": \"blank\""));
    ExpectBoardsAsTheyWere();
}

TEST_F(SurveyOverEmulatorTest, NoBoardOnTheBus)
{
    const child_process::Result result = RunList({});
    EXPECT_EQ(result.out, "verdict: no board on the bus\n");
    EXPECT_EQ(result.exitStatus, kNoBoard) << result.err;
}

// The tool and its driver where another user may run them.
std::string ListCopyForAnotherUser()
{
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("fifo-list-other-user-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // Others may enter the folder and run what is in it, but only the owner may change it.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const fs::path tool = folder / fs::path(FIFO_TEST_LIST).filename();
    fs::copy_file(FIFO_TEST_LIST, tool, fs::copy_options::overwrite_existing);
    return tool.string();
}

// Run by root, as another user; by anyone else, as that user, whom the
// restricted nodes refuse as well.
TEST_F(SurveyOverEmulatorTest, NoPermissionNamesTheUdevRule)
{
    const unsigned kNobody = 65534;
    bus_.Attach(fifo_emulator::SingleChannelChip("FT1AAAAA"));
    bus_.RestrictDeviceNodesToRoot();
    child_process::Options options;
    // Only root can switch to another user, so only then is a copy needed that the other user can
    // reach.
    options.program = geteuid() == 0 ? ListCopyForAnotherUser() : FIFO_TEST_LIST;
    options.environment = bus_.ChildEnvironment();
    options.runAsUser = geteuid() == 0 ? kNobody : 0;
    const child_process::Result result = child_process::Run(options);
    if (geteuid() == 0) {
        // This must stay inside the root branch: otherwise options.program is the built tool
        // itself, and its own folder would be deleted.
        std::filesystem::remove_all(std::filesystem::path(options.program).parent_path());
    }
    EXPECT_EQ(result.exitStatus, kNoneReady) << result.err;
    // The holder is still reported without permission to open the board, but the mode is unknown,
    // since reading the EEPROM needs an open. The text stops before the device number, which the
    // test does not fix.
    EXPECT_THAT(result.out, HasSubstr("; channel A unknown; held by ftdi_sio as /dev/ttyUSB0, "
                                      "which the driver takes at open and gives back at close; no "
                                      "permission to open /dev/bus/usb/001/"));
    EXPECT_THAT(result.out, HasSubstr("install the udev rule 60-fifo-setup.rules (the "
                                      "fifo-setup package puts it in /usr/lib/udev/rules.d"));
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before InitGoogleMock, which takes the flags it knows out of argv; here the command
    // line is still complete.
    fifo_emulator::EnsurePreload(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
