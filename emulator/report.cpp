#include "report.h"

#include <cstdio>

namespace usb_emulation {

namespace {

// The result carries its own quotes, as JSON has no hexadecimal numbers. The digits are a minimum
// width: 3 with four digits gives "0x0003".
std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%0*x\"", digits, value);
    return text;
}

// Serials are printable ASCII; quote and backslash are escaped all the same.
std::string Quoted(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

void Field(std::string *json, const char *name, uint64_t value)
{
    *json += "  \"";
    *json += name;
    *json += "\": " + std::to_string(value) + ",\n";
}

} // namespace

std::string ReportJson(const EmulatedChip &chip, const std::string &chipName)
{
    const Tally tally = chip.Totals();
    std::string json = "{\n  \"chip\": " + Quoted(chipName) +
                       ",\n  \"serial\": " + Quoted(chip.Model().serial) + ",\n";
    Field(&json, "source_produced", tally.produced);
    Field(&json, "delivered_to_host", tally.delivered);
    Field(&json, "lost_when_full", tally.lost);
    Field(&json, "lost_when_full_while_streaming", tally.lostStreaming);
    Field(&json, "loss_runs", tally.lossEvents);
    Field(&json, "loss_runs_seen_by_counter8", tally.lossEventsCounter8);
    Field(&json, "breaks_delivered_since_receive_purge", tally.breaksDelivered);
    Field(&json, "breaks_delivered_since_receive_purge_seen_by_counter8",
          tally.breaksDeliveredCounter8);
    Field(&json, "stalled_microseconds", tally.stalledMicroseconds);
    Field(&json, "stalled_microseconds_while_streaming", tally.stalledStreamingMicroseconds);
    Field(&json, "streaming_microseconds", tally.streamingMicroseconds);
    Field(&json, "lost_to_overflow", tally.overflowed);
    Field(&json, "host_wrote", tally.hostWrote);
    Field(&json, "sink_took", tally.sinkTook);
    Field(&json, "most_in_urbs_waiting", tally.mostInFlight);
    json += "  \"vendor_requests\": [";
    const char *separator = "\n";
    for (const VendorRequest &request : chip.VendorRequests()) {
        json += separator;
        json += "    {\"microseconds\": " + std::to_string(request.microseconds) +
                ", \"request_type\": " + Hex(request.requestType, 2) +
                ", \"request\": " + Hex(request.request, 2) +
                ", \"value\": " + Hex(request.value, 4) + ", \"index\": " + Hex(request.index, 4) +
                "}";
        separator = ",\n";
    }
    json += "\n  ]\n}\n";
    return json;
}

} // namespace usb_emulation
