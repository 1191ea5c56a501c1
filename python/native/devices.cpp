/*
 * Surveys the bus with the GIL released, then turns each board found into a Python dict, in the
 * survey's order. A failed survey raises DriverError with the failed call's name and status before
 * a list is begun.
 */
#include "devices.h"

#include <pybind11/stl.h>

#include "board_survey.h"
#include "link.h"

namespace py = pybind11;

namespace fifo_python {

namespace {

// Empty text reaches Python as None, not as an empty string.
py::object TextOrNone(const std::string &text)
{
    return text.empty() ? py::object(py::none()) : py::object(py::str(text));
}

} // namespace

py::list Devices()
{
    // Declared outside the block so that the result outlives it: Python objects may be built only
    // once the GIL is back.
    board_survey::Survey survey;
    {
        // The survey opens and reads each board in turn.
        py::gil_scoped_release nogil;
        survey = board_survey::SurveyBus(board_survey::BuildOptions());
    }
    if (survey.status != FT_OK) {
        ThrowDriverError(survey.failedCall.c_str(), survey.status);
    }
    py::list boards;
    for (const board_survey::Board &board : survey.boards) {
        py::dict entry;
        entry["serial"] = board.serial;
        entry["chip"] = board.chip;
        entry["description"] = board.description;
        entry["channels"] = py::cast(board.channels);
        entry["location"] = TextOrNone(board.location);
        entry["mode"] = board.mode;
        entry["holder"] = board_survey::HolderName(board.holder);
        entry["tty"] = TextOrNone(board.tty);
        entry["access"] = board.access;
        entry["ready"] = board.ready;
        entry["next"] = TextOrNone(board.next);
        boards.append(entry);
    }
    return boards;
}

} // namespace fifo_python
