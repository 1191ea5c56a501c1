// A byte count as a user writes it: digits and an optional K, M or G (also
// lower case), powers of 1024. Shared by fifo-capture and fifo-emulate.
#ifndef FIFO_CAPTURE_SIZE_TEXT_H
#define FIFO_CAPTURE_SIZE_TEXT_H

#include <stdint.h>

// False when text is not such a count or it does not fit in 64 bits.
bool ParseSize(const char *text, uint64_t *value);

#endif
