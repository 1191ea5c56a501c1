// Text as a JSON string in the reports: what is escaped, and how.
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "json_text.h"

namespace {

struct QuoteCase {
    const char *name;
    std::string text;
    const char *quoted;
};
FIFO_PRINT_ROW_AS_NAME(QuoteCase)

class JsonTextTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(JsonTextTest, QuotesWithOnlyWhatJsonRequiresEscaped)
{
    EXPECT_EQ(json_text::Quoted(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonTextTest,
    ::testing::Values(QuoteCase{"Empty", "", "\"\""},
                      QuoteCase{"Plain", "FT232H 0x6014", "\"FT232H 0x6014\""},
                      QuoteCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      QuoteCase{"ControlBytes", "1\n\t\x1f", "\"1\\u000a\\u0009\\u001f\""},
                      QuoteCase{"Nul", std::string("a\0b", 3), "\"a\\u0000b\""},
                      QuoteCase{"DeleteAndUtf8Kept", "\x7f\xc3\x9c", "\"\x7f\xc3\x9c\""}),
    CaseName());

} // namespace
