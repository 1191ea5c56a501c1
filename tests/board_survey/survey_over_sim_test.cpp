// The board survey and fifo-list's report over the simulated driver: what
// the bus holds, each board's line, the verdict, the next steps, the JSON
// and the exit status; the survey reads and never writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "case_name.h"
#include "device_fixture.h"
#include "eeprom_codec.h"
#include "eeprom_image_file.h"
#include "list_report.h"
#include "list_status.h"

using board_survey::Survey;
using ::testing::HasSubstr;

namespace {

// Runs the survey against a simulated driver that scenario strings set up, and compares what comes
// out as text, JSON and exit status. A test calls Apply first, then SurveyBus, and then looks at
// the survey or at the driver's trace of calls. The trace is shared state of the simulator, so
// ExpectReadOnly and the checks on OpenEx see the calls made so far in the test. Tables drive the
// cases for different buses, spoiled EEPROM images and failed list calls, while two single tests
// cover the JSON and the names used to open boards.
class SurveyTest : public DeviceFixture {
protected:
    // The assertion leaves only this helper, not the test that called it. After a bad scenario the
    // test runs on, already marked as failed.
    void Apply(const std::string &scenario)
    {
        std::string error;
        ASSERT_TRUE(fifo_sim::ApplyScenario(scenario, &error)) << error;
    }

    // Every open the survey made was closed, and nothing was written.
    static void ExpectReadOnly()
    {
        size_t opened = 0;
        for (const fifo_sim::TraceRecord &record : fifo_sim::Trace()) {
            // Only opens that succeeded count, because a refused one leaves no handle to close.
            // With the OpenRefused row both sides of the comparison are 0.
            opened += record.op == fifo_sim::Op::OpenEx && record.result == FT_OK ? 1 : 0;
        }
        EXPECT_EQ(CallsOf(fifo_sim::Op::Close).size(), opened);
        // Both calls that change an EEPROM are ruled out, a write of one word and an erase.
        EXPECT_THAT(CallsOf(fifo_sim::Op::WriteEE), ::testing::IsEmpty());
        EXPECT_THAT(CallsOf(fifo_sim::Op::EraseEE), ::testing::IsEmpty());
    }

    board_survey::Options options_;
};

struct BusCase {
    const char *name;
    // Items are split by semicolons and the settings of one device by commas. An empty string is a
    // bus without devices, and "device=" is a board without a serial. Devices take the places 1-2,
    // 1-3, 1-4 in the order written.
    const char *scenario;
    // The whole report, compared exactly: one line for each board, the verdict, then a next step
    // for each board that is not ready.
    const char *text;
    int status;
};
FIFO_PRINT_ROW_AS_NAME(BusCase)

const BusCase kBuses[] = {
    {"Empty", "", "verdict: no board on the bus\n", kNoBoard},
    {"ThreeBoardsOneReady",
     "device=FT1AAAAA,eeprom=uart;device=FT2BBBBB,chip=ft2232h,eeprom=fifo;device=,eeprom=blank",
     "FT1AAAAA: FT232H \"FT232H\" at 1-2; channel A UART; held by nobody; may be opened; "
     "not ready\n"
     "FT2BBBBB: FT2232H \"Dual RS232-HS\" at 1-3, channels FT2BBBBBA and FT2BBBBBB; channel A "
     "245 FIFO; held by nobody; may be opened; ready\n"
     "(blank): FT232H \"Single RS232-HS\" at 1-4; channel A blank; held by nobody; may be "
     "opened; not ready\n"
     "verdict: 3 boards, 1 ready\n"
     "next for FT1AAAAA: make channel A a 245 FIFO: 'fifo-eeprom --serial FT1AAAAA "
     "--set-fifo', then replug the board\n"
     "next for (blank) at 1-4: write a complete image: 'fifo-eeprom --set-fifo --init --size "
     "WORDS' (WORDS: 64 for a 93C46 EEPROM, 128 for a 93C56, 256 for a 93C66), then replug the "
     "board\n",
     kSomeReady},
    {"OneUartBoard", "device=FT1AAAAA,eeprom=uart",
     "FT1AAAAA: FT232H \"FT232H\" at 1-2; channel A UART; held by nobody; may be opened; "
     "not ready\n"
     "verdict: 1 board, 0 ready\n"
     "next for FT1AAAAA: make channel A a 245 FIFO: 'fifo-eeprom --serial FT1AAAAA "
     "--set-fifo', then replug the board\n",
     kNoneReady},
    {"BlankDualChannelChip", "device=,chip=ft2232h,eeprom=blank",
     "(blank): FT2232H \"Dual RS232-HS\" at 1-2, channels \"Dual RS232-HS A\" and \"Dual "
     "RS232-HS B\"; channel A blank; held by nobody; may be opened; not ready\n"
     "verdict: 1 board, 0 ready\n"
     "next for (blank) at 1-2: write a complete image: 'fifo-eeprom --set-fifo --init --size "
     "WORDS' (WORDS: 64 for a 93C46 EEPROM, 128 for a 93C56, 256 for a 93C66), then replug the "
     "board\n",
     kNoneReady},
    {"HeldByAnotherProgram",
     "device=FT1AAAAA,held=1;device=FT2BBBBB,chip=ft2232h,held=1;device=FT3CCCCC",
     "(not shown): FT232H at 1-2; channel A unknown; held by another program; may be opened; "
     "not ready\n"
     "(not shown): FT2232H at 1-3; channel A unknown; held by another program; may be opened; "
     "not ready\n"
     "FT3CCCCC: FT232H \"FT232H\" at 1-4; channel A 245 FIFO; held by nobody; may be opened; "
     "ready\n"
     "verdict: 3 boards, 1 ready\n"
     "next for (not shown) at 1-2: close the program that holds it\n"
     "next for (not shown) at 1-3: close the program that holds it\n",
     kSomeReady},
    // A board the list shows free that still will not open: someone took
    // it in between.
    {"OpenRefused", "device=FT1AAAAA;fail=FT_OpenEx:FT_DEVICE_NOT_OPENED",
     "FT1AAAAA: FT232H \"FT232H\" at 1-2; channel A unknown; held by another program; may be "
     "opened; not ready\n"
     "verdict: 1 board, 0 ready\n"
     "next for FT1AAAAA: close the program that holds it\n",
     kNoneReady},
    {"EepromUnreadable", "device=FT1AAAAA;fail=FT_ReadEE@3",
     "FT1AAAAA: FT232H \"FT232H\" at 1-2; channel A unknown; held by nobody; may be opened; "
     "not ready\n"
     "verdict: 1 board, 0 ready\n"
     "next for FT1AAAAA: see why its EEPROM cannot be read: 'fifo-eeprom --serial FT1AAAAA'\n",
     kNoneReady},
};

class BusTest : public SurveyTest, public ::testing::WithParamInterface<BusCase> {};

// A board held by another program is listed without its serial, so its next step names it by
// location: "(not shown) at 1-2". With OpenRefused the list had already given the serial, so that
// board keeps its name and only the mode is unknown.
TEST_P(BusTest, LinesVerdictAndStatus)
{
    Apply(GetParam().scenario);
    const Survey survey = board_survey::SurveyBus(options_);
    EXPECT_EQ(ReportText(survey), GetParam().text);
    EXPECT_EQ(ExitStatus(survey), GetParam().status);
    // Trouble with a single board, such as a refused open or an unreadable EEPROM, is not a
    // failure of the list, and neither is an empty bus.
    EXPECT_EQ(ListFailure(survey), "");
    ExpectReadOnly();
}

INSTANTIATE_TEST_SUITE_P(Buses, BusTest, ::testing::ValuesIn(kBuses), CaseName());

// The text is compared whole, so the order of the keys and the line breaks are fixed as well. The
// blank board and the held one both have an empty serial; "mode" tells them apart, "blank" against
// "unknown". The held board also has an empty description and no channels, and a missing tty or
// next step is null, not an empty string.
TEST_F(SurveyTest, JsonGivesEveryFieldOfEachBoard)
{
    Apply("device=FT1AAAAA,eeprom=uart;device=FT2BBBBB,chip=ft2232h;device=,eeprom=blank;"
          "device=FT4DDDDD,held=1");
    EXPECT_EQ(
        ReportJson(board_survey::SurveyBus(options_)),
        "[\n"
        "  {\"serial\": \"FT1AAAAA\", \"chip\": \"FT232H\", \"description\": \"FT232H\", "
        "\"channels\": [\"FT1AAAAA\"], \"location\": \"1-2\", \"mode\": \"UART\", \"holder\": "
        "\"nobody\", \"tty\": null, \"access\": true, \"ready\": false, \"next\": \"make channel "
        "A a 245 FIFO: 'fifo-eeprom --serial FT1AAAAA --set-fifo', then replug the board\"},\n"
        "  {\"serial\": \"FT2BBBBB\", \"chip\": \"FT2232H\", \"description\": \"Dual RS232-HS\", "
        "\"channels\": [\"FT2BBBBBA\", \"FT2BBBBBB\"], \"location\": \"1-3\", \"mode\": \"245 "
        "FIFO\", \"holder\": \"nobody\", \"tty\": null, \"access\": true, \"ready\": true, "
        "\"next\": null},\n"
        "  {\"serial\": \"\", \"chip\": \"FT232H\", \"description\": \"Single RS232-HS\", "
        "\"channels\": [\"Single RS232-HS\"], \"location\": \"1-4\", \"mode\": \"blank\", "
        "\"holder\": \"nobody\", \"tty\": null, \"access\": true, \"ready\": false, \"next\": "
        "\"write a complete image: 'fifo-eeprom --set-fifo --init --size WORDS' (WORDS: 64 for a "
        "93C46 EEPROM, 128 for a 93C56, 256 for a 93C66), then replug the board\"},\n"
        "  {\"serial\": \"\", \"chip\": \"FT232H\", \"description\": \"\", \"channels\": [], "
        "\"location\": \"1-5\", \"mode\": \"unknown\", \"holder\": \"another program\", \"tty\": "
        "null, \"access\": true, \"ready\": false, \"next\": \"close the program that holds "
        "it\"}\n"
        "]\n");
    // Takes the boards off the simulated bus, to show that an empty list is still a valid JSON
    // array.
    fifo_sim::Reset();
    EXPECT_EQ(ReportJson(board_survey::SurveyBus(options_)), "[]\n");
}

// Each channel is opened by the name the list gave it, never by a guess
// that could reach another board.
TEST_F(SurveyTest, OpensChannelAByItsListedName)
{
    Apply("device=FT2BBBBB,chip=ft2232h;device=,eeprom=blank;device=,chip=ft2232h,eeprom=blank");
    board_survey::SurveyBus(options_);
    // ElementsAre fixes the number of opens as well as their order: three boards, three opens, so
    // channel B of the dual-channel chips is left alone. The programmed chip is opened by its
    // serial with the channel letter added, FT2BBBBB and A; the blank ones have no serial and are
    // opened by description.
    EXPECT_THAT(CallsOf(fifo_sim::Op::OpenEx),
                ::testing::ElementsAre(HasSubstr("serial=\"FT2BBBBBA\""),
                                       HasSubstr("description=\"Single RS232-HS\""),
                                       HasSubstr("description=\"Dual RS232-HS A\"")));
}

// A chip ignores an EEPROM that fails its checksum and shows no serial, as
// with a blank one, and so does the simulated chip with one it cannot
// decode; the image tells them apart.
struct ImageCase {
    const char *name;
    // Damages a good image in place, so each row differs from a working board in one respect only.
    // The lambdas in the table capture nothing, which lets them convert to this plain function
    // pointer.
    void (*spoil)(eeprom_codec::Image *image);
    const char *mode;
};
FIFO_PRINT_ROW_AS_NAME(ImageCase)

class ImageTest : public SurveyTest, public ::testing::WithParamInterface<ImageCase> {};

// Starts from a complete FIFO image, spoils it, and hands it to the simulated chip through a file.
// What the survey then says must come from reading the image, as the chip itself shows no serial
// in either case.
TEST_P(ImageTest, ModeAndNextStep)
{
    const std::string path = ::testing::TempDir() + "survey_image_" + GetParam().name + ".bin";
    eeprom_codec::Image image = eeprom_codec::DefaultImage(
        eeprom_codec::Chip::Ft232h, eeprom_codec::FtdiBoard(eeprom_codec::Chip::Ft232h, "FT1AAAAA",
                                                            eeprom_codec::ChannelType::Fifo245));
    GetParam().spoil(&image);
    // Replace lets a file left over from an earlier run be overwritten. An empty string means that
    // the write succeeded.
    ASSERT_EQ(eeprom_codec::WriteImageFile(path, image, eeprom_codec::Existing::Replace), "");
    Apply("device=FT1AAAAA;eeprom-file=" + path);
    const Survey survey = board_survey::SurveyBus(options_);
    // The file has to stay until the survey has run, and it goes before the assertion below that
    // could leave the test early.
    std::filesystem::remove(path);
    ASSERT_EQ(survey.boards.size(), 1u);
    // The image was built with the serial FT1AAAAA, but a chip that rejects its EEPROM does not
    // show it.
    EXPECT_EQ(survey.boards[0].serial, "");
    EXPECT_EQ(survey.boards[0].mode, GetParam().mode);
    // Unlike the step for a blank board, this one asks for no --size.
    EXPECT_EQ(survey.boards[0].next,
              "write a complete image: 'fifo-eeprom --set-fifo --init', then replug the board");
}

INSTANTIATE_TEST_SUITE_P(Images, ImageTest,
                         ::testing::Values(ImageCase{"ChecksumBad",
                                                     [](eeprom_codec::Image *image) {
                                                         // Flipping bits in the last word, which holds the
                                                         // checksum, is sure to make it differ from the right
                                                         // value, while the content before it stays whole.
                                                         image->back() ^= 0x0101;
                                                     },
                                                     "checksum bad"},
                                           // Neither the release nor the product id names a chip.
                                           ImageCase{"UnknownLayout",
                                                     [](eeprom_codec::Image *image) {
                                                         (*image)[2] = 0x1234;
                                                         (*image)[3] = 0x0100;
                                                         // The edits above break the checksum too. Without
                                                         // sealing it again the row would report "checksum
                                                         // bad" and never get as far as the layout.
                                                         eeprom_codec::SealChecksum(image);
                                                     },
                                                     "unknown layout"}),
                         CaseName());

struct ListFailureCase {
    const char *name;
    const char *scenario;
    // Names the call that failed and its status, so that the two steps of reading the list can be
    // told apart.
    const char *message;
};
FIFO_PRINT_ROW_AS_NAME(ListFailureCase)

class ListFailureTest : public SurveyTest, public ::testing::WithParamInterface<ListFailureCase> {};

// A list that could not be read must not look like an empty bus: the status is kListFailed and not
// kNoBoard, though there are no boards in both cases. The survey also stops there and opens
// nothing.
TEST_P(ListFailureTest, IsStatusThreeWithTheCallNamed)
{
    Apply(GetParam().scenario);
    const Survey survey = board_survey::SurveyBus(options_);
    EXPECT_EQ(ExitStatus(survey), kListFailed);
    EXPECT_EQ(ListFailure(survey), GetParam().message);
    EXPECT_TRUE(survey.boards.empty());
    EXPECT_THAT(CallsOf(fifo_sim::Op::OpenEx), ::testing::IsEmpty());
}

// The Create row gives no status after the call's name, and the simulator then fails it with
// FT_IO_ERROR. The Get row asks for FT_OTHER_ERROR, which shows that the message carries the real
// status and not a fixed one.
INSTANTIATE_TEST_SUITE_P(
    Calls, ListFailureTest,
    ::testing::Values(
        ListFailureCase{"Create", "device=FT1AAAAA;fail=FT_CreateDeviceInfoList",
                        "the driver's device list could not be read: FT_CreateDeviceInfoList "
                        "failed with FT_IO_ERROR"},
        ListFailureCase{"Get", "device=FT1AAAAA;fail=FT_GetDeviceInfoList:FT_OTHER_ERROR",
                        "the driver's device list could not be read: FT_GetDeviceInfoList "
                        "failed with FT_OTHER_ERROR"}),
    CaseName());

} // namespace
