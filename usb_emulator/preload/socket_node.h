/* The two requests of this project's own that the preload sends, over
 * umockdev's socket, for a device node fifo-emulate answers there.
 * umockdev's node is a plain file, which always polls ready, where the
 * kernel's usbfs node polls writable only while a URB of the descriptor's
 * can be reaped; libusb takes a wake for the end of a round of its event
 * loop, and ftdi_readstream a round that ended no transfer for the end of
 * its stream. So the preload polls a ready channel in its place, a FIFO
 * the emulator keeps readable while a URB of the descriptor's may be
 * reaped, and asks the emulator what the node shows once it is. */
#ifndef FIFO_EMULATOR_PRELOAD_SOCKET_NODE_H
#define FIFO_EMULATOR_PRELOAD_SOCKET_NODE_H

#include <linux/ioctl.h>

struct fifo_emulate_ready_channel {
    char path[256]; /* a FIFO's, which the emulator opens for reading and writing */
};

/* The descriptor's ready channel. */
#define FIFO_EMULATE_READY_CHANNEL _IOW('F', 0xE0, struct fifo_emulate_ready_channel)
/* The program waits on the descriptor: returns what poll reports on the
 * node now, a failed URB it waits for answered at its turn as the kernel
 * would, and the channel emptied unless there is something to reap. */
#define FIFO_EMULATE_POLL_EVENTS _IO('F', 0xE1)

#endif
