// The handles the adapter gives out: numbers of a count that only goes up,
// never addresses, so a closed handle cannot reach a channel opened after
// it. The table is locked; opens, calls and closes may come from several
// threads. A call holds its channel while it runs, and a close frees the
// channel only once no call holds it.
#ifndef FIFO_LIBFTDI_HANDLE_TABLE_H
#define FIFO_LIBFTDI_HANDLE_TABLE_H

#include <cstdint>

#include "ftd2xx_api.h"

namespace fifo_libftdi {

class Channel;
struct HandleEntry;

// A call's hold on the channel of a handle given out and not closed; null
// for any other handle.
class ChannelUse {
public:
    explicit ChannelUse(FT_HANDLE handle);
    ~ChannelUse();
    ChannelUse(const ChannelUse &) = delete;
    ChannelUse &operator=(const ChannelUse &) = delete;

    Channel *Get() const { return channel_; }

private:
    HandleEntry *entry_ = nullptr;
    Channel *channel_ = nullptr;
};

FT_HANDLE AddChannel(Channel *channel);
// Takes the handle out of use: calls that begin later find no channel.
// Returns the channel, or null for a handle not open.
Channel *RemoveChannel(FT_HANDLE handle);
// Waits until no call holds a channel RemoveChannel gave; the caller then
// owns it.
void AwaitNoUse(Channel *channel);
// The handle given out and not closed of that channel (0 for A) of the
// device at that address, or null.
FT_HANDLE HandleReaching(uint8_t bus, uint8_t address, int interface);

} // namespace fifo_libftdi

#endif
