// A board's settings read from fifo-emulate's command line and read back
// from the text the in-process chip receives give one chip: the socket
// transport builds from the first, the in-process one from the second.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "chip_settings.h"
#include "command_line.h"

namespace {

using fifo_emulator::ChipSettings;

struct SettingCase {
    // Becomes the test's suffix through the lambda at the end of the file, so gtest needs it to be
    // unique and free of spaces and punctuation.
    const char *name;
    std::string key;
    std::string value;
};

// gtest finds this by argument-dependent lookup, so it has to stay in SettingCase's namespace; a
// failing case then shows as "burst 64M" rather than as raw bytes.
void PrintTo(const SettingCase &setting, std::ostream *out)
{
    *out << setting.key << " " << setting.value;
}

// The board the command line makes of --KEY VALUE; false where it refuses it.
bool FromCommandLine(const SettingCase &setting, ChipSettings *chip)
{
    // For rate and 20000000 this is: fifo-emulate --rate 20000000 -- true. The command after the
    // bare dashes is only parsed here, not run.
    std::vector<std::string> args = {"fifo-emulate", "--" + setting.key, setting.value, "--",
                                     "true"};
    // These pointers reach into the strings of args, so args must be complete before the loop and
    // stay unchanged until the parse is done.
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(&arg[0]);
    }
    fifo_emulator::EmulateCommand command;
    std::string error;
    // Every outcome but Run counts as a refusal; chip is then left untouched and the parser's
    // message is dropped.
    if (fifo_emulator::ParseEmulateCommand(static_cast<int>(argv.size()), argv.data(), &command,
                                           &error) != command_line::Outcome::Run) {
        return false;
    }
    *chip = command.boards.at(0).chip;
    return true;
}

class SettingsAgreeTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SettingsAgreeTest, CommandLineAndSettingsTextTakeTheSameValues)
{
    ChipSettings fromCommandLine;
    const bool taken = FromCommandLine(GetParam(), &fromCommandLine);
    ChipSettings fromText;
    std::string error;
    const bool read = fifo_emulator::ParseSettingsText(
        GetParam().key + " " + GetParam().value + "\n", &fromText, &error);
    // Asks only that both readers agree, not which answer is right: a value that both refuse
    // passes, with nothing further to compare.
    ASSERT_EQ(read, taken) << error;
    if (taken) {
        // The chips are compared through their text, so a difference that SettingsText doesn't
        // write would go unnoticed.
        EXPECT_EQ(fifo_emulator::SettingsText(fromText),
                  fifo_emulator::SettingsText(fromCommandLine));
        // What the in-process chip receives is read back as the board.
        ChipSettings readBack;
        ASSERT_TRUE(fifo_emulator::ParseSettingsText(fifo_emulator::SettingsText(fromCommandLine),
                                                     &readBack, &error))
            << error;
        EXPECT_EQ(fifo_emulator::SettingsText(readBack),
                  fifo_emulator::SettingsText(fromCommandLine));
    }
}

// Which values are taken isn't stated here, so a new case needs only its name, key and value.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsAgreeTest,
    ::testing::Values(
        SettingCase{"RateMax", "rate", "max"}, SettingCase{"RateNumber", "rate", "20000000"},
        SettingCase{"RateZero", "rate", "0"}, SettingCase{"Burst", "burst", "64M"},
        SettingCase{"BurstBytes", "burst", "4096"}, SettingCase{"BurstZero", "burst", "0"},
        SettingCase{"Serial", "serial", "FT9ZZZZZ"},
        SettingCase{"SerialWithQuote", "serial", "FT\"1"},
        SettingCase{"SerialTooLong", "serial", std::string(64, 'A')},
        SettingCase{"SinkRateZero", "sink-rate", "0"},
        SettingCase{"SinkRateMax", "sink-rate", "max"}, SettingCase{"Chip", "chip", "ft2232h"},
        SettingCase{"BusUnlimited", "bus", "unlimited"},
        SettingCase{"SourceLoopback", "source", "loopback"},
        SettingCase{"WhenFullDrop", "when-full", "drop"},
        SettingCase{"EepromUart", "eeprom", "uart"}, SettingCase{"Fault", "fault", "in:stall@3"},
        SettingCase{"BadFault", "fault", "in:melt"}),
    [](const ::testing::TestParamInfo<SettingCase> &param) { return param.param.name; });

} // namespace
