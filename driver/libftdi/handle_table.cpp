#include "handle_table.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace fifo_libftdi {

namespace {

std::mutex tableLock;
uint64_t lastNumber = 0;
std::vector<std::pair<uintptr_t, Channel *>> open;

uintptr_t NumberOf(FT_HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

} // namespace

Channel *ChannelForHandle(FT_HANDLE handle)
{
    std::lock_guard<std::mutex> held(tableLock);
    for (const auto &entry : open) {
        if (entry.first == NumberOf(handle)) {
            return entry.second;
        }
    }
    return nullptr;
}

FT_HANDLE AddChannel(Channel *channel)
{
    std::lock_guard<std::mutex> held(tableLock);
    // Spaced like aligned addresses, so code that keeps handles in pointer
    // tags is not surprised.
    const uintptr_t number = static_cast<uintptr_t>(++lastNumber) << 4;
    open.emplace_back(number, channel);
    return reinterpret_cast<FT_HANDLE>(number);
}

Channel *RemoveChannel(FT_HANDLE handle)
{
    std::lock_guard<std::mutex> held(tableLock);
    for (auto entry = open.begin(); entry != open.end(); ++entry) {
        if (entry->first == NumberOf(handle)) {
            Channel *channel = entry->second;
            open.erase(entry);
            return channel;
        }
    }
    return nullptr;
}

} // namespace fifo_libftdi
