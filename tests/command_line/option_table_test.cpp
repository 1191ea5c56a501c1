// The command-line library every tool reads its arguments through, over a
// small table of its own.
#include "option_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "status_text.h"

namespace {

using command_line::Outcome;
using ::testing::HasSubstr;

const command_line::Option kOptions[] = {
    {'n', "bytes", "N", "stop after N bytes"},
    {'q', "quiet", nullptr, "no progress line"},
    {0, "events", "FILE", "one line per event,\nin FILE", ".B not a request"},
    {'h', "help", nullptr, "this text"},
    {'V', "version", nullptr, "the version"},
};
const command_line::ExitStatus kStatuses[] = {{"0", "done"}, {"64", "usage"}};
const command_line::Tool kTool =
    command_line::MakeTool("tool", "[FILE]", "Does a thing.\n", kOptions, "", kStatuses);

struct Read {
    Outcome outcome;
    std::string taken; // each option as NAME=VALUE, then each operand, apart by spaces
    std::string error;
};

Read ParseArgs(std::vector<std::string> args)
{
    args.insert(args.begin(), "tool");
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(&arg[0]);
    }
    Read read{};
    read.outcome = command_line::Parse(
        kTool, static_cast<int>(argv.size()), argv.data(),
        [&read](const command_line::Option &option, const char *value, std::string *error) {
            if (value != nullptr && std::string(value) == "bad") {
                return false;
            }
            if (value != nullptr && std::string(value) == "worse") {
                *error = "worse is refused";
                return false;
            }
            read.taken +=
                std::string(option.longName) + "=" + (value != nullptr ? value : "") + " ";
            return true;
        },
        [&read](const char *operand, std::string *error) {
            if (std::string(operand) == "two") {
                *error = "one FILE only";
                return false;
            }
            read.taken += std::string(operand) + " ";
            return true;
        },
        &read.error);
    return read;
}

struct ParseCase {
    std::vector<std::string> args;
    Outcome outcome;
    std::string taken;
    std::string error;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsTheArguments)
{
    const Read read = ParseArgs(GetParam().args);
    EXPECT_EQ(read.outcome, GetParam().outcome);
    EXPECT_EQ(read.taken, GetParam().taken);
    EXPECT_EQ(read.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseTest,
    ::testing::Values(
        ParseCase{{"--bytes=5", "--bytes", "6", "-n7", "-n", "8"},
                  Outcome::Run,
                  "bytes=5 bytes=6 bytes=7 bytes=8 ",
                  ""},
        ParseCase{{"--bytes=", "-q", "out"}, Outcome::Run, "bytes= quiet= out ", ""},
        ParseCase{{"--", "--quiet", "-"}, Outcome::Run, "--quiet - ", ""},
        ParseCase{{"--events", "--quiet"}, Outcome::Run, "events=--quiet ", ""},
        ParseCase{{"-q", "--help", "--bogus"}, Outcome::Help, "quiet= ", ""},
        ParseCase{{"-V"}, Outcome::Version, "", ""},
        ParseCase{{"--bogus", "--help"}, Outcome::Usage, "", "unknown option '--bogus'"},
        ParseCase{{"-x"}, Outcome::Usage, "", "unknown option '-x'"},
        ParseCase{{"--bytes"}, Outcome::Usage, "", "option '--bytes' needs a value"},
        ParseCase{{"-n"}, Outcome::Usage, "", "option '--bytes' needs a value"},
        ParseCase{{"--quiet=yes"}, Outcome::Usage, "", "option '--quiet' takes no value"},
        ParseCase{{"-qq"}, Outcome::Usage, "", "option '-q' takes no value: '-qq'"},
        ParseCase{
            {"--bytes=bad"}, Outcome::Usage, "", "option '--bytes': 'bad' is not a value it takes"},
        ParseCase{{"-nworse"}, Outcome::Usage, "", "worse is refused"},
        ParseCase{{"one", "two"}, Outcome::Usage, "one ", "one FILE only"},
        ParseCase{{"--bytes\x01\x7f"}, Outcome::Usage, "", "unknown option '--bytes\\x01\\x7f'"}));

TEST(UsageLineTest, IsOneLineNamingHelp)
{
    EXPECT_EQ(command_line::UsageLine(kTool, "unknown option '-x'"),
              "tool: unknown option '-x'; try 'tool --help'\n");
}

TEST(HelpTextTest, ListsEveryOptionAndExitStatus)
{
    EXPECT_EQ(command_line::HelpText(kTool), "Usage: tool [OPTIONS] [FILE]\n"
                                             "Does a thing.\n"
                                             "\n"
                                             "  -n, --bytes N        stop after N bytes\n"
                                             "  -q, --quiet          no progress line\n"
                                             "      --events FILE    one line per event,\n"
                                             "                       in FILE\n"
                                             "  -h, --help           this text\n"
                                             "  -V, --version        the version\n"
                                             "\n"
                                             "Exit status:\n"
                                             "  0   done\n"
                                             "  64  usage\n");
}

TEST(ManOptionsTest, TagsEveryOptionWithItsHelpOrItsOwnParagraph)
{
    const std::string options = command_line::ManOptions(kTool);
    EXPECT_THAT(options, HasSubstr(".SH OPTIONS\n.TP\n\\fB\\-n\\fR, \\fB\\-\\-bytes\\fR \\fIN\\fR\n"
                                   "stop after N bytes\n"));
    EXPECT_THAT(options, HasSubstr(".TP\n\\fB\\-\\-events\\fR \\fIFILE\\fR\n.B not a request\n"));
    EXPECT_THAT(options, HasSubstr(".TP\n\\fB\\-V\\fR, \\fB\\-\\-version\\fR\nthe version\n"));
}

TEST(ManOptionsTest, KeepsHelpTextFromReadingAsRequests)
{
    const command_line::Option option[] = {{0, "dot", nullptr, ".x and 'y\\z\n.w"}};
    const command_line::Tool tool = command_line::MakeTool("t", "", "", option, "", kStatuses);
    EXPECT_THAT(command_line::ManOptions(tool), HasSubstr("\n\\&.x and 'y\\ez\n\\&.w\n"));
}

TEST(StatusNameTest, NamesEveryStatusTheApiNames)
{
    EXPECT_EQ(status_text::StatusName(FT_OK), "FT_OK");
    EXPECT_EQ(status_text::StatusName(FT_DEVICE_NOT_OPENED), "FT_DEVICE_NOT_OPENED");
    EXPECT_EQ(status_text::StatusName(FT_OTHER_ERROR), "FT_OTHER_ERROR");
    EXPECT_EQ(status_text::StatusName(4242), "status 4242");
    EXPECT_STREQ(status_text::KnownStatusName(FT_IO_ERROR), "FT_IO_ERROR");
    EXPECT_EQ(status_text::KnownStatusName(FT_OTHER_ERROR + 1), nullptr);
    FT_STATUS status = FT_OK;
    EXPECT_TRUE(status_text::FailureByName("FT_IO_ERROR", &status));
    EXPECT_EQ(status, FT_IO_ERROR);
    EXPECT_FALSE(status_text::FailureByName("FT_OK", &status));
    EXPECT_FALSE(status_text::FailureByName("FT_IO", &status));
}

} // namespace
