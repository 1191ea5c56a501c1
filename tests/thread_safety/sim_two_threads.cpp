// The simulated driver, built with the thread sanitizer, called from two
// threads on one handle at once: one writes a looped-back stream, the other
// reads it and asks the status. Exits 0 when every byte came back in order.
#include <atomic>
#include <cstdio>
#include <thread>

#include "device_serial.h"
#include "ftd2xx_api.h"

int main()
{
    char serial[] = DEVICE_SERIAL;
    FT_HANDLE handle = nullptr;
    if (FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK) {
        std::printf("not opened\n");
        return 1;
    }
    const int kBlocks = 2000;
    const uint32_t kTotal = kBlocks * 64;
    std::atomic<int> failures{0};
    std::thread writer([&] {
        uint8_t block[64];
        for (int index = 0; index < kBlocks; ++index) {
            for (uint32_t offset = 0; offset < sizeof block; ++offset) {
                block[offset] = static_cast<uint8_t>(index * 64 + static_cast<int>(offset));
            }
            uint32_t written = 0;
            failures += FT_Write(handle, block, sizeof block, &written) != FT_OK ? 1 : 0;
        }
    });
    uint32_t got = 0;
    bool inOrder = true;
    while (got < kTotal && failures == 0) {
        uint32_t rx = 0, tx = 0, events = 0;
        uint8_t block[64];
        uint32_t read = 0;
        failures += FT_GetStatus(handle, &rx, &tx, &events) != FT_OK ? 1 : 0;
        failures += FT_Read(handle, block, sizeof block, &read) != FT_OK ? 1 : 0;
        for (uint32_t offset = 0; offset < read; ++offset) {
            inOrder = inOrder && block[offset] == static_cast<uint8_t>(got + offset);
        }
        got += read;
    }
    writer.join();
    FT_Close(handle);
    std::printf("failures=%d in-order=%d\n", failures.load(), inOrder ? 1 : 0);
    return failures == 0 && inOrder ? 0 : 1;
}
