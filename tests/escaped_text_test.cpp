// Text as messages and traces show it: which bytes are escaped, which are
// kept, and where a long text is cut.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "case_name.h"
#include "escaped_text.h"

namespace {

struct EscapeCase {
    const char *name;
    std::string_view text;
    const char *alsoEscaped;
    size_t most;
    const char *shown;
};
FIFO_PRINT_ROW_AS_NAME(EscapeCase)

class EscapedTextTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedTextTest, UnprintableAndAskedBytesAreEscapedAndTheRestKept)
{
    const EscapeCase &c = GetParam();
    EXPECT_EQ(escaped_text::Escaped(c.text, c.alsoEscaped, c.most), c.shown);
}

const size_t kAll = std::string_view::npos;

INSTANTIATE_TEST_SUITE_P(
    Texts, EscapedTextTest,
    ::testing::Values(EscapeCase{"PrintableKept", " ~azAZ09\"'\\", "", kAll, " ~azAZ09\"'\\"},
                      EscapeCase{"ControlBytes", "1\n2\x1b", "", kAll, "1\\x0a2\\x1b"},
                      EscapeCase{"NulInside", std::string_view("a\0b", 3), "", kAll, "a\\x00b"},
                      EscapeCase{"DeleteAndNonAscii", "\x7f\x80\xc3\x9c\xff", "", kAll,
                                 "\\x7f\\x80\\xc3\\x9c\\xff"},
                      EscapeCase{"QuoteAndBackslashAsked", "say \"a\\b\"", "\"\\", kAll,
                                 "say \\x22a\\x5cb\\x22"},
                      EscapeCase{"ApostropheAsked", "it's", "'", kAll, "it\\x27s"},
                      EscapeCase{"ExactlyTheMostIsNotCut", "abc", "", 3, "abc"},
                      EscapeCase{"OnePastTheMostIsCut", "abcd", "", 3, "abc..."},
                      EscapeCase{"CutCountsBytesReadNotShown", "\n\n\n", "", 2, "\\x0a\\x0a..."},
                      EscapeCase{"NothingToShow", "", "'", 0, ""}),
    CaseName());

} // namespace
