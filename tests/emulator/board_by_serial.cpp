// A program of a user's own, run under fifo-emulate, that picks one board of
// the bus by its serial through the libftdi adapter:
//   stream SERIAL BYTES  opens it in synchronous FIFO mode and reads BYTES
//                        of the counter, every byte one more than the last
//   replug SERIAL        reads until the board vanishes, polls FT_OpenEx
//                        until it is back, sets it up again and reads the
//                        counter anew; libusb's own device list in this
//                        process, fed by the bus's events, must have seen
//                        it leave and come back at a new address
// Prints one line and exits 0 when the board gave what it should.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libusb.h>
#include <string>
#include <thread>
#include <vector>

#include "ftd2xx_api.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint32_t kBlock = 1u << 16;

// Null when it is not; opened then holds FT_OpenEx's status.
FT_HANDLE OpenInSyncFifoMode(const char *serial, FT_STATUS *opened = nullptr)
{
    std::vector<char> name(serial, serial + std::strlen(serial) + 1);
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = FT_OpenEx(name.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    if (opened != nullptr) {
        *opened = status;
    }
    if (status != FT_OK) {
        return nullptr;
    }
    if (FT_SetBitMode(handle, 0xFF, FT_BITMODE_RESET) != FT_OK ||
        FT_SetBitMode(handle, 0xFF, FT_BITMODE_SYNC_FIFO) != FT_OK ||
        FT_SetTimeouts(handle, 1000, 1000) != FT_OK) {
        FT_Close(handle);
        return nullptr;
    }
    return handle;
}

// Follows the 8-bit counter across reads.
struct Counter {
    bool started = false;
    uint8_t next = 0;
    uint64_t bytes = 0;
    uint64_t breaks = 0;
    void Take(const uint8_t *data, uint32_t count)
    {
        for (uint32_t at = 0; at < count; ++at) {
            if (started && data[at] != next) {
                ++breaks;
            }
            started = true;
            next = static_cast<uint8_t>(data[at] + 1);
        }
        bytes += count;
    }
};

// Reads up to bytes; the status of the first read that failed, or FT_OK.
FT_STATUS ReadCounter(FT_HANDLE handle, uint64_t bytes, Counter *counter)
{
    std::vector<uint8_t> block(kBlock);
    while (counter->bytes < bytes) {
        const uint32_t want =
            static_cast<uint32_t>(std::min<uint64_t>(kBlock, bytes - counter->bytes));
        uint32_t got = 0;
        const FT_STATUS status = FT_Read(handle, block.data(), want, &got);
        counter->Take(block.data(), got);
        if (status != FT_OK) {
            return status;
        }
        if (got == 0) {
            return FT_OTHER_ERROR; // a whole timeout with nothing: the stream stopped
        }
    }
    return FT_OK;
}

int Stream(const char *serial, uint64_t bytes)
{
    FT_HANDLE handle = OpenInSyncFifoMode(serial);
    if (handle == nullptr) {
        std::printf("%s: not opened\n", serial);
        return 1;
    }
    Counter counter;
    const FT_STATUS status = ReadCounter(handle, bytes, &counter);
    FT_Close(handle);
    std::printf("%s: %llu bytes, status %u, %llu breaks\n", serial,
                static_cast<unsigned long long>(counter.bytes), static_cast<unsigned>(status),
                static_cast<unsigned long long>(counter.breaks));
    return status == FT_OK && counter.bytes == bytes && counter.breaks == 0 ? 0 : 1;
}

std::atomic<int> arrived{0};
std::atomic<int> left{0};

int LIBUSB_CALL OnHotplug(libusb_context *, libusb_device *, libusb_hotplug_event event, void *)
{
    (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? arrived : left).fetch_add(1);
    return 0;
}

// The bus addresses of the FTDI devices in libusb's list.
std::vector<int> FtdiAddresses(libusb_context *usb)
{
    std::vector<int> addresses;
    libusb_device **devices = nullptr;
    const ssize_t count = libusb_get_device_list(usb, &devices);
    for (ssize_t index = 0; index < count; ++index) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(devices[index], &descriptor) == LIBUSB_SUCCESS &&
            descriptor.idVendor == 0x0403) {
            addresses.push_back(libusb_get_device_address(devices[index]));
        }
    }
    if (count >= 0) {
        libusb_free_device_list(devices, 1);
    }
    return addresses;
}

int Replug(const char *serial)
{
    libusb_context *usb = nullptr;
    if (libusb_init(&usb) != LIBUSB_SUCCESS || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) ||
        libusb_hotplug_register_callback(
            usb,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                              LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_NO_FLAGS, 0x0403, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            OnHotplug, nullptr, nullptr) != LIBUSB_SUCCESS) {
        std::printf("replug: libusb without hot-plug events\n");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread events([&] {
        timeval tenth{0, 100000};
        while (!stop) {
            libusb_handle_events_timeout_completed(usb, &tenth, nullptr);
        }
    });
    auto finish = [&](int status) {
        stop = true;
        events.join();
        libusb_exit(usb);
        return status;
    };
    const std::vector<int> before = FtdiAddresses(usb);
    FT_HANDLE handle = OpenInSyncFifoMode(serial);
    if (handle == nullptr) {
        std::printf("replug: %s not opened\n", serial);
        return finish(1);
    }
    Counter first;
    const FT_STATUS failed = ReadCounter(handle, UINT64_MAX, &first);
    const Clock::time_point gone = Clock::now();
    FT_Close(handle);
    // Polled as a capture that reconnects polls: every 10 ms, for 20 s at most.
    int tries = 0;
    FT_HANDLE again = nullptr;
    FT_STATUS away = FT_OK; // what FT_OpenEx gave while the board was away
    while (again == nullptr && Clock::now() - gone < std::chrono::seconds(20)) {
        ++tries;
        FT_STATUS opened = FT_OK;
        again = OpenInSyncFifoMode(serial, &opened);
        if (again == nullptr) {
            away = opened;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const auto awayMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gone).count();
    if (again == nullptr) {
        std::printf("replug: %s not back after %lld ms\n", serial, static_cast<long long>(awayMs));
        return finish(1);
    }
    Counter second;
    const FT_STATUS streamed = ReadCounter(again, 4u << 20, &second);
    FT_Close(again);
    // libusb hears of the return from the bus's events; its thread may be a
    // moment behind the open, which read /sys itself.
    for (int wait = 0; wait < 50 && (left < 1 || arrived < 1); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One board left and came back at an address of its own; the others
    // stayed where they were.
    const std::vector<int> after = FtdiAddresses(usb);
    std::vector<int> vanished;
    std::vector<int> came;
    for (const int address : before) {
        if (std::find(after.begin(), after.end(), address) == after.end()) {
            vanished.push_back(address);
        }
    }
    for (const int address : after) {
        if (std::find(before.begin(), before.end(), address) == before.end()) {
            came.push_back(address);
        }
    }
    const bool moved = vanished.size() == 1 && came.size() == 1 && after.size() == before.size();
    std::printf("replug: read failed with status %u after %llu bytes (%llu breaks); FT_OpenEx "
                "gave %u while it was away and opened it again after %lld ms, try %d; then %llu "
                "bytes, status %u, %llu breaks; "
                "libusb: %d left, %d arrived, address %d -> %d\n",
                static_cast<unsigned>(failed), static_cast<unsigned long long>(first.bytes),
                static_cast<unsigned long long>(first.breaks), static_cast<unsigned>(away),
                static_cast<long long>(awayMs), tries,
                static_cast<unsigned long long>(second.bytes), static_cast<unsigned>(streamed),
                static_cast<unsigned long long>(second.breaks), left.load(), arrived.load(),
                before[0], after.empty() ? -1 : after[0]);
    const bool good = failed != FT_OK && first.bytes > 0 && first.breaks == 0 && tries > 1 &&
                      streamed == FT_OK && second.breaks == 0 && left == 1 && arrived == 1 && moved;
    return finish(good ? 0 : 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "stream") == 0) {
        return Stream(argv[2], std::strtoull(argv[3], nullptr, 0));
    }
    if (argc == 3 && std::strcmp(argv[1], "replug") == 0) {
        return Replug(argv[2]);
    }
    std::fprintf(stderr, "usage: %s stream SERIAL BYTES | replug SERIAL\n", argv[0]);
    return 64;
}
