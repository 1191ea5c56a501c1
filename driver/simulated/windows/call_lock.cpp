#include <windows.h>

#include "sim_state.h"

namespace fifo_sim {

namespace {

// The MinGW runtime this project builds with has no std::mutex.
SRWLOCK callLock = SRWLOCK_INIT;

} // namespace

CallLock::CallLock() { AcquireSRWLockExclusive(&callLock); }

CallLock::~CallLock() { ReleaseSRWLockExclusive(&callLock); }

} // namespace fifo_sim
