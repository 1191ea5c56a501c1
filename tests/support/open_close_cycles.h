// Two threads opening, using and closing the two channels of the chip with
// serial FTWMPJZD at the same time, round after round.
#ifndef FIFO_TESTS_OPEN_CLOSE_CYCLES_H
#define FIFO_TESTS_OPEN_CLOSE_CYCLES_H

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ftd2xx_api.h"

namespace open_close_cycles {

struct Outcome {
    int failures;       // calls that did not return FT_OK
    bool handlesUnique; // no handle value given out twice
};

inline Outcome FromTwoThreads(int rounds)
{
    std::atomic<int> failures{0};
    std::vector<FT_HANDLE> seen[2];
    auto cycle = [&](int channel) {
        char serial[] = "FTWMPJZDA";
        serial[8] = static_cast<char>('A' + channel);
        for (int round = 0; round < rounds; ++round) {
            FT_HANDLE handle = nullptr;
            uint32_t rx = 0, tx = 0, events = 0;
            if (FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK ||
                FT_SetLatencyTimer(handle, 2) != FT_OK ||
                FT_GetStatus(handle, &rx, &tx, &events) != FT_OK ||
                FT_Purge(handle, FT_PURGE_RX) != FT_OK || FT_Close(handle) != FT_OK) {
                ++failures;
            }
            seen[channel].push_back(handle);
        }
    };
    std::thread a(cycle, 0);
    std::thread b(cycle, 1);
    a.join();
    b.join();
    std::vector<FT_HANDLE> all = seen[0];
    all.insert(all.end(), seen[1].begin(), seen[1].end());
    std::sort(all.begin(), all.end());
    return {failures.load(), std::adjacent_find(all.begin(), all.end()) == all.end()};
}

} // namespace open_close_cycles

#endif
