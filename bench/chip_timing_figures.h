// How the in-process chip keeps time: what an idle open device costs, and
// how soon data arriving during a wait reaches the reader, the chip's own
// lateness beside it. Each part pins itself to idle processors.
#ifndef FIFO_BENCH_CHIP_TIMING_FIGURES_H
#define FIFO_BENCH_CHIP_TIMING_FIGURES_H

void IdleFigures();
void PickupFigures();

#endif
