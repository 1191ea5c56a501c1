#include "figure.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "json_text.h"

namespace {

struct Kept {
    std::string key;
    double value;
    std::string unit;
    std::string goal;
    bool met;
};

std::vector<Kept> &Figures()
{
    static std::vector<Kept> figures;
    return figures;
}

} // namespace

void Figure(const char *key, const char *what, double value, const char *unit, const char *goal,
            bool met)
{
    std::printf("%-58s %12.4f %-3s goal %-16s %s\n", what, value, unit, goal,
                met ? "met" : "MISSED");
    for (Kept &kept : Figures()) {
        if (kept.key == key) {
            if (kept.met) {
                kept = {key, value, unit, goal, met};
            }
            return;
        }
    }
    Figures().push_back({key, value, unit, goal, met});
}

bool WriteFigures(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    std::fputs("{\n", file);
    const char *separator = "";
    for (const Kept &kept : Figures()) {
        // JSON has no infinity or NaN: a figure that could not be measured
        // is null.
        char value[64] = "null";
        if (std::isfinite(kept.value)) {
            std::snprintf(value, sizeof value, "%.6g", kept.value);
        }
        std::fprintf(file, "%s  %s: {\"value\": %s, \"unit\": %s, \"goal\": %s, \"met\": %s}",
                     separator, json_text::Quoted(kept.key).c_str(), value,
                     json_text::Quoted(kept.unit).c_str(), json_text::Quoted(kept.goal).c_str(),
                     kept.met ? "true" : "false");
        separator = ",\n";
    }
    std::fputs("\n}\n", file);
    return std::fclose(file) == 0;
}
