// fifo_setup._native: the driver API and the device module for Python. The
// package's Python side gives it its documented interface.
#include <algorithm>
#include <mutex>
#include <optional>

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

namespace {

// read(count, timeout=1.0) and readinto(buffer, timeout=1.0), called by
// Python's fast convention without pybind11's dispatch: a stream of 64 KiB
// blocks makes hundreds of them a second, and the dispatch, a keyword
// above all, cost more than the rest of the call.
struct ReadMethod {
    const char *name;
    const char *first; // the first parameter's name; the second is timeout
    PyObject *(*call)(Link &link, const py::object &first, std::optional<double> timeout);
};

const ReadMethod kRead = {"read", "count",
                          [](Link &link, const py::object &count, std::optional<double> timeout) {
                              return link.Read(count, timeout).release().ptr();
                          }};
const ReadMethod kReadInto = {
    "readinto", "buffer", [](Link &link, const py::object &buffer, std::optional<double> timeout) {
        return PyLong_FromSize_t(link.ReadInto(buffer, timeout));
    }};

template <const ReadMethod &kMethod>
PyObject *CallRead(PyObject *self, PyObject *const *args, Py_ssize_t count, PyObject *names)
{
    // A call's keywords are interned, as these are: most are found by their
    // address alone.
    static PyObject *const kParameters[] = {PyUnicode_InternFromString(kMethod.first),
                                            PyUnicode_InternFromString("timeout")};
    PyObject *given[2] = {nullptr, nullptr};
    if (count > 2) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most 2 arguments (%zd given)", kMethod.name,
                     count);
        return nullptr;
    }
    std::copy(args, args + count, given);
    const Py_ssize_t named = names == nullptr ? 0 : PyTuple_GET_SIZE(names);
    for (Py_ssize_t index = 0; index < named; ++index) {
        PyObject *name = PyTuple_GET_ITEM(names, index);
        int slot = name == kParameters[0] ? 0 : name == kParameters[1] ? 1 : 2;
        for (int other = 0; slot == 2 && other < 2; ++other) {
            if (PyUnicode_Compare(name, kParameters[other]) == 0) {
                slot = other;
            }
        }
        if (slot == 2 || given[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError,
                         slot == 2 ? "%s() got an unexpected keyword argument '%U'"
                                   : "%s() got multiple values for argument '%U'",
                         kMethod.name, name);
            return nullptr;
        }
        given[slot] = args[count + index];
    }
    if (given[0] == nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", kMethod.name,
                     kMethod.first);
        return nullptr;
    }
    std::optional<double> timeout = 1.0;
    if (given[1] == Py_None) {
        timeout.reset();
    } else if (given[1] != nullptr) {
        timeout = PyFloat_AsDouble(given[1]);
        if (*timeout == -1.0 && PyErr_Occurred()) {
            return nullptr;
        }
    }
    try {
        return kMethod.call(*py::handle(self).cast<Link *>(),
                            py::reinterpret_borrow<py::object>(given[0]), timeout);
    } catch (py::error_already_set &error) {
        error.restore();
    } catch (const py::builtin_exception &error) {
        error.set_error();
    } catch (const std::exception &error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}

// PyMethodDef holds every method as one pointer type; Python calls it by its
// flags.
template <const ReadMethod &kMethod> PyCFunction FastCallRead()
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&CallRead<kMethod>));
}

PyMethodDef readMethods[] = {
    {"read", FastCallRead<kRead>(), METH_FASTCALL | METH_KEYWORDS,
     "read($self, count, timeout=1.0)\n--\n\n"
     "Reads up to ``count`` bytes; returns ``bytes``.\n\n"
     "Waits for all of them for ``timeout`` seconds (``None``: no limit)\n"
     "and returns fewer, perhaps none, when time runs out. A driver\n"
     "failure after some bytes came returns those; a later read raises it."},
    {"readinto", FastCallRead<kReadInto>(), METH_FASTCALL | METH_KEYWORDS,
     "readinto($self, buffer, timeout=1.0)\n--\n\n"
     "Reads into a writable contiguous buffer; returns the bytes read.\n\n"
     "Fills ``buffer`` (a ``bytearray``, a ``memoryview``, a numpy array)\n"
     "in place from the driver's queue, with no Python object in between,\n"
     "waiting as ``read()`` does."},
};

} // namespace

PYBIND11_MODULE(_native, module)
{
    module.doc() = "The device through the driver API; see the fifo_setup package.";
    module.attr("DEFAULT_SERIAL") = FIFO_PYTHON_DEFAULT_SERIAL;

    // fifo_setup.Device derives from it, so that a read goes from the
    // caller straight to its native call, with no Python frame between.
    py::class_<Link> link(module, "Link");
    link.def(py::init<const std::string &>(), py::arg("serial"))
        .def("close", &Link::Close,
             "Resets the bit mode and closes the device; a second call does nothing.\n\n"
             "Calls in progress in other threads end within a few milliseconds\n"
             "first, with what they had.")
        .def_property_readonly("closed", &Link::Closed, "True once close() has been called.")
        .def("_configure", &Link::Configure)
        .def("purge_receive", &Link::PurgeReceive,
             "Drops everything in the driver's receive queue.")
        .def("status", &Link::Status,
             "Returns ``(receive_count, transmit_count)``: bytes waiting each way.")
        .def("write", &Link::Write, py::arg("data"), py::arg("timeout") = py::none(),
             "Writes a bytes-like object; returns the number of bytes written.\n\n"
             "Waits while the driver's transmit queue is full, without limit by\n"
             "default or for ``timeout`` seconds (the last wait may end a few\n"
             "milliseconds after it), and returns fewer bytes when time runs out.")
        .def("_read_eeprom", &Link::ReadEeprom);
    for (PyMethodDef &method : readMethods) {
        const auto descriptor = py::reinterpret_steal<py::object>(
            PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(link.ptr()), &method));
        if (!descriptor) {
            throw py::error_already_set();
        }
        link.attr(method.ml_name) = descriptor;
    }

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
