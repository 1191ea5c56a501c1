// The JSON summary of what an emulated chip saw during a run.
#ifndef FIFO_EMULATOR_REPORT_H
#define FIFO_EMULATOR_REPORT_H

#include <string>
#include <vector>

#include "emulated_chip.h"

namespace fifo_emulator {

// Of the board since its last power-up; replugs: how often it came back.
std::string ReportJson(const EmulatedChip &chip, const std::string &chipName, int replugs = 0);
// Several boards' reports, or null for one that has none, as one array.
std::string ReportArray(const std::vector<std::string> &reports);

} // namespace fifo_emulator

#endif
