// The number parsers every command line shares: what each takes, where it
// stops, and the limits that keep a value from wrapping; and hexadecimal as
// it is written out, in the form the parser reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "number_text.h"

namespace {

using number_text::Parsed;

// Picks which of the four parsers a row is run through, so that a single table can cover them side
// by side.
enum class Kind { Whole, Size, Seconds, Hex };

// One text and what its parser must say about it. The value is compared only when parsed is Good;
// the refused rows leave it 0.
struct NumberCase {
    const char *name;
    Kind kind;
    const char *text;
    // ParseSize takes no limit, so the Size rows leave this 0 and it is not read.
    uint64_t limit; // most, most milliseconds, or hex digits
    Parsed parsed;
    uint64_t value;
};
FIFO_PRINT_ROW_AS_NAME(NumberCase)

class NumberTextTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTest, TakesWhatItShouldAndRefusesTheRest)
{
    const NumberCase &c = GetParam();
    // A mark that no Good row expects. A parser that wrote anything on refusal, even 0, would be
    // caught by the second check.
    uint64_t value = 12345;
    Parsed parsed = Parsed::NotANumber;
    switch (c.kind) {
    case Kind::Whole:
        parsed = number_text::ParseWhole(c.text, c.limit, &value);
        break;
    case Kind::Size:
        parsed = number_text::ParseSize(c.text, &value);
        break;
    case Kind::Seconds:
        parsed = number_text::ParseSeconds(c.text, c.limit, &value);
        break;
    case Kind::Hex:
        parsed = number_text::ParseHexDigits(c.text, static_cast<int>(c.limit), &value);
        break;
    }
    EXPECT_EQ(parsed, c.parsed);
    EXPECT_EQ(value, c.parsed == Parsed::Good ? c.value : 12345u) << "untouched unless good";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NumberTextTest,
    ::testing::Values(
        NumberCase{"WholeAtItsLimit", Kind::Whole, "4294967295", UINT32_MAX, Parsed::Good,
                   UINT32_MAX},
        NumberCase{"WholeOneAbove", Kind::Whole, "4294967296", UINT32_MAX, Parsed::TooLarge, 0},
        NumberCase{"WholeLimitZero", Kind::Whole, "5", 0, Parsed::TooLarge, 0},
        NumberCase{"WholeSign", Kind::Whole, "-1", UINT64_MAX, Parsed::NotANumber, 0},
        NumberCase{"WholeBlank", Kind::Whole, " 1", UINT64_MAX, Parsed::NotANumber, 0},
        NumberCase{"WholeEmpty", Kind::Whole, "", UINT64_MAX, Parsed::NotANumber, 0},
        NumberCase{"WholeTwentyDigits", Kind::Whole, "18446744073709551616", UINT64_MAX,
                   Parsed::TooLarge, 0},
        NumberCase{"SizeMebibytes", Kind::Size, "4M", 0, Parsed::Good, 4u << 20},
        NumberCase{"SizeLowerCaseGibibyte", Kind::Size, "1g", 0, Parsed::Good, 1u << 30},
        NumberCase{"SizeSuffixAlone", Kind::Size, "K", 0, Parsed::NotANumber, 0},
        NumberCase{"SizeTwoSuffixes", Kind::Size, "1KK", 0, Parsed::NotANumber, 0},
        NumberCase{"SizeUnknownSuffix", Kind::Size, "12Q", 0, Parsed::NotANumber, 0},
        NumberCase{"SizeShiftedPastSixtyFourBits", Kind::Size, "17179869184G", 0, Parsed::TooLarge,
                   0},
        NumberCase{"SecondsWithDecimals", Kind::Seconds, "1.25", UINT32_MAX, Parsed::Good, 1250},
        NumberCase{"SecondsPastTheThirdDecimal", Kind::Seconds, "0.0019", UINT32_MAX, Parsed::Good,
                   1},
        NumberCase{"SecondsDecimalsAlone", Kind::Seconds, ".5", UINT32_MAX, Parsed::Good, 500},
        NumberCase{"SecondsDotAlone", Kind::Seconds, ".", UINT32_MAX, Parsed::NotANumber, 0},
        NumberCase{"SecondsPastTheLimit", Kind::Seconds, "4294967.296", UINT32_MAX,
                   Parsed::TooLarge, 0},
        NumberCase{"SecondsTrailingText", Kind::Seconds, "2s", UINT32_MAX, Parsed::NotANumber, 0},
        NumberCase{"HexFullWidth", Kind::Hex, "00fF", 4, Parsed::Good, 0xff},
        NumberCase{"HexTooWide", Kind::Hex, "12345", 4, Parsed::TooLarge, 0},
        NumberCase{"HexSign", Kind::Hex, "-1", 4, Parsed::NotANumber, 0},
        NumberCase{"HexBlank", Kind::Hex, " 1", 4, Parsed::NotANumber, 0}),
    CaseName());

struct HexCase {
    const char *name;
    uint64_t value;
    int digits;
    const char *text; // HexDigits; Hex is "0x" before it
};
FIFO_PRINT_ROW_AS_NAME(HexCase)

class HexTextTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexTextTest, PaddedToItsDigitsLowerCaseAndNeverCut)
{
    const HexCase &c = GetParam();
    EXPECT_EQ(number_text::HexDigits(c.value, c.digits), c.text);
    EXPECT_EQ(number_text::Hex(c.value, c.digits), std::string("0x") + c.text);
    uint64_t read = 0;
    const std::string written = number_text::HexDigits(c.value, c.digits);
    EXPECT_EQ(number_text::ParseHexDigits(written, static_cast<int>(written.size()), &read),
              Parsed::Good);
    EXPECT_EQ(read, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HexTextTest,
    ::testing::Values(HexCase{"ByteWithALeadingDigit", 0x1b, 2, "1b"},
                      HexCase{"ByteBelowSixteen", 0x5, 2, "05"},
                      HexCase{"ZeroAsAWord", 0, 4, "0000"}, HexCase{"ZeroWithNoWidth", 0, 0, "0"},
                      HexCase{"SmallestWidth", 0x40, 1, "40"},
                      HexCase{"WordOfLetters", 0xABCD, 4, "abcd"},
                      HexCase{"WiderThanItsDigits", 0x12345, 4, "12345"},
                      HexCase{"SixtyFourBits", UINT64_MAX, 1, "ffffffffffffffff"}),
    CaseName());

TEST(HexWordsTest, EachWordTakesFourDigitsInOrder)
{
    EXPECT_EQ(number_text::HexWords({}), "");
    EXPECT_EQ(number_text::HexWords({0x0102, 0xABCD, 0x0000, 0xFFFF}), "0102abcd0000ffff");
}

} // namespace
