// The benchmark's verdicts: a goal is met only by a whole spread on its
// side, and a figure with a run that measured nothing meets no goal.
#include <gtest/gtest.h>

#include <cmath>

#include "figure.h"

namespace {

// One row: a spread written as median, least and most, the goal it is judged against and the
// verdict expected. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct VerdictCase {
    const char *name;
    Spread spread;
    Goal goal;
    Verdict verdict;
};

class FigureVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(FigureVerdict, FollowsTheWholeSpread)
{
    EXPECT_EQ(Judge(GetParam().spread, GetParam().goal), GetParam().verdict);
}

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
        VerdictCase{"UnmeasuredMeetsNothing", Spread{}, Goal::AtMost(1.0), Verdict::NotMet},
        VerdictCase{"NoGoalIsAFigure", {5, 1, 9}, Goal::None(), Verdict::Figure}),
    [](const ::testing::TestParamInfo<VerdictCase> &tried) { return tried.param.name; });

TEST(FigureSpread, ARunThatMeasuredNothingLeavesItUnmeasured)
{
    EXPECT_TRUE(SpreadOf({1, 3, 2}).Measured());
    // The middle by value; the middle by position would be 3.
    EXPECT_EQ(SpreadOf({1, 3, 2}).median, 2);
    EXPECT_FALSE(SpreadOf({1, NAN, 2}).Measured());
    EXPECT_FALSE(SpreadOf({}).Measured());
}

TEST(FigureSpread, RatiosAreTakenRoundByRound)
{
    // Drift that moves both readers in a round cancels in its ratio.
    const Spread ratio = RatioSpread({100, 200, 400}, {50, 100, 200});
    // 100/50, 200/100 and 400/200 are each 2, so the spread has no width.
    EXPECT_EQ(ratio.least, 2);
    EXPECT_EQ(ratio.most, 2);
    // A round that divides by zero leaves the ratio unmeasured, as do lists of different lengths.
    EXPECT_FALSE(RatioSpread({1, 2}, {1, 0}).Measured());
    EXPECT_FALSE(RatioSpread({1, 2}, {1}).Measured());
}

} // namespace
