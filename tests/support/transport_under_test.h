// The transport the emulated-chip suites run over: the socket, or the chip
// in the test's own process with FIFO_TEST_TRANSPORT=inprocess. CTest runs
// the cases that are about the chip over both.
#ifndef FIFO_TESTS_TRANSPORT_UNDER_TEST_H
#define FIFO_TESTS_TRANSPORT_UNDER_TEST_H

#include <cstdlib>
#include <cstring>

#include "testbed.h"

inline fifo_emulator::Transport TransportUnderTest()
{
    const char *name = std::getenv("FIFO_TEST_TRANSPORT");
    return name != nullptr && std::strcmp(name, "inprocess") == 0
               ? fifo_emulator::Transport::Inprocess
               : fifo_emulator::Transport::Socket;
}

#endif
