#include "link.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "eeprom.h"
#include "fifo_setup/device.h"
#include "python_services.h"

namespace py = pybind11;

namespace fifo_python {

namespace {

using Clock = std::chrono::steady_clock;

// The longest the driver waits in one call, and so how soon a wait sees
// Ctrl+C or a close from another thread.
const uint32_t kWaitSliceMs = 20;
const auto kWaitSlice = std::chrono::milliseconds(kWaitSliceMs);
// How long to wait before asking again a driver that answered at once with
// nothing, as the simulated one does, and the step of a wait shorter than a
// slice.
const auto kRetryPause = std::chrono::microseconds(200);
// The most one driver call is asked for: its counts are 32-bit, and a write
// this size leaves the adapter's transmit queue room to take it in parts.
const size_t kLargestCall = 1u << 20;
// The runs of one loan; a loan that fills them ends without waiting, and
// the rest is taken by the next.
const uint32_t kMaxRuns = 1024;

class Deadline {
public:
    explicit Deadline(std::optional<double> timeout)
    {
        if (!timeout) {
            return;
        }
        if (!(*timeout >= 0)) {
            throw py::value_error("timeout must be None or a number of seconds, 0 or more");
        }
        end_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(std::min(*timeout, 1e9)));
    }
    // Time left; a wait without a limit always has a slice left.
    Clock::duration Left() const
    {
        return end_ ? std::max(Clock::duration::zero(), *end_ - Clock::now())
                    : Clock::duration(kWaitSlice);
    }

private:
    std::optional<Clock::time_point> end_;
};

// Looks at Ctrl+C at most once a slice, so a stream pays for the GIL rarely.
class InterruptCheck {
public:
    void Now()
    {
        const auto now = Clock::now();
        if (now - last_ >= kWaitSlice) {
            last_ = now;
            ThrowIfInterrupted();
        }
    }

private:
    Clock::time_point last_ = Clock::now();
};

// A contiguous view of a Python buffer, released with the GIL held.
class HeldBuffer {
public:
    HeldBuffer(const py::handle &object, int flags)
    {
        if (PyObject_GetBuffer(object.ptr(), &view_, flags | PyBUF_C_CONTIGUOUS) != 0) {
            py::error_already_set error;
            // numpy refuses a read-only or strided array with ValueError;
            // every buffer that cannot be used so raises BufferError here.
            if (error.matches(PyExc_ValueError)) {
                throw py::buffer_error(py::str(error.value()).cast<std::string>());
            }
            throw error;
        }
    }
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer &) = delete;
    HeldBuffer &operator=(const HeldBuffer &) = delete;
    uint8_t *Bytes() const { return static_cast<uint8_t *>(view_.buf); }
    size_t Size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
};

} // namespace

void ThrowDriverError(const char *operation, FT_STATUS status)
{
    const py::object type = py::module_::import("fifo_setup._errors").attr("DriverError");
    PyErr_SetObject(type.ptr(), type(operation, status).ptr());
    throw py::error_already_set();
}

bool Link::Failure::Record(const char *op, FT_STATUS result)
{
    if (result != FT_OK) {
        operation = op;
        status = result;
    }
    return result != FT_OK;
}

void Link::Failure::RaiseIfAny() const
{
    if (operation != nullptr) {
        ThrowDriverError(operation, status);
    }
}

// A call in progress: counted, so that a close waits for it to end.
class Link::Use {
public:
    explicit Use(Link &link) : link_(link)
    {
        fifo_locking::MutexLock held(&link_.lock_);
        if (link_.closing_ || link_.closed_) {
            throw py::value_error("I/O operation on a closed device");
        }
        ++link_.users_;
    }
    ~Use()
    {
        fifo_locking::MutexLock held(&link_.lock_);
        if (--link_.users_ == 0) {
            link_.idle_.NotifyAll();
        }
    }
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;
    bool Closing()
    {
        fifo_locking::MutexLock held(&link_.lock_);
        return link_.closing_;
    }

private:
    Link &link_;
};

Link::Link(const std::string &serial)
{
    if (serial.find('\0') != std::string::npos) {
        throw py::value_error("serial must not contain a NUL character");
    }
    // The driver takes the serial as a non-const pointer but only reads it.
    std::vector<char> text(serial.begin(), serial.end());
    text.push_back('\0');
    FT_STATUS status = FT_OK;
    {
        py::gil_scoped_release nogil;
        status = FT_OpenEx(text.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle_);
    }
    if (status != FT_OK) {
        ThrowDriverError("FT_OpenEx", status);
    }
}

Link::~Link()
{
    try {
        Close();
    } catch (...) {
        // A destructor cannot raise; closing itself raises nothing.
    }
}

void Link::Close()
{
    py::gil_scoped_release nogil;
    fifo_locking::MutexLock held(&lock_);
    if (closing_ || closed_) {
        idle_.Wait(&lock_, [this]() REQUIRES(lock_) { return closed_; });
        return;
    }
    closing_ = true;
    idle_.Wait(&lock_, [this]() REQUIRES(lock_) { return users_ == 0; });
    held.unlock();
    // As the set-up run releases the device: the chip back in its reset bit
    // mode first.
    (void)FT_SetBitMode(handle_, 0x00, FT_BITMODE_RESET);
    (void)FT_Close(handle_);
    held.lock();
    closed_ = true;
    idle_.NotifyAll();
}

std::vector<uint16_t> Link::ReadEeprom()
{
    Use use(*this);
    return ReadEepromImage(handle_);
}

bool Link::Closed()
{
    fifo_locking::MutexLock held(&lock_);
    return closing_ || closed_;
}

std::vector<FT_STATUS> Link::Configure()
{
    Use use(*this);
    std::vector<FT_STATUS> steps;
    {
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> module(DeviceModuleLock());
        RecordSteps record(&steps);
        deviceHandle = handle_;
        sliceSet_ = false;
        ConfigureDevice();
    }
    return steps;
}

void Link::PurgeReceive()
{
    Use use(*this);
    FT_STATUS status = FT_OK;
    {
        py::gil_scoped_release nogil;
        status = FT_Purge(handle_, FT_PURGE_RX);
    }
    if (status != FT_OK) {
        ThrowDriverError("FT_Purge", status);
    }
}

std::pair<uint32_t, uint32_t> Link::Status()
{
    Use use(*this);
    uint32_t receive = 0;
    uint32_t transmit = 0;
    uint32_t events = 0;
    FT_STATUS status = FT_OK;
    {
        py::gil_scoped_release nogil;
        status = FT_GetStatus(handle_, &receive, &transmit, &events);
    }
    if (status != FT_OK) {
        ThrowDriverError("FT_GetStatus", status);
    }
    return {receive, transmit};
}

void Link::SetWaitSlice()
{
    // Two threads may both set it; the value is the same.
    if (!sliceSet_) {
        (void)FT_SetTimeouts(handle_, kWaitSliceMs, kWaitSliceMs);
        sliceSet_ = true;
    }
}

size_t Link::Write(const py::buffer &data, std::optional<double> timeout)
{
    Use use(*this);
    const Deadline deadline(timeout);
    const HeldBuffer buffer(data, PyBUF_SIMPLE);
    size_t done = 0;
    Failure failure;
    {
        py::gil_scoped_release nogil;
        InterruptCheck interrupt;
        SetWaitSlice();
        // A wait ends up to a slice after its time: the driver's own write
        // wait is not cut short.
        while (done < buffer.Size() && !use.Closing()) {
            const auto started = Clock::now();
            uint32_t written = 0;
            const auto part = static_cast<uint32_t>(std::min(buffer.Size() - done, kLargestCall));
            if (failure.Record("FT_Write",
                               FT_Write(handle_, buffer.Bytes() + done, part, &written))) {
                break;
            }
            done += written;
            if (done == buffer.Size() || deadline.Left() == Clock::duration::zero()) {
                break;
            }
            if (written == 0 && Clock::now() - started < kRetryPause) {
                std::this_thread::sleep_for(kRetryPause);
            }
            interrupt.Now();
        }
    }
    failure.RaiseIfAny();
    return done;
}

size_t Link::ReadInto(uint8_t *bytes, size_t count, std::optional<double> timeout)
{
    Use use(*this);
    const Deadline deadline(timeout);
    const Failure pending = TakePendingFailure();
    size_t got = 0;
    Failure failure;
    {
        py::gil_scoped_release nogil;
        InterruptCheck interrupt;
        SetWaitSlice();
        // The driver waits up to a slice for all that is still wanted, so a
        // block that comes in time is one call. The queue is looked at only
        // where that wait is longer than the time left, before a failure
        // kept from an earlier read is raised, and once a take came back
        // short: a driver that fails there, or a device that is gone, is
        // heard from there.
        bool look = pending.operation != nullptr;
        while (got < count && !use.Closing()) {
            uint32_t wanted = static_cast<uint32_t>(std::min(count - got, kLargestCall));
            const auto left = deadline.Left();
            if (look || left < kWaitSlice) {
                uint32_t queued = 0;
                uint32_t transmit = 0;
                uint32_t events = 0;
                if (failure.Record("FT_GetStatus",
                                   FT_GetStatus(handle_, &queued, &transmit, &events))) {
                    // The driver still hands out what it received before the
                    // failure: a device that vanished leaves its last bytes.
                    uint32_t read = 0;
                    const char *operation = nullptr;
                    (void)Take(bytes + got, wanted, &read, &operation);
                    got += read;
                    break;
                }
                // The failure an earlier read met is raised once the driver
                // answers again; while it still fails, as a device that is
                // gone does, what it hands out comes first.
                if (pending.operation != nullptr) {
                    failure = pending;
                    break;
                }
                if (left < kWaitSlice) {
                    if (queued == 0) {
                        if (left == Clock::duration::zero() || use.Closing()) {
                            break;
                        }
                        std::this_thread::sleep_for(std::min<Clock::duration>(left, kRetryPause));
                        interrupt.Now();
                        continue;
                    }
                    wanted = std::min(wanted, queued);
                }
            }
            const auto started = Clock::now();
            uint32_t read = 0;
            const char *operation = nullptr;
            const FT_STATUS taken = Take(bytes + got, wanted, &read, &operation);
            got += read;
            if (failure.Record(operation, taken)) {
                break;
            }
            look = read < wanted;
            if (read == 0 && Clock::now() - started < kRetryPause) {
                std::this_thread::sleep_for(kRetryPause);
            }
            if (got < count) {
                interrupt.Now();
            }
        }
    }
    // Bytes taken before a failure are returned, as a short read; the
    // failure is raised by a later read.
    if (got > 0 && failure.operation != nullptr) {
        fifo_locking::MutexLock held(&lock_);
        pendingFailure_ = failure;
        return got;
    }
    failure.RaiseIfAny();
    return got;
}

FT_STATUS Link::Take(uint8_t *bytes, uint32_t wanted, uint32_t *taken, const char **operation)
{
    *taken = 0;
    if (lending_) {
        fifo_locking::MutexLock held(&lendLock_);
        FIFO_RUN runs[kMaxRuns];
        uint32_t runCount = 0;
        uint32_t lent = 0;
        const FT_STATUS status = FIFO_BorrowRead(handle_, wanted, runs, kMaxRuns, &runCount, &lent);
        if (status != FT_NOT_SUPPORTED) {
            *operation = "FIFO_BorrowRead";
            if (status != FT_OK || runCount == 0) {
                return status;
            }
            for (uint32_t index = 0; index < runCount; ++index) {
                std::memcpy(bytes + *taken, runs[index].bytes, runs[index].count);
                *taken += runs[index].count;
            }
            *operation = "FIFO_ReturnRead";
            return FIFO_ReturnRead(handle_);
        }
        lending_ = false;
    }
    *operation = "FT_Read";
    uint32_t read = 0;
    const FT_STATUS status = FT_Read(handle_, bytes, wanted, &read);
    *taken = status == FT_OK ? read : 0;
    return status;
}

Link::Failure Link::TakePendingFailure()
{
    fifo_locking::MutexLock held(&lock_);
    const Failure pending = pendingFailure_;
    pendingFailure_ = Failure{};
    return pending;
}

size_t Link::ReadInto(const py::object &buffer, std::optional<double> timeout)
{
    const HeldBuffer target(buffer, PyBUF_WRITABLE);
    return ReadInto(target.Bytes(), target.Size(), timeout);
}

py::bytes Link::Read(const py::object &wanted, std::optional<double> timeout)
{
    // Any integer, a numpy one too; one out of a bytes object's range is a
    // wrong value, not a wrong type.
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(wanted.ptr()));
    if (!number) {
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long asked = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow < 0 || (overflow == 0 && asked < 0)) {
        throw py::value_error("count must be 0 or more");
    }
    if (overflow > 0 || asked > static_cast<long long>(PY_SSIZE_T_MAX)) {
        throw py::value_error("count is larger than a bytes object can be");
    }
    const auto count = static_cast<Py_ssize_t>(asked);
    PyObject *block = PyBytes_FromStringAndSize(nullptr, count);
    if (block == nullptr) {
        throw py::error_already_set();
    }
    auto owned = py::reinterpret_steal<py::object>(block);
    const size_t got = ReadInto(reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(block)),
                                static_cast<size_t>(count), timeout);
    if (got < static_cast<size_t>(count)) {
        PyObject *shorter = owned.release().ptr();
        if (_PyBytes_Resize(&shorter, static_cast<Py_ssize_t>(got)) != 0) {
            throw py::error_already_set();
        }
        owned = py::reinterpret_steal<py::object>(shorter);
    }
    return py::reinterpret_steal<py::bytes>(owned.release());
}

} // namespace fifo_python
