/*
 * Reduces the rounds of a measurement to a median with its least and most, judges that spread
 * against a goal, prints a line for it and later writes the kept results as JSON. A caller builds
 * a Spread with SpreadOf or RatioSpread and hands it to Figure, which takes the verdict from Judge
 * and stores the result in the list behind Figures(). WriteFigures reads that same list, so it
 * covers only what was reported before it is called. The list has no lock, so these calls belong
 * on one thread.
 */
#include "figure.h"

#include <algorithm>
#include <cstdio>

#include "json_text.h"

namespace {

// Holds its own strings, so the caller's key and unit may be temporaries. The goal is kept as text
// and the verdict as settled, so writing judges nothing again.
struct Kept {
    std::string key;
    Spread spread;
    std::string unit;
    std::string goal;
    Verdict verdict;
};

std::vector<Kept> &Figures()
{
    static std::vector<Kept> figures;
    return figures;
}

// The default case tests both bounds for every remaining kind, relying on the unused one being
// infinite: AtLeast(0.9) has high at INFINITY, so low alone decides. A NaN value fails every kind
// but None.
bool Satisfies(double value, const Goal &goal)
{
    switch (goal.kind) {
    case Goal::Kind::Below:
        return value < goal.high;
    case Goal::Kind::None:
        return true;
    default:
        return value >= goal.low && value <= goal.high;
    }
}

// Whether any value between least and most satisfies the goal.
bool Reaches(const Spread &spread, const Goal &goal)
{
    // The bound itself is outside a Below goal, so a least equal to high does not reach it.
    if (goal.kind == Goal::Kind::Below) {
        return spread.least < goal.high;
    }
    // Two ranges overlap when each starts before the other ends: a spread of 3 to 6 reaches a goal
    // of 2..4, since 6 >= 2 and 3 <= 4.
    return spread.most >= goal.low && spread.least <= goal.high;
}

std::string GoalText(const Goal &goal)
{
    char text[96] = "(figure)";
    switch (goal.kind) {
    case Goal::Kind::None:
        break;
    case Goal::Kind::AtMost:
        std::snprintf(text, sizeof text, "<= %g", goal.high);
        break;
    case Goal::Kind::Below:
        std::snprintf(text, sizeof text, "< %g", goal.high);
        break;
    case Goal::Kind::AtLeast:
        std::snprintf(text, sizeof text, ">= %g", goal.low);
        break;
    case Goal::Kind::Within:
        std::snprintf(text, sizeof text, "%g..%g", goal.low, goal.high);
        break;
    case Goal::Kind::Exactly:
        std::snprintf(text, sizeof text, "%g", goal.low);
        break;
    }
    std::string shown = text;
    // The conditions are appended to the bound: AtMost(5) on the median of 7 reads "<= 5, median
    // of 7+".
    if (goal.medianOfRounds > 0) {
        std::snprintf(text, sizeof text, ", median of %d+", goal.medianOfRounds);
        shown += text;
    }
    if (std::isfinite(goal.spreadFloor)) {
        std::snprintf(text, sizeof text, ", low end >= %g", goal.spreadFloor);
        shown += text;
    }
    return shown;
}

const char *VerdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Met:
        return "met";
    case Verdict::NotMet:
        return "not met";
    case Verdict::Straddles:
        return "spread straddles";
    case Verdict::Figure:
        break;
    }
    return "figure";
}

std::string JsonNumber(double value)
{
    // JSON has no infinity or NaN: a figure that could not be measured is
    // null.
    char text[64] = "null";
    if (std::isfinite(value)) {
        std::snprintf(text, sizeof text, "%.6g", value);
    }
    return text;
}

} // namespace

Spread SpreadOf(std::vector<double> values)
{
    // One NaN or infinity rejects the whole list instead of being dropped, and it must be caught
    // before the sort, because NaN breaks the ordering std::sort requires.
    const bool measured =
        !values.empty() && std::all_of(values.begin(), values.end(),
                                       [](double value) { return std::isfinite(value); });
    if (!measured) {
        return {};
    }
    std::sort(values.begin(), values.end());
    // An even count takes the higher of the two middle values, not their mean: four values and
    // five both give index 2.
    return {values[values.size() / 2], values.front(), values.back(),
            static_cast<int>(values.size())};
}

Spread RatioSpread(const std::vector<double> &numerators, const std::vector<double> &denominators)
{
    // Rounds are paired by index, so lists of unequal length give an unmeasured spread.
    if (numerators.size() != denominators.size()) {
        return {};
    }
    std::vector<double> ratios;
    for (size_t round = 0; round < numerators.size(); ++round) {
        // A denominator that is zero, negative or NaN yields NaN, which makes SpreadOf return the
        // whole ratio as unmeasured.
        ratios.push_back(denominators[round] > 0 ? numerators[round] / denominators[round] : NAN);
    }
    return SpreadOf(ratios);
}

Verdict Judge(const Spread &spread, const Goal &goal)
{
    // Tested before the measurement is, so that a figure without a goal never counts as missed,
    // even when unmeasured.
    if (goal.kind == Goal::Kind::None) {
        return Verdict::Figure;
    }
    if (!spread.Measured() || !std::isfinite(spread.median)) {
        return Verdict::NotMet;
    }
    // Too few rounds miss the goal however good the median: 5 rounds against a required 7 are
    // NotMet. This branch never gives Straddles.
    if (goal.medianOfRounds > 0) {
        return spread.rounds >= goal.medianOfRounds && Satisfies(spread.median, goal)
                   ? Verdict::Met
                   : Verdict::NotMet;
    }
    if (std::isfinite(goal.spreadFloor)) {
        if (!Satisfies(spread.median, goal)) {
            return Verdict::NotMet;
        }
        return spread.least >= goal.spreadFloor ? Verdict::Met : Verdict::Straddles;
    }
    // Every goal is one unbroken range, so both ends inside means all of the spread is. For
    // AtLeast(0.9), 0.95 to 1.1 is Met, 0.85 to 1.1 straddles and 0.7 to 0.8 is NotMet.
    if (Satisfies(spread.least, goal) && Satisfies(spread.most, goal)) {
        return Verdict::Met;
    }
    return Reaches(spread, goal) ? Verdict::Straddles : Verdict::NotMet;
}

void Figure(const char *key, const char *what, const Spread &spread, const char *unit,
            const Goal &goal)
{
    const Verdict verdict = Judge(spread, goal);
    const std::string goalText = GoalText(goal);
    std::printf("%-58s %12.4f %-5s (%.4f to %.4f, %d rounds)  goal %-16s %s\n", what, spread.median,
                unit, spread.least, spread.most, spread.rounds, goalText.c_str(),
                VerdictText(verdict));
    const Kept kept = {key, spread, unit, goalText, verdict};
    // A key reported again replaces its earlier entry in place, which keeps the keys of the JSON
    // object unique and in the order of their first report.
    for (Kept &earlier : Figures()) {
        if (earlier.key == key) {
            earlier = kept;
            return;
        }
    }
    Figures().push_back(kept);
}

bool WriteFigures(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    std::fputs("{\n", file);
    // Empty before the first entry and a comma after it, so no comma trails the last one, which
    // JSON forbids.
    const char *separator = "";
    for (const Kept &kept : Figures()) {
        // A figure without a goal has nothing to miss.
        const bool met = kept.verdict == Verdict::Met || kept.verdict == Verdict::Figure;
        std::fprintf(file,
                     "%s  %s: {\"value\": %s, \"least\": %s, \"most\": %s, \"rounds\": %d, "
                     "\"unit\": %s, \"goal\": %s, \"verdict\": %s, \"met\": %s}",
                     separator, json_text::Quoted(kept.key).c_str(),
                     JsonNumber(kept.spread.median).c_str(), JsonNumber(kept.spread.least).c_str(),
                     JsonNumber(kept.spread.most).c_str(), kept.spread.rounds,
                     json_text::Quoted(kept.unit).c_str(), json_text::Quoted(kept.goal).c_str(),
                     json_text::Quoted(VerdictText(kept.verdict)).c_str(), met ? "true" : "false");
        separator = ",\n";
    }
    std::fputs("\n}\n", file);
    // Closing flushes what is still buffered, so a write that fails only then is still reported to
    // the caller.
    return std::fclose(file) == 0;
}
