// Two threads opening, using and closing the two channels of one chip at
// the same time, built with the thread sanitizer around the adapter. Exits
// 0 when every call succeeded and no handle value came twice.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "ftd2xx_api.h"

int main()
{
    std::atomic<int> failures{0};
    std::vector<FT_HANDLE> seen[2];
    auto cycle = [&](int channel) {
        char serial[] = "FTWMPJZDA";
        serial[8] = static_cast<char>('A' + channel);
        for (int round = 0; round < 10; ++round) {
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
    const bool unique = std::adjacent_find(all.begin(), all.end()) == all.end();
    std::printf("failures=%d unique=%d\n", failures.load(), unique ? 1 : 0);
    return failures.load() == 0 && unique ? 0 : 1;
}
