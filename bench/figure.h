// One figure of the benchmark: the median of its runs with their spread,
// printed beside its goal and kept under its key for
// build/bench/figures.json.
#ifndef FIFO_BENCH_FIGURE_H
#define FIFO_BENCH_FIGURE_H

#include <cmath>
#include <string>
#include <vector>

// The median of a figure's runs and the least and most of them; not a
// number when a run measured nothing.
struct Spread {
    double median = NAN;
    double least = NAN;
    double most = NAN;
    int rounds = 0; // the runs or rounds the median was taken over
    bool Measured() const { return std::isfinite(least) && std::isfinite(most); }
};

// Any value that is not a finite number leaves the whole spread unmeasured.
Spread SpreadOf(std::vector<double> values);

// Alternated runs compared round by round: each round's numerator over the
// same round's denominator, so drift between rounds falls on both sides.
Spread RatioSpread(const std::vector<double> &numerators, const std::vector<double> &denominators);

// Where a figure should lie. A goal is met only when the whole spread lies
// on its side, missed when none of it does, and otherwise the spread
// straddles it; or, for a goal judged on the median, when the median of at
// least so many rounds lies on its side, the spread shown beside it.
struct Goal {
    enum class Kind { None, AtMost, Below, AtLeast, Within, Exactly };
    Kind kind = Kind::None;
    double low = -INFINITY;
    double high = INFINITY;
    // When a number, the median alone is held to the goal and the spread's
    // low end to this floor.
    double spreadFloor = NAN;
    // When more than 0, the median alone is judged, and only over at least
    // this many rounds: a machine's noise moves single rounds far more than
    // the few per cent a goal asks.
    int medianOfRounds = 0;

    static Goal None() { return {}; }
    static Goal AtMost(double bound) { return {Kind::AtMost, -INFINITY, bound, NAN, 0}; }
    static Goal Below(double bound) { return {Kind::Below, -INFINITY, bound, NAN, 0}; }
    static Goal AtLeast(double bound) { return {Kind::AtLeast, bound, INFINITY, NAN, 0}; }
    static Goal Within(double low, double high) { return {Kind::Within, low, high, NAN, 0}; }
    static Goal Exactly(double value) { return {Kind::Exactly, value, value, NAN, 0}; }
    Goal WithSpreadFloor(double floor) const
    {
        Goal goal = *this;
        goal.spreadFloor = floor;
        return goal;
    }
    Goal OnMedianOf(int rounds) const
    {
        Goal goal = *this;
        goal.medianOfRounds = rounds;
        return goal;
    }
};

enum class Verdict { Figure, Met, NotMet, Straddles };

Verdict Judge(const Spread &spread, const Goal &goal);

void Figure(const char *key, const char *what, const Spread &spread, const char *unit,
            const Goal &goal);

// Writes every figure kept as one JSON object; false when path cannot be
// written.
bool WriteFigures(const std::string &path);

#endif
