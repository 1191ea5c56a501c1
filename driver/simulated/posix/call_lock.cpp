/*
 * Guards the simulator with one non-recursive mutex, held for a CallLock's lifetime.
 */
#include <mutex>

#include "sim_state.h"

namespace fifo_sim {

namespace {

std::mutex callLock;

} // namespace

CallLock::CallLock() { callLock.lock(); }

CallLock::~CallLock() { callLock.unlock(); }

} // namespace fifo_sim
