// The JSON summary of what an emulated chip saw during a run.
#ifndef FIFO_EMULATOR_REPORT_H
#define FIFO_EMULATOR_REPORT_H

#include <string>

#include "emulated_chip.h"

namespace fifo_emulator {

std::string ReportJson(const EmulatedChip &chip, const std::string &chipName);

} // namespace fifo_emulator

#endif
