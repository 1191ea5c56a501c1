/*
 * Logs each request twice, as readable text among the events and as fields among the requests,
 * with a separate clock reading for each.
 */
#include "event_log.h"

#include "number_text.h"

namespace fifo_emulator {

using number_text::Hex;

void EventLog::RecordRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index)
{
    Record(Hex(requestType, 2) + " " + Hex(request, 2) + " value=" + Hex(value, 4) +
           " index=" + Hex(index, 4));
    requests_.push_back({Microseconds(Clock::now()), requestType, request, value, index});
}

} // namespace fifo_emulator
