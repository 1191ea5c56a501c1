// A program of a user's, reading or writing the device the usual ways until
// the driver fails, as the unplug cases run it under fifo-emulate. It sets
// the device up as fifo-setup does, then, by its first argument:
//   status-read FILE        FT_GetStatus until a block is queued, then FT_Read
//   read-with-timeout FILE  ReadWithTimeout of whole blocks
//   status-write            FT_GetStatus until the chip took everything, then FT_Write
//   write-when-idle         WriteWhenIdle of whole blocks
// A reader puts every byte it kept in FILE, the bytes FT_Read still hands out
// after the failure included. Each prints "heard_ms=N status=S": how long
// after the last block moved the failure was seen, and its status; it exits
// 0 once it heard of one, 1 if it did not within a minute.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fifo_setup/device.h"
#include "fifo_setup/process_services.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint32_t kBlock = 65536;
const auto kGiveUp = std::chrono::seconds(60);

uint8_t gBlock[kBlock];

class Outcome {
public:
    void Moved() { last_ = Clock::now(); }
    int Heard(FT_STATUS status) const
    {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_).count();
        std::printf("heard_ms=%lld status=%u\n", static_cast<long long>(ms),
                    static_cast<unsigned>(status));
        return 0;
    }
    bool TimeIsUp() const { return Clock::now() - start_ > kGiveUp; }

private:
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_ = Clock::now();
};

bool Keep(std::FILE *file, const uint8_t *bytes, uint32_t count)
{
    return std::fwrite(bytes, 1, count, file) == count;
}

// What the driver still holds after the failure.
void KeepTheRest(std::FILE *file)
{
    uint32_t count = 0;
    while (FT_Read(deviceHandle, gBlock, kBlock, &count) == FT_OK && count > 0) {
        Keep(file, gBlock, count);
    }
}

int StatusThenRead(std::FILE *file)
{
    Outcome outcome;
    while (!outcome.TimeIsUp()) {
        uint32_t rx = 0, tx = 0, events = 0;
        FT_STATUS status = FT_GetStatus(deviceHandle, &rx, &tx, &events);
        if (status == FT_OK && rx < kBlock) {
            continue;
        }
        uint32_t count = 0;
        if (status == FT_OK) {
            status = FT_Read(deviceHandle, gBlock, kBlock, &count);
        }
        if (status != FT_OK) {
            KeepTheRest(file);
            return outcome.Heard(status);
        }
        Keep(file, gBlock, count);
        outcome.Moved();
    }
    return 1;
}

int ReadWithTimeoutLoop(std::FILE *file)
{
    Outcome outcome;
    while (!outcome.TimeIsUp()) {
        uint32_t count = 0xFFFFFFFF;
        ReadWithTimeout(gBlock, kBlock, &count);
        if (lastStatus != FT_OK) {
            const FT_STATUS status = lastStatus;
            KeepTheRest(file);
            return outcome.Heard(status);
        }
        if (count != 0xFFFFFFFF) {
            Keep(file, gBlock, count);
            outcome.Moved();
        }
    }
    return 1;
}

int StatusThenWrite()
{
    Outcome outcome;
    while (!outcome.TimeIsUp()) {
        uint32_t rx = 0, tx = 0, events = 0;
        FT_STATUS status = FT_GetStatus(deviceHandle, &rx, &tx, &events);
        if (status == FT_OK && tx != 0) {
            continue;
        }
        uint32_t written = 0;
        if (status == FT_OK) {
            status = FT_Write(deviceHandle, gBlock, kBlock, &written);
        }
        if (status != FT_OK) {
            return outcome.Heard(status);
        }
        outcome.Moved();
    }
    return 1;
}

int WriteWhenIdleLoop()
{
    Outcome outcome;
    while (!outcome.TimeIsUp()) {
        uint32_t written = 0xFFFFFFFF;
        WriteWhenIdle(gBlock, kBlock, &written);
        if (lastStatus != FT_OK) {
            return outcome.Heard(lastStatus);
        }
        if (written != 0xFFFFFFFF) {
            outcome.Moved();
        }
    }
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: front_end_probe MODE [FILE]\n");
        return 64;
    }
    PrepareProcess();
    const bool reads =
        std::strcmp(argv[1], "status-read") == 0 || std::strcmp(argv[1], "read-with-timeout") == 0;
    std::FILE *file = reads && argc > 2 ? std::fopen(argv[2], "wb") : nullptr;
    if (reads && file == nullptr) {
        std::fprintf(stderr, "front_end_probe: no file to keep the bytes in\n");
        return 64;
    }
    if (OpenDevice() != 1) {
        return 2;
    }
    ConfigureDevice();
    (void)PurgeReceive();
    int result = 64;
    if (std::strcmp(argv[1], "status-read") == 0) {
        result = StatusThenRead(file);
    } else if (std::strcmp(argv[1], "read-with-timeout") == 0) {
        result = ReadWithTimeoutLoop(file);
    } else if (std::strcmp(argv[1], "status-write") == 0) {
        result = StatusThenWrite();
    } else if (std::strcmp(argv[1], "write-when-idle") == 0) {
        result = WriteWhenIdleLoop();
    }
    ReleaseDevice();
    if (file != nullptr && std::fclose(file) != 0) {
        return 1;
    }
    return result;
}
