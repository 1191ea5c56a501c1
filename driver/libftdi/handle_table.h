// The handles the adapter gives out: numbers of a count that only goes up,
// never addresses, so a closed handle cannot reach a channel opened after
// it. The table is locked; opens and closes may come from several threads.
#ifndef FIFO_LIBFTDI_HANDLE_TABLE_H
#define FIFO_LIBFTDI_HANDLE_TABLE_H

#include "ftd2xx_api.h"

namespace fifo_libftdi {

class Channel;

// The channel of a handle given out and not closed, else null.
Channel *ChannelForHandle(FT_HANDLE handle);
FT_HANDLE AddChannel(Channel *channel);
// Takes the handle out of use; the caller then owns the channel.
Channel *RemoveChannel(FT_HANDLE handle);

} // namespace fifo_libftdi

#endif
