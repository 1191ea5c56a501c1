/*
 * Reads, decodes and changes a board's EEPROM for Python. Driver work runs with the GIL released
 * and leaves its results in plain C++ variables; once the GIL is back, failures are raised and
 * Python objects are built. Decoding needs only an image in memory, while the FIFO change opens a
 * handle of its own and closes it before reporting a failure or a result.
 */
#include "eeprom.h"

#include "board_eeprom.h"
#include "board_open.h"
#include "eeprom_change.h"
#include "link.h"

namespace py = pybind11;

namespace fifo_python {

namespace {

py::object PythonWords(const std::vector<size_t> &words)
{
    py::list list;
    for (const size_t word : words) {
        list.append(word);
    }
    // The move hands the list's reference over to the wider py::object without touching the
    // reference count.
    return std::move(list);
}

// The exception carries the words already written and the backup, or None, so the Python caller
// can tell how far a failed change got.
[[noreturn]] void ThrowEepromError(const ChangeOutcome &outcome)
{
    const py::object type = py::module_::import("fifo_setup._errors").attr("EepromError");
    const py::object backup =
        outcome.backup.empty() ? py::object(py::none()) : py::object(py::str(outcome.backup));
    PyErr_SetObject(
        type.ptr(),
        type(outcome.status, outcome.failure, backup, PythonWords(outcome.written)).ptr());
    // Takes up the error PyErr_SetObject has just set and carries it through the C++ frames to
    // Python.
    throw py::error_already_set();
}

} // namespace

std::vector<uint16_t> ReadEepromImage(FT_HANDLE handle)
{
    eeprom_codec::Image image;
    EepromFailure failure;
    bool read = false;
    {
        py::gil_scoped_release nogil;
        read = ReadImage(handle, &image, &failure);
    }
    if (!read) {
        ThrowDriverError("FT_ReadEE", failure.status);
    }
    return image;
}

py::dict DecodeEeprom(const std::vector<uint16_t> &image)
{
    py::dict fields;
    eeprom_codec::Chip chip = eeprom_codec::Chip::Ft232h;
    eeprom_codec::Fields decoded;
    const bool blank = eeprom_codec::IsBlank(image);
    // Each test runs only if the one before it held: a blank image is never decoded, and chip
    // counts only when known is true.
    const bool known = !blank && eeprom_codec::ChipOfImage(image, &chip);
    const bool decodes = known && eeprom_codec::Decode(chip, image, &decoded).empty();
    fields["words"] = image.size();
    fields["blank"] = blank;
    fields["checksum_ok"] = !blank && eeprom_codec::ChecksumHolds(image);
    fields["fifo_ready"] = eeprom_codec::WhyChannelAIsNoFifo(image).empty();
    fields["chip"] = known ? py::object(py::str(eeprom_codec::ChipName(chip))) : py::none();
    const char *const names[] = {"vendor_id",    "product_id", "release",      "manufacturer",
                                 "product",      "serial",     "self_powered", "remote_wakeup",
                                 "max_power_ma", "channels"};
    for (const char *name : names) {
        // An image that does not decode returns with these still None, so the dict has the same
        // keys for every image.
        fields[name] = py::none();
    }
    if (!decodes) {
        return fields;
    }
    fields["vendor_id"] = decoded.vendorId;
    fields["product_id"] = decoded.productId;
    fields["release"] = decoded.release;
    fields["manufacturer"] = decoded.manufacturer;
    fields["product"] = decoded.product;
    fields["serial"] = decoded.serial;
    fields["self_powered"] = decoded.selfPowered;
    fields["remote_wakeup"] = decoded.remoteWakeup;
    fields["max_power_ma"] = decoded.maxPowerMa;
    py::list channels;
    for (const eeprom_codec::Channel &channel : decoded.channels) {
        py::dict entry;
        entry["type"] = eeprom_codec::ChannelTypeName(channel.type);
        entry["driver"] = eeprom_codec::DriverName(channel.driver);
        channels.append(entry);
    }
    fields["channels"] = channels;
    return fields;
}

py::dict SetFifoMode(const std::string &serial, const std::optional<std::string> &backup, bool init,
                     const std::optional<std::string> &chip, const std::optional<size_t> &size)
{
    if (serial.find('\0') != std::string::npos) {
        throw py::value_error("serial must not contain a NUL character");
    }
    eeprom_codec::Chip named = eeprom_codec::Chip::Ft232h;
    if (chip && !eeprom_codec::ChipNamed(*chip, &named)) {
        throw py::value_error("chip must be None, 'ft232h' or 'ft2232h'");
    }
    if (size && !eeprom_codec::IsPartSize(*size)) {
        throw py::value_error("size must be None, 64, 128 or 256");
    }
    SetFifoRequest request;
    request.serial = serial;
    // An option left as None travels as an empty string or 0: size None gives eepromWords 0, size
    // 128 gives 128.
    request.backupFile = backup.value_or("");
    request.init = init;
    request.chip = chip.value_or("");
    request.eepromWords = size.value_or(0);
    OpenedBoard board;
    ChangeOutcome outcome;
    EepromFailure failure;
    bool read = false;
    {
        py::gil_scoped_release nogil;
        board = OpenBoard(serial);
        if (board.status == FT_OK) {
            eeprom_codec::Image current;
            read = ReadImage(board.handle, &current, &failure);
            if (read) {
                // The leading :: picks the global function, not this one of the same name; the
                // empty callback drops the text it is given.
                outcome = ::SetFifoMode(board, request, current, [](const std::string &) {});
            }
            // A failed read and a refused change both reach this close, since they are only
            // recorded here and raised further down.
            FT_Close(board.handle);
        }
    }
    // The checks follow the order of the steps. After a failed open, read is still false, so
    // testing it first would wrongly blame FT_ReadEE.
    if (board.status != FT_OK) {
        ThrowDriverError("FT_OpenEx", board.status);
    }
    if (!read) {
        ThrowDriverError("FT_ReadEE", failure.status);
    }
    if (!outcome.failure.empty()) {
        ThrowEepromError(outcome);
    }
    py::dict result;
    result["backup"] =
        outcome.backup.empty() ? py::object(py::none()) : py::object(py::str(outcome.backup));
    result["words_written"] = PythonWords(outcome.written);
    result["opened_by_description"] =
        board.description.empty() ? py::object(py::none()) : py::object(py::str(board.description));
    return result;
}

} // namespace fifo_python
