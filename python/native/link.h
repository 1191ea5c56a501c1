// One open device as Python sees it: the driver handle, the calls on it made
// without the GIL, and a close that any thread may call at any time. Calls
// in progress see the close within one wait slice and end; calls after it
// raise ValueError, as Python's files do.
#ifndef FIFO_PYTHON_LINK_H
#define FIFO_PYTHON_LINK_H

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "ftd2xx_api.h"
#include "thread_annotations.h"

namespace fifo_python {

class Link {
public:
    explicit Link(const std::string &serial);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    void Close() EXCLUDES(lock_);
    bool Closed() EXCLUDES(lock_);
    std::vector<FT_STATUS> Configure();
    void PurgeReceive();
    std::pair<uint32_t, uint32_t> Status();
    size_t Write(const pybind11::buffer &data, std::optional<double> timeout);
    size_t ReadInto(const pybind11::object &buffer, std::optional<double> timeout);
    pybind11::bytes Read(const pybind11::object &count, std::optional<double> timeout);
    std::vector<uint16_t> ReadEeprom();

private:
    class Use;
    // A driver call that failed, kept until the GIL is back to raise it.
    struct Failure {
        const char *operation = nullptr;
        FT_STATUS status = FT_OK;
        // True, keeping the call, when it failed.
        bool Record(const char *op, FT_STATUS result);
        void RaiseIfAny() const;
    };
    // The failure a read met after it had taken bytes, for a later read.
    Failure TakePendingFailure() EXCLUDES(lock_);
    size_t ReadInto(uint8_t *bytes, size_t count, std::optional<double> timeout);
    // Takes up to wanted bytes into bytes: lent by the driver and copied
    // once, or read where it cannot lend. *taken counts what arrived in
    // bytes, also when giving the loan back then failed; *operation names
    // the call that answered.
    FT_STATUS Take(uint8_t *bytes, uint32_t wanted, uint32_t *taken, const char **operation)
        EXCLUDES(lendLock_);
    // Makes the driver's own waits one slice long, so a wait without a
    // limit still looks at Ctrl+C and at a close between slices.
    void SetWaitSlice();

    FT_HANDLE handle_ = nullptr;
    fifo_locking::Mutex lock_;
    fifo_locking::CondVar idle_;
    int users_ GUARDED_BY(lock_) = 0;
    bool closing_ GUARDED_BY(lock_) = false;
    bool closed_ GUARDED_BY(lock_) = false;
    Failure pendingFailure_ GUARDED_BY(lock_);
    // One loan at a time: a borrow while another thread's is out is refused.
    fifo_locking::Mutex lendLock_;
    std::atomic<bool> lending_{true}; // until the driver says it cannot
    // Whether the driver's timeouts are the slice; the set-up's timeouts
    // step sets them back to no limit.
    std::atomic<bool> sliceSet_{false};
};

// Raises fifo_setup.DriverError for a failed driver call.
[[noreturn]] void ThrowDriverError(const char *operation, FT_STATUS status);

} // namespace fifo_python

#endif
