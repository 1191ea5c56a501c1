// The benchmark's verdicts: a goal is met only by a whole spread on its
// side, or by the median of enough rounds where the goal is judged on the
// median, and a figure with a run that measured nothing meets no goal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "figure.h"

namespace {

// Checks how measured figures are judged and written out. Each table row pairs a spread with a
// goal and the verdict Judge must give, and one parameterised test runs the rows. Separate tests
// build spreads from raw samples with SpreadOf and RatioSpread, since the rows give Judge its
// spreads ready made. The last test goes from samples through Figure to the text WriteFigures
// leaves on disk, so Figure has to be called before WriteFigures.
struct VerdictCase {
    const char *name;
    // Filled in the order median, least, most, rounds. Rows whose goal does not count rounds
    // mostly leave the fourth number out.
    Spread spread;
    Goal goal;
    Verdict verdict;
};

class FigureVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(FigureVerdict, FollowsTheWholeSpread)
{
    EXPECT_EQ(Judge(GetParam().spread, GetParam().goal), GetParam().verdict);
}

// A spread floor splits the test in two: the median must reach the goal and the least run only the
// floor. With goal 1.0 and floor 0.95, median 1.02 and least 0.96 is Met, least 0.94 is Straddles,
// and median 0.99 is NotMet although the best run was 1.1. OnMedianOf(15) ignores the ends, yet 14
// rounds give NotMet even when the median holds. MedianOfZeroDropsWithOneLoss has 15 rounds but no
// OnMedianOf, so its one 4096 still makes it straddle.
INSTANTIATE_TEST_SUITE_P(
    Goals, FigureVerdict,
    ::testing::Values(
        VerdictCase{"AtMostWhollyUnder", {0.9, 0.8, 1.0}, Goal::AtMost(1.0), Verdict::Met},
        VerdictCase{
            "AtMostMedianUnderTopOver", {0.9, 0.8, 1.01}, Goal::AtMost(1.0), Verdict::Straddles},
        VerdictCase{"AtMostWhollyOver", {1.2, 1.01, 1.3}, Goal::AtMost(1.0), Verdict::NotMet},
        VerdictCase{
            "BelowTouchingTheBound", {0.05, 0.01, 0.1}, Goal::Below(0.1), Verdict::Straddles},
        VerdictCase{"BelowFromTheBoundUp", {0.2, 0.1, 0.3}, Goal::Below(0.1), Verdict::NotMet},
        VerdictCase{"AtLeastLowEndUnder", {1.6, 1.4, 2.0}, Goal::AtLeast(1.5), Verdict::Straddles},
        VerdictCase{"AtLeastWhollyOver", {1.6, 1.5, 2.0}, Goal::AtLeast(1.5), Verdict::Met},
        VerdictCase{
            "WithinPastBothEnds", {1001, 999, 1003}, Goal::Within(1000, 1002), Verdict::Straddles},
        VerdictCase{
            "WithinWhollyPast", {1003, 1002.5, 1004}, Goal::Within(1000, 1002), Verdict::NotMet},
        VerdictCase{"ExactlyZeroWithOneLoss", {0, 0, 4096}, Goal::Exactly(0), Verdict::Straddles},
        VerdictCase{"ExactlyZeroEveryRun", {0, 0, 0}, Goal::Exactly(0), Verdict::Met},
        VerdictCase{"FloorMedianAndLowEndHold",
                    {1.02, 0.96, 1.1},
                    Goal::AtLeast(1.0).WithSpreadFloor(0.95),
                    Verdict::Met},
        VerdictCase{"FloorLowEndUnder",
                    {1.02, 0.94, 1.1},
                    Goal::AtLeast(1.0).WithSpreadFloor(0.95),
                    Verdict::Straddles},
        VerdictCase{"FloorMedianUnder",
                    {0.99, 0.96, 1.1},
                    Goal::AtLeast(1.0).WithSpreadFloor(0.95),
                    Verdict::NotMet},
        VerdictCase{"MedianUnderSpreadOver",
                    {1.0, 0.7, 1.6, 15},
                    Goal::AtMost(1.05).OnMedianOf(15),
                    Verdict::Met},
        VerdictCase{"MedianOverSpreadUnder",
                    {1.06, 0.9, 1.1, 15},
                    Goal::AtMost(1.05).OnMedianOf(15),
                    Verdict::NotMet},
        VerdictCase{"MedianOfTooFewRounds",
                    {1.0, 0.99, 1.01, 14},
                    Goal::AtMost(1.05).OnMedianOf(15),
                    Verdict::NotMet},
        VerdictCase{"MedianAtLeastWithLowRounds",
                    {0.95, 0.3, 1.0, 21},
                    Goal::AtLeast(0.9).OnMedianOf(15),
                    Verdict::Met},
        VerdictCase{
            "MedianOfZeroDropsWithOneLoss", {0, 0, 4096, 15}, Goal::Exactly(0), Verdict::Straddles},
        VerdictCase{"UnmeasuredMeetsNothing", Spread{}, Goal::AtMost(1.0), Verdict::NotMet},
        VerdictCase{"UnmeasuredMedianMeetsNothing", Spread{}, Goal::AtMost(1.0).OnMedianOf(15),
                    Verdict::NotMet},
        VerdictCase{"NoGoalIsAFigure", {5, 1, 9}, Goal::None(), Verdict::Figure}),
    [](const ::testing::TestParamInfo<VerdictCase> &tried) { return tried.param.name; });

TEST(FigureSpread, ARunThatMeasuredNothingLeavesItUnmeasured)
{
    EXPECT_TRUE(SpreadOf({1, 3, 2}).Measured());
    EXPECT_EQ(SpreadOf({1, 3, 2}).median, 2);
    EXPECT_EQ(SpreadOf({1, 3, 2}).rounds, 3);
    // A single NAN spoils the whole spread instead of being dropped, so a failed run cannot hide
    // behind good ones.
    EXPECT_FALSE(SpreadOf({1, NAN, 2}).Measured());
    EXPECT_FALSE(SpreadOf({}).Measured());
}

TEST(FigureSpread, RatiosAreTakenRoundByRound)
{
    // Drift that moves both readers in a round cancels in its ratio.
    const Spread ratio = RatioSpread({100, 200, 400}, {50, 100, 200});
    EXPECT_EQ(ratio.least, 2);
    EXPECT_EQ(ratio.most, 2);
    EXPECT_EQ(ratio.rounds, 3);
    // The second round divides by zero, which counts as a run that measured nothing.
    EXPECT_FALSE(RatioSpread({1, 2}, {1, 0}).Measured());
    // Lists of different lengths cannot be paired by round, so they give no ratio.
    EXPECT_FALSE(RatioSpread({1, 2}, {1}).Measured());
}

// Each figure's key in the file holds its median, its spread and the
// rounds it came from.
TEST(FigureFile, KeepsTheSpreadAndTheRoundsBesideTheValue)
{
    // Sorted, the samples are 0.7, 0.9, 1.0, 1.2, 1.6, so the median is 1.0. Five samples are just
    // enough for OnMedianOf(5), and the 1.6 above the bound does not count against it.
    Figure("test.ratio", "a ratio", SpreadOf({1.0, 0.7, 1.6, 1.2, 0.9}), "x",
           Goal::AtMost(1.05).OnMedianOf(5));
    const std::string path = testing::TempDir() + "figures-" + std::to_string(getpid()) + ".json";
    ASSERT_TRUE(WriteFigures(path));
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // The text is already in memory, so the file can go before the check and is not left behind
    // when the check fails.
    std::remove(path.c_str());
    EXPECT_NE(text.str().find("\"test.ratio\": {\"value\": 1, \"least\": 0.7, \"most\": 1.6, "
                              "\"rounds\": 5, \"unit\": \"x\", \"goal\": \"<= 1.05, median of "
                              "5+\", \"verdict\": \"met\", \"met\": true}"),
              std::string::npos)
        << text.str();
}

} // namespace
