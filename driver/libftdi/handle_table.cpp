// Handles are numbers of a count that only goes up, never addresses, so a
// closed handle cannot reach a link opened after it.
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "adapter_link.h"

namespace fifo_libftdi {

namespace {

std::mutex tableLock;
uint64_t lastNumber = 0;
std::vector<std::pair<uintptr_t, Link *>> open;

uintptr_t NumberOf(FT_HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

} // namespace

Link *LinkForHandle(FT_HANDLE handle)
{
    std::lock_guard<std::mutex> held(tableLock);
    for (const auto &entry : open) {
        if (entry.first == NumberOf(handle)) {
            return entry.second;
        }
    }
    return nullptr;
}

FT_HANDLE AddLink(Link *link)
{
    std::lock_guard<std::mutex> held(tableLock);
    // Spaced like aligned addresses, so code that keeps handles in pointer
    // tags is not surprised.
    const uintptr_t number = static_cast<uintptr_t>(++lastNumber) << 4;
    open.emplace_back(number, link);
    return reinterpret_cast<FT_HANDLE>(number);
}

Link *RemoveLink(FT_HANDLE handle)
{
    std::lock_guard<std::mutex> held(tableLock);
    for (auto entry = open.begin(); entry != open.end(); ++entry) {
        if (entry->first == NumberOf(handle)) {
            Link *link = entry->second;
            open.erase(entry);
            return link;
        }
    }
    return nullptr;
}

} // namespace fifo_libftdi
