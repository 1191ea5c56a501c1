// Two threads opening, using and closing the two channels of the chip with
// serial of the build at the same time, round after round.
#ifndef FIFO_TESTS_OPEN_CLOSE_CYCLES_H
#define FIFO_TESTS_OPEN_CLOSE_CYCLES_H

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_serial.h"
#include "ftd2xx_api.h"

namespace open_close_cycles {

struct Outcome {
    int failures;       // rounds in which a call did not return FT_OK
    bool handlesUnique; // no handle value given out twice
    std::string first;  // the first call that failed, with its status
};

inline Outcome FromTwoThreads(int rounds)
{
    std::atomic<int> failures{0};
    std::mutex firstLock;
    std::string first;
    std::vector<FT_HANDLE> seen[2];
    auto cycle = [&](int channel) {
        char serial[] = DEVICE_SERIAL "A";
        serial[8] = static_cast<char>('A' + channel);
        for (int round = 0; round < rounds; ++round) {
            FT_HANDLE handle = nullptr;
            uint32_t rx = 0, tx = 0, events = 0;
            const char *call = "FT_OpenEx";
            FT_STATUS status = FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle);
            auto next = [&](const char *name, FT_STATUS result) {
                if (status == FT_OK) {
                    call = name;
                    status = result;
                }
            };
            if (status == FT_OK) {
                next("FT_SetLatencyTimer", FT_SetLatencyTimer(handle, 2));
                next("FT_GetStatus", FT_GetStatus(handle, &rx, &tx, &events));
                next("FT_Purge", FT_Purge(handle, FT_PURGE_RX));
                next("FT_Close", FT_Close(handle));
            }
            if (status != FT_OK) {
                ++failures;
                std::lock_guard<std::mutex> held(firstLock);
                if (first.empty()) {
                    first = std::string(serial) + " round " + std::to_string(round) + ": " + call +
                            " -> " + std::to_string(status);
                }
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
    return {failures.load(), std::adjacent_find(all.begin(), all.end()) == all.end(), first};
}

} // namespace open_close_cycles

#endif
