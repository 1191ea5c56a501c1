/*
 * Writes an emulated chip's totals and vendor requests as JSON, building the text by hand.
 * ReportJson makes one board's object, and ReportArray joins such finished texts without parsing
 * them, so the two depend on a shared layout: a report ends in exactly one newline.
 */
#include "report.h"

#include "json_text.h"
#include "number_text.h"

namespace fifo_emulator {

namespace {

std::string Hex(unsigned value, int digits)
{
    // JSON has no hexadecimal numbers, so the value goes out as a string.
    return json_text::Quoted(number_text::Hex(value, digits));
}

// The report's counts, in the order they are written.
const struct {
    const char *name;
    // A pointer to member lets one loop print every count; a new one needs only a row here,
    // provided its field is a uint64_t.
    uint64_t Tally::*value;
} kCounts[] = {
    {"source_produced", &Tally::produced},
    {"delivered_to_host", &Tally::delivered},
    {"lost_when_full", &Tally::lost},
    {"lost_when_full_while_streaming", &Tally::lostStreaming},
    {"loss_runs", &Tally::lossEvents},
    {"loss_runs_seen_by_counter8", &Tally::lossEventsCounter8},
    {"breaks_delivered_since_receive_purge", &Tally::breaksDelivered},
    {"breaks_delivered_since_receive_purge_seen_by_counter8", &Tally::breaksDeliveredCounter8},
    {"stalled_microseconds", &Tally::stalledMicroseconds},
    {"stalled_microseconds_while_streaming", &Tally::stalledStreamingMicroseconds},
    {"streaming_microseconds", &Tally::streamingMicroseconds},
    {"lost_to_overflow", &Tally::overflowed},
    {"host_wrote", &Tally::hostWrote},
    {"sink_took", &Tally::sinkTook},
    {"most_in_urbs_waiting", &Tally::mostInFlight},
    {"most_in_bytes_waiting", &Tally::mostInBytesWaiting},
    {"largest_in_urb_bytes", &Tally::largestInUrb},
};

} // namespace

std::string ReportJson(const EmulatedChip &chip, const std::string &chipName, int replugs)
{
    // Read once, so that all the counts below come from the same copy.
    const Tally tally = chip.Totals();
    std::string json = "{\n  \"chip\": " + json_text::Quoted(chipName) +
                       ",\n  \"serial\": " + json_text::Quoted(chip.Model().serial) +
                       ",\n  \"replugs\": " + std::to_string(replugs) + ",\n";
    // Each count can end in a comma because vendor_requests always follows.
    for (const auto &count : kCounts) {
        json +=
            std::string("  \"") + count.name + "\": " + std::to_string(tally.*count.value) + ",\n";
    }
    json += "  \"vendor_requests\": [";
    // Only the first request goes without a comma before it; with no requests the array is left
    // empty, still valid JSON.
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

std::string ReportArray(const std::vector<std::string> &reports)
{
    std::string json = "[";
    const char *separator = "\n";
    for (const std::string &report : reports) {
        std::string each = report.empty() ? "null\n" : report;
        each.pop_back(); // the newline that ends each report
        json += separator + each;
        separator = ",\n";
    }
    return json + "\n]\n";
}

} // namespace fifo_emulator
