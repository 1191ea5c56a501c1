// The chip's stream over the emulated chip: this project's driver beside
// libftdi's own streaming reader and a bare libusb reader, in one run.
#ifndef FIFO_BENCH_STREAM_FIGURES_H
#define FIFO_BENCH_STREAM_FIGURES_H

void StreamFigures();

#endif
