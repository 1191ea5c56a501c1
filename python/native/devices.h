// The boards on the bus for Python, as fifo-list shows them.
#ifndef FIFO_PYTHON_DEVICES_H
#define FIFO_PYTHON_DEVICES_H

#include <pybind11/pybind11.h>

namespace fifo_python {

// One dict per board, with fifo-list --json's keys and values (None where
// it gives null); raises DriverError when the device list cannot be read.
pybind11::list Devices();

} // namespace fifo_python

#endif
