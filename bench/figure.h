// One figure of the benchmark, printed beside its goal and kept under its
// key for build/bench/figures.json.
#ifndef FIFO_BENCH_FIGURE_H
#define FIFO_BENCH_FIGURE_H

#include <string>

// A figure measured more than once keeps the first run that missed its goal,
// else the last run.
void Figure(const char *key, const char *what, double value, const char *unit, const char *goal,
            bool met);

// Writes every figure kept as one JSON object; false when path cannot be
// written.
bool WriteFigures(const std::string &path);

#endif
