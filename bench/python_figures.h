// The Python package's reader over the emulated chip, beside the C++ reader
// and a Python reader over libftdi's own binding, in one run.
#ifndef FIFO_BENCH_PYTHON_FIGURES_H
#define FIFO_BENCH_PYTHON_FIGURES_H

void PythonFigures();

#endif
