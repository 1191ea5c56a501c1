/*
 * Reads decimal digits and turns an optional suffix into a left shift, storing the result only
 * when the whole text passes.
 */
#include "size_text.h"

bool ParseSize(const char *text, uint64_t *value)
{
    uint64_t number = 0;
    const char *cursor = text;
    if (*cursor < '0' || *cursor > '9') {
        return false;
    }
    for (; *cursor >= '0' && *cursor <= '9'; ++cursor) {
        // Tested before multiplying, so number * 10 + 9 cannot wrap.
        if (number > (UINT64_MAX - 9) / 10) {
            return false;
        }
        number = number * 10 + static_cast<uint64_t>(*cursor - '0');
    }
    unsigned shift = 0;
    switch (*cursor) {
    case 'K':
    case 'k':
        shift = 10;
        break;
    case 'M':
    case 'm':
        shift = 20;
        break;
    case 'G':
    case 'g':
        shift = 30;
        break;
    case '\0':
        break;
    default:
        return false;
    }
    // Nothing may follow the suffix: 4K passes, 4KB fails.
    if (shift != 0 && *++cursor != '\0') {
        return false;
    }
    // With G, 2^34 fails: shifted by 30 it would need bit 64.
    if (number > (UINT64_MAX >> shift)) {
        return false;
    }
    *value = number << shift;
    return true;
}
