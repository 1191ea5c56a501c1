// Calls on one handle from several threads, built with the thread sanitizer
// around the adapter and run over fifo-emulate:
//   close-during-read  FT_Close while another thread's FT_Read waits without
//                      a limit for data that never comes: the read ends, the
//                      close returns, neither waits for ever
//   set-during-read    the Set* calls, FT_Purge and FT_GetStatus in one thread
//                      while another streams, then FT_Close under both
//   hand-over          reads without a limit with pauses between bursts, so
//                      the events pass from the reader to the adapter's own
//                      thread and back, while another thread's FT_GetStatus
//                      runs them too: the counter stays unbroken, and a lost
//                      wake-up would leave the read waiting for ever
// Prints one line and exits 0 when every call gave what it may.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "ftd2xx_api.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

FT_HANDLE OpenInSyncFifoMode()
{
    char serial[] = FIFO_TEST_SERIAL;
    FT_HANDLE handle = nullptr;
    if (FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK ||
        FT_SetBitMode(handle, 0xFF, FT_BITMODE_RESET) != FT_OK ||
        FT_SetBitMode(handle, 0xFF, FT_BITMODE_SYNC_FIFO) != FT_OK) {
        return nullptr;
    }
    return handle;
}

int CloseDuringRead()
{
    FT_HANDLE handle = OpenInSyncFifoMode();
    if (handle == nullptr || FT_SetTimeouts(handle, 0, 0) != FT_OK) {
        std::printf("close-during-read: not opened\n");
        return 1;
    }
    std::atomic<FT_STATUS> readStatus{FT_OTHER_ERROR};
    std::thread reader([&] {
        std::vector<uint8_t> buffer(1u << 20);
        uint32_t read = 0;
        readStatus = FT_Read(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &read);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Clock::time_point start = Clock::now();
    const FT_STATUS closed = FT_Close(handle);
    reader.join();
    const long long ms = MillisecondsSince(start);
    uint32_t rx = 0, tx = 0, events = 0;
    const FT_STATUS after = FT_GetStatus(handle, &rx, &tx, &events);
    const bool good = closed == FT_OK && (readStatus == FT_OK || readStatus == FT_INVALID_HANDLE) &&
                      after == FT_INVALID_HANDLE && ms < 5000;
    std::printf("close-during-read: close=%u read=%u after=%u ms=%lld %s\n",
                static_cast<unsigned>(closed), static_cast<unsigned>(readStatus.load()),
                static_cast<unsigned>(after), ms, good ? "good" : "BAD");
    return good ? 0 : 1;
}

int SetDuringRead()
{
    FT_HANDLE handle = OpenInSyncFifoMode();
    if (handle == nullptr || FT_SetTimeouts(handle, 100, 100) != FT_OK) {
        std::printf("set-during-read: not opened\n");
        return 1;
    }
    std::atomic<bool> closing{false};
    std::atomic<int> failures{0};
    std::atomic<uint64_t> bytes{0};
    // Before the close every call succeeds; once it has begun, a call
    // succeeds or finds the handle closed.
    auto judge = [&](FT_STATUS status) {
        if (status != FT_OK && !(closing && status == FT_INVALID_HANDLE)) {
            ++failures;
        }
        return status != FT_INVALID_HANDLE;
    };
    std::thread reader([&] {
        std::vector<uint8_t> buffer(65536);
        uint32_t read = 0;
        while (judge(FT_Read(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &read))) {
            bytes += read;
        }
    });
    std::thread setter([&] {
        for (uint8_t latency = 2;; latency = latency == 16 ? 2 : latency + 1) {
            uint32_t rx = 0, tx = 0, events = 0;
            if (!judge(FT_SetLatencyTimer(handle, latency)) ||
                !judge(FT_SetUSBParameters(handle, 65536, 65536)) ||
                !judge(FT_SetFlowControl(handle, FT_FLOW_RTS_CTS, 0, 0)) ||
                !judge(FT_SetTimeouts(handle, 100, 100)) ||
                !judge(FT_SetResetPipeRetryCount(handle, 50)) ||
                !judge(FT_SetBitMode(handle, 0xFF, FT_BITMODE_SYNC_FIFO)) ||
                !judge(FT_Purge(handle, FT_PURGE_RX)) ||
                !judge(FT_GetStatus(handle, &rx, &tx, &events))) {
                return;
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    closing = true;
    const Clock::time_point start = Clock::now();
    const FT_STATUS closed = FT_Close(handle);
    reader.join();
    setter.join();
    const long long ms = MillisecondsSince(start);
    const bool good = closed == FT_OK && failures == 0 && bytes > 0 && ms < 8000;
    std::printf("set-during-read: close=%u failures=%d read=%llu ms=%lld %s\n",
                static_cast<unsigned>(closed), failures.load(),
                static_cast<unsigned long long>(bytes.load()), ms, good ? "good" : "BAD");
    return good ? 0 : 1;
}

int HandOver()
{
    FT_HANDLE handle = OpenInSyncFifoMode();
    if (handle == nullptr || FT_SetTimeouts(handle, 0, 0) != FT_OK) {
        std::printf("hand-over: not opened\n");
        return 1;
    }
    std::atomic<bool> closing{false};
    std::atomic<int> failures{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> breaks{0};
    std::thread reader([&] {
        std::vector<uint8_t> buffer(65536);
        bool started = false;
        uint8_t expected = 0;
        for (int burst = 0;; ++burst) {
            for (int block = 0; block < 8; ++block) {
                uint32_t read = 0;
                const FT_STATUS status =
                    FT_Read(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &read);
                if (status != FT_OK) {
                    failures += closing && status == FT_INVALID_HANDLE ? 0 : 1;
                    return;
                }
                for (uint32_t index = 0; index < read; ++index) {
                    breaks += started && buffer[index] != expected ? 1 : 0;
                    expected = static_cast<uint8_t>(buffer[index] + 1);
                    started = true;
                }
                bytes += read;
            }
            // Longer than the adapter leaves the events to a caller that
            // stepped out, on every other burst.
            std::this_thread::sleep_for(std::chrono::milliseconds(burst % 2 == 0 ? 30 : 1));
        }
    });
    std::thread poller([&] {
        for (;;) {
            uint32_t rx = 0, tx = 0, events = 0;
            const FT_STATUS status = FT_GetStatus(handle, &rx, &tx, &events);
            if (status != FT_OK) {
                failures += closing && status == FT_INVALID_HANDLE ? 0 : 1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    closing = true;
    const FT_STATUS closed = FT_Close(handle);
    reader.join();
    poller.join();
    const bool good = closed == FT_OK && failures == 0 && breaks == 0 && bytes > (1u << 20);
    std::printf("hand-over: close=%u failures=%d breaks=%llu read=%llu %s\n",
                static_cast<unsigned>(closed), failures.load(),
                static_cast<unsigned long long>(breaks.load()),
                static_cast<unsigned long long>(bytes.load()), good ? "good" : "BAD");
    return good ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "close-during-read") == 0) {
        return CloseDuringRead();
    }
    if (argc == 2 && std::strcmp(argv[1], "set-during-read") == 0) {
        return SetDuringRead();
    }
    if (argc == 2 && std::strcmp(argv[1], "hand-over") == 0) {
        return HandOver();
    }
    std::fprintf(stderr, "usage: close_during_calls close-during-read|set-during-read|hand-over\n");
    return 64;
}
