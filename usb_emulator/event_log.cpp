#include "event_log.h"

#include <cstdio>

namespace fifo_emulator {

namespace {

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

} // namespace

void EventLog::RecordRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index)
{
    Record(Hex(requestType, 2) + " " + Hex(request, 2) + " value=" + Hex(value, 4) +
           " index=" + Hex(index, 4));
    requests_.push_back({Microseconds(Clock::now()), requestType, request, value, index});
}

} // namespace fifo_emulator
