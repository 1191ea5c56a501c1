// Unplug and replug of the simulated chips: when a chip leaves the bus, how
// its calls then fail (as the libftdi adapter fails them after an unplug),
// and when it comes back.
#ifndef FIFO_SIM_PLUG_H
#define FIFO_SIM_PLUG_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftd2xx_api.h"

namespace fifo_sim {

struct Device;
struct State;
enum class Op;

// What the scenario asks: the n-th open of a chip is followed, this long
// after it, by its unplug; and each unplug by a replug this long after.
struct PlugSchedule {
    std::vector<uint64_t> unplugAfterOpenUs;
    bool replugs = false;
    uint64_t replugAfterUs = 0;
    // Handles opened before a replug: their chip is another one now, and
    // every call on them fails until they are closed, but what they had
    // lent stays valid until it is given back, as on any handle.
    struct StaleHandle {
        uintptr_t token;
        std::vector<std::vector<uint8_t>> lent;
    };
    std::vector<StaleHandle> staleHandles;
};

// Where a chip is, kept on its channel A's entry.
struct PlugState {
    uint32_t opens = 0;
    bool unplugDue = false;
    uint64_t unplugAtUs = 0;
    bool gone = false;
    uint64_t goneAtUs = 0;
};

// Whether the device's chip is on the bus now; brings its unplug or its
// replug about when its time has come.
bool Present(Device &device);

// A successful open of the device: counted, its unplug set when one is due.
void NoteOpen(Device &device);

// Whether the call on the handle is decided by its chip having left the
// bus, with its status in *result: FT_IO_ERROR, except that lent bytes are
// given back as ever, and a read or a borrow first hands out what was
// received before the unplug (not decided here). A close of such a handle
// frees it, and still fails.
bool DecidedOffTheBus(Op op, FT_HANDLE handle, FT_STATUS *result);

// unplug=MS and replug=MS of a scenario; false with why when malformed.
bool ParsePlugItem(std::string_view key, std::string_view value, PlugSchedule *schedule,
                   std::string *why);

} // namespace fifo_sim

#endif
