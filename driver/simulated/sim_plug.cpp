/*
 * Moves simulated chips off and back onto the bus without a timer: an unplug or replug takes
 * effect when Present is next called at or after its time. NoteOpen sets the unplug time from the
 * schedule, Present carries out what is due, and DecidedOffTheBus uses it to settle calls on
 * handles whose chip has left. Channels of a chip share one PlugState on channel A's entry, while
 * handles, queues and lent buffers belong to each channel.
 */
#include "sim_plug.h"

#include <algorithm>

#include "eeprom_codec.h"
#include "number_text.h"
#include "sim_state.h"

namespace fifo_sim {

namespace {

// A chip's channels stand next to each other, channel A first.
Device &ChipOf(Device &device) { return *(&device - device.channel); }

int ChannelsOf(const Device &chip) { return eeprom_codec::ChannelCount(chip.kind); }

void Unplug(Device &chip)
{
    PlugState &plug = chip.plug;
    plug.unplugDue = false;
    plug.gone = true;
    // Takes the planned time, not the current one, so an unplug noticed late still cuts off
    // arrivals at the right moment: due at 5 s and noticed at 7 s, it delivers only what arrived
    // by 5 s.
    plug.goneAtUs = plug.unplugAtUs;
    // What had arrived by the unplug stays readable; nothing comes after it.
    for (int channel = 0; channel < ChannelsOf(chip); ++channel) {
        Device &device = (&chip)[channel];
        if (device.token != 0) {
            DeliverArrivalsUpTo(device, plug.goneAtUs);
        }
        // Cleared only after the delivery above, which would otherwise lose bytes due before the
        // unplug.
        device.pending.clear();
    }
}

// The chip on the bus again is a new device to the host: a handle of the
// old one stays failing until closed, and its bytes are gone with it.
void Replug(Device &chip, State &state)
{
    chip.plug.gone = false;
    for (int channel = 0; channel < ChannelsOf(chip); ++channel) {
        Device &device = (&chip)[channel];
        if (device.token != 0) {
            // Moving the outer vector leaves the inner buffers where they are, so pointers already
            // lent out stay valid under the old token. Setting the device's token to 0 then marks
            // the channel closed.
            state.plug.staleHandles.push_back({device.token, std::move(device.lent)});
            device.token = 0;
            device.chip.open = false;
            device.lent.clear();
            device.lentBytes = 0;
        }
        device.receiveQueue.clear();
    }
}

} // namespace

// The unplug is handled before the replug, so one call can do both: with an unplug due at 1000 ms
// and a replug 500 ms later, a first call at 2000 ms takes the chip off, brings it back and
// returns true.
bool Present(Device &device)
{
    Device &chip = ChipOf(device);
    PlugState &plug = chip.plug;
    State &state = GetState();
    const uint64_t now = NowMicroseconds();
    if (plug.unplugDue && now >= plug.unplugAtUs) {
        Unplug(chip);
    }
    if (plug.gone && state.plug.replugs && now - plug.goneAtUs >= state.plug.replugAfterUs) {
        Replug(chip, state);
    }
    return !plug.gone;
}

void NoteOpen(Device &device)
{
    Device &chip = ChipOf(device);
    const std::vector<uint64_t> &after = GetState().plug.unplugAfterOpenUs;
    const uint32_t open = chip.plug.opens++;
    // Opens beyond the end of the list set no unplug, and one already set keeps its time when
    // another open follows.
    if (open < after.size() && !chip.plug.unplugDue) {
        chip.plug.unplugDue = true;
        chip.plug.unplugAtUs = NowMicroseconds() + after[open];
    }
}

bool DecidedOffTheBus(Op op, FT_HANDLE handle, FT_STATUS *result)
{
    State &state = GetState();
    const uintptr_t token = reinterpret_cast<uintptr_t>(handle);
    std::vector<PlugSchedule::StaleHandle> &stale = state.plug.staleHandles;
    const auto staleHandle =
        std::find_if(stale.begin(), stale.end(), [&](const PlugSchedule::StaleHandle &old) {
            return token != 0 && old.token == token;
        });
    if (staleHandle != stale.end()) {
        *result = FT_IO_ERROR;
        if (op == Op::ReturnRead) {
            staleHandle->lent.clear();
            *result = FT_OK;
        } else if (op == Op::Close) {
            // Erasing the record also destroys the buffers still lent under it, so borrowed
            // pointers end with the close.
            stale.erase(staleHandle);
        }
        return true;
    }
    Device *device = DeviceForHandle(handle);
    if (device == nullptr || Present(*device) || op == Op::ReturnRead) {
        return false;
    }
    // Bytes received before the unplug are still queued, so the caller goes on to hand them out;
    // once the queue is empty, reads and borrows fail like the rest.
    if ((op == Op::Read || op == Op::BorrowRead) && !device->receiveQueue.empty()) {
        return false;
    }
    if (op == Op::Close) {
        device->token = 0;
        device->chip.open = false;
        device->lent.clear();
        device->lentBytes = 0;
    }
    *result = FT_IO_ERROR;
    return true;
}

void UnplugAfterOpen(uint32_t milliseconds)
{
    // Widened before multiplying, since 32 bits would overflow above 4294967 ms.
    GetState().plug.unplugAfterOpenUs.push_back(uint64_t{milliseconds} * 1000u);
}

void ReplugAfter(uint32_t milliseconds)
{
    GetState().plug.replugs = true;
    GetState().plug.replugAfterUs = uint64_t{milliseconds} * 1000u;
}

// Any key other than "unplug" is taken as a replug, so the caller must pass only those two. A
// repeated unplug adds an entry for a later open, while a repeated replug overwrites the delay.
bool ParsePlugItem(std::string_view key, std::string_view value, PlugSchedule *schedule,
                   std::string *why)
{
    uint64_t milliseconds = 0;
    if (number_text::ParseWhole(value, UINT32_MAX, &milliseconds) != number_text::Parsed::Good) {
        *why = "expected " + std::string(key) + "=MILLISECONDS (0 to 4294967295)";
        return false;
    }
    if (key == "unplug") {
        schedule->unplugAfterOpenUs.push_back(milliseconds * 1000u);
    } else {
        schedule->replugs = true;
        schedule->replugAfterUs = milliseconds * 1000u;
    }
    return true;
}

} // namespace fifo_sim
