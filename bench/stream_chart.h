// The stream readers' rates and processor costs drawn side by side as one
// plain SVG file, with a real chip's rate and USB 2.0's bulk limit marked.
#ifndef FIFO_BENCH_STREAM_CHART_H
#define FIFO_BENCH_STREAM_CHART_H

#include <string>

// One reader's median run on one transport, for the chart.
void ChartReader(const std::string &transport, const std::string &reader, double megabytesPerSecond,
                 double cpuMillisecondsPerMegabyte);

// Writes the chart of every reader given; false when path cannot be written.
bool WriteStreamChart(const std::string &path);

#endif
