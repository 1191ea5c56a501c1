// What the binding adds to the process services: the lock that makes the
// device module's two process-wide variables one caller's at a time, and the
// recorder that takes each set-up step's status instead of its report.
#ifndef FIFO_PYTHON_SERVICES_H
#define FIFO_PYTHON_SERVICES_H

#include <mutex>
#include <vector>

#include "ftd2xx_api.h"

namespace fifo_python {

std::mutex &DeviceModuleLock();

// While one lives, each report of the device module appends the status of
// the step it reports instead of writing it out. Made with the module lock
// held.
class RecordSteps {
public:
    explicit RecordSteps(std::vector<FT_STATUS> *steps);
    ~RecordSteps();
    RecordSteps(const RecordSteps &) = delete;
    RecordSteps &operator=(const RecordSteps &) = delete;
};

// Called without the GIL: takes it, runs Python's signal handlers and
// throws what they raised (KeyboardInterrupt on Ctrl+C).
void ThrowIfInterrupted();

} // namespace fifo_python

#endif
