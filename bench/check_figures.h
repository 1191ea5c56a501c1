// The speed of fifo-capture's counter check on its own, over blocks as the
// capture feeds it.
#ifndef FIFO_BENCH_CHECK_FIGURES_H
#define FIFO_BENCH_CHECK_FIGURES_H

void CheckFigures();

#endif
