// Checks that a byte stream is a running counter: 8-bit (each byte one more
// than the one before, wrapping at 256) or 32-bit (little-endian words, each
// one more than the one before). The first value sets where it starts; after
// a break the count follows the stream again.
#ifndef FIFO_STREAM_CHECK_H
#define FIFO_STREAM_CHECK_H

#include <stddef.h>
#include <stdint.h>

enum class CounterCheck { None, Counter8, Counter32 };

struct StreamCheck {
    CounterCheck mode = CounterCheck::None;
    uint64_t offset = 0; // bytes seen
    bool started = false;
    uint32_t expected = 0;
    uint8_t word[4] = {};
    uint32_t wordFill = 0;
    uint64_t breaks = 0;
    uint64_t firstBreakOffset = 0; // byte offset of the first value that broke the count
};

void FeedStreamCheck(StreamCheck *check, const uint8_t *bytes, size_t count);

// The stream begins anew (a board that came back): its next value starts
// a run of its own, and the part of a word before it is dropped; the
// breaks so far and the byte offsets stay.
void RestartStreamCheck(StreamCheck *check);

#endif
