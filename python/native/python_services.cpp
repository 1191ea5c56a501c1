// The process services the device module stands on, for a Python process:
// the set-up's reports go to file descriptor 1 as they stand, or to the
// step recorder while configure() runs; the one-second pause gives up the
// GIL and ends early on Ctrl+C.
#include "python_services.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

#include <pybind11/pybind11.h>

#include "fifo_setup/device.h"
#include "fifo_setup/process_services.h"

namespace fifo_python {

namespace {

// Set only while the module lock is held.
std::vector<FT_STATUS> *stepRecorder = nullptr;

const auto kSignalCheckInterval = std::chrono::milliseconds(20);

} // namespace

std::mutex &DeviceModuleLock()
{
    static std::mutex lock;
    return lock;
}

RecordSteps::RecordSteps(std::vector<FT_STATUS> *steps) { stepRecorder = steps; }

RecordSteps::~RecordSteps() { stepRecorder = nullptr; }

void ThrowIfInterrupted()
{
    pybind11::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        throw pybind11::error_already_set();
    }
}

} // namespace fifo_python

void PrepareProcess() {}

void ReportMessage(const char *text)
{
    // Every report follows the driver call it reports, whose status is in
    // lastStatus.
    if (fifo_python::stepRecorder != nullptr) {
        fifo_python::stepRecorder->push_back(lastStatus);
        return;
    }
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text += written;
        left -= static_cast<size_t>(written);
    }
}

void PauseSeconds(uint32_t seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, fifo_python::kSignalCheckInterval));
        fifo_python::ThrowIfInterrupted();
    }
}

uint32_t ReadMillisecondClock()
{
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
}
