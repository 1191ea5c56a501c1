/*
 * Keeps one virtual clock and one event list behind the process services, so code that prints,
 * pauses or watches the time runs without real waiting. Reports and pauses append to the list;
 * pauses and clock readings go through Advance, which moves both the 32-bit reading and the 64-bit
 * elapsed time handed to the simulator. The simulator follows this clock only once Reset has bound
 * it.
 */
#include "fake_process_services.h"

#include "fifo_setup/process_services.h"
#include "sim_control.h"

namespace fake_services {

namespace {

struct Clock {
    uint32_t now = 0;
    uint32_t step = 1;
    std::vector<uint32_t> script;
    // Elapsed virtual time for the simulator, which must not wrap.
    uint64_t elapsedMicroseconds = 0;
};

Clock clock;

void Advance(uint32_t milliseconds)
{
    clock.now += milliseconds;
    clock.elapsedMicroseconds += static_cast<uint64_t>(milliseconds) * 1000u;
}

uint64_t SimulatorMicroseconds() { return clock.elapsedMicroseconds; }

} // namespace

std::vector<std::string> &Events()
{
    static std::vector<std::string> events;
    return events;
}

std::vector<std::string> Reports()
{
    std::vector<std::string> reports;
    for (const std::string &event : Events()) {
        if (event.rfind("<pause", 0) != 0) {
            reports.push_back(event);
        }
    }
    return reports;
}

// Moves the reading alone and leaves the elapsed time as it is, so a test can start beside the
// 32-bit wrap without shifting the simulator's time.
void SetNow(uint32_t milliseconds) { clock.now = milliseconds; }
void AdvanceTime(uint32_t milliseconds) { Advance(milliseconds); }
uint32_t Now() { return clock.now; }
void SetClockStep(uint32_t milliseconds) { clock.step = milliseconds; }
void SetClockScript(std::vector<uint32_t> readings) { clock.script = std::move(readings); }

void Reset()
{
    Events().clear();
    clock = Clock{};
    fifo_sim::SetTimeSource(SimulatorMicroseconds);
}

} // namespace fake_services

void PrepareProcess() {}

void ReportMessage(const char *text) { fake_services::Events().emplace_back(text); }

void PauseSeconds(uint32_t seconds)
{
    fake_services::Events().push_back("<pause " + std::to_string(seconds) + ">");
    fake_services::Advance(seconds * 1000u);
}

uint32_t ReadMillisecondClock()
{
    if (!fake_services::clock.script.empty()) {
        const uint32_t scripted = fake_services::clock.script.front();
        fake_services::clock.script.erase(fake_services::clock.script.begin());
        // The subtraction is modulo 2^32, so a script that crosses the wrap still moves forward:
        // 0xFFFFFE0C followed by 0x1F4 advances 1000 ms.
        fake_services::Advance(scripted - fake_services::clock.now);
        return scripted;
    }
    const uint32_t reading = fake_services::clock.now;
    fake_services::Advance(fake_services::clock.step);
    return reading;
}
