// Test versions of the process services: output is captured, the pause and
// the millisecond clock run on virtual time, and the simulated driver is put
// on the same virtual time.
#ifndef FIFO_TESTS_FAKE_PROCESS_SERVICES_H
#define FIFO_TESTS_FAKE_PROCESS_SERVICES_H

#include <cstdint>
#include <string>
#include <vector>

namespace fake_services {

// Everything the code under test did, in order: each report as written, and
// "<pause N>" for each pause.
std::vector<std::string> &Events();
std::vector<std::string> Reports();

// Virtual milliseconds; every ReadMillisecondClock returns the current
// value and then advances it by the step.
void SetNow(uint32_t milliseconds);
void AdvanceTime(uint32_t milliseconds);
uint32_t Now();
void SetClockStep(uint32_t milliseconds);
// The next readings, in order, before the stepping clock takes over again.
void SetClockScript(std::vector<uint32_t> readings);

// Clears the events, puts the clock at 0 with a step of 1 ms and binds the
// simulator's time to it.
void Reset();

} // namespace fake_services

#endif
