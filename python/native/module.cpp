// fifo_setup._native: the driver API and the device module for Python. The
// package's Python side gives it its documented interface.
#include <mutex>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "devices.h"
#include "eeprom.h"
#include "fifo_setup/device.h"
#include "link.h"
#include "python_services.h"
#include "run_setup.h"
#include "status_text.h"

namespace py = pybind11;
using fifo_python::Link;

PYBIND11_MODULE(_native, module)
{
    module.doc() = "The device through the driver API; see the fifo_setup package.";
    module.attr("DEFAULT_SERIAL") = FIFO_PYTHON_DEFAULT_SERIAL;

    py::class_<Link>(module, "Link")
        .def(py::init<const std::string &>(), py::arg("serial"))
        .def("close", &Link::Close)
        .def_property_readonly("closed", &Link::Closed)
        .def("configure", &Link::Configure)
        .def("purge_receive", &Link::PurgeReceive)
        .def("status", &Link::Status)
        .def("write", &Link::Write, py::arg("data"), py::arg("timeout"))
        .def("readinto",
             py::overload_cast<const py::object &, std::optional<double>>(&Link::ReadInto),
             py::arg("buffer"), py::arg("timeout"))
        .def("read", &Link::Read, py::arg("count"), py::arg("timeout"))
        .def("read_eeprom", &Link::ReadEeprom);

    module.def("decode_eeprom", &fifo_python::DecodeEeprom, py::arg("image"));
    module.def("set_fifo_mode", &fifo_python::SetFifoMode, py::arg("serial"), py::arg("backup"),
               py::arg("init"), py::arg("chip"), py::arg("size"));

    module.def("devices", &fifo_python::Devices);

    module.def(
        "status_name",
        [](FT_STATUS status) -> py::object {
            const char *name = status_text::KnownStatusName(status);
            return name != nullptr ? py::object(py::str(name)) : py::object(py::none());
        },
        py::arg("status"));

    module.def("run_setup", [] {
        // The reports go straight to file descriptor 1, behind what Python
        // has buffered for it.
        py::module_::import("sys").attr("stdout").attr("flush")();
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> held(fifo_python::DeviceModuleLock());
        char *noArguments[] = {nullptr};
        deviceHandle = nullptr;
        try {
            return RunSetup(0, noArguments);
        } catch (...) {
            // Ctrl+C in the pause: the device the run opened is released
            // as the run would have released it.
            if (deviceHandle != nullptr) {
                ReleaseDevice();
            }
            throw;
        }
    });
}
