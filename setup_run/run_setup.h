#ifndef FIFO_SETUP_RUN_SETUP_H
#define FIFO_SETUP_RUN_SETUP_H

// The set-up run: open, configure, purge the receive queue, release. Returns
// the exit status: 1 when the device did not open, else 0. The arguments are
// accepted and ignored.
int RunSetup(int argc, char **argv);

#endif
