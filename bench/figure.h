// One printed figure of the benchmark, beside its goal.
#ifndef FIFO_BENCH_FIGURE_H
#define FIFO_BENCH_FIGURE_H

#include <cstdio>

inline void Figure(const char *what, double value, const char *unit, const char *goal, bool met)
{
    std::printf("%-58s %12.4f %-3s goal %-16s %s\n", what, value, unit, goal,
                met ? "met" : "MISSED");
}

#endif
