#include "handle_table.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "channel.h"
#include "thread_annotations.h"

namespace fifo_libftdi {

// A handle given out. Its calls count themselves in users as they begin,
// under the table's lock, and out as they end, without it: the end of every
// call would otherwise take the lock a second time.
struct HandleEntry {
    uintptr_t number;
    Channel *channel;
    std::atomic<int> users; // calls holding the channel
    bool open;              // false once a close took the handle out of use
};

namespace {

using fifo_locking::CondVar;
using fifo_locking::Mutex;
using fifo_locking::MutexLock;

Mutex tableLock;
CondVar released;
uint64_t lastNumber GUARDED_BY(tableLock) = 0;
// Each entry stays where it is while a call holds it.
std::vector<std::unique_ptr<HandleEntry>> entries GUARDED_BY(tableLock);
// Closes waiting for the calls on their channel to end. A call that ends
// the last use wakes them only if one counted itself here first, and a
// close counts itself before it looks at the uses, so no wake is lost.
std::atomic<int> closers{0};

uintptr_t NumberOf(FT_HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

HandleEntry *EntryOf(Channel *channel) REQUIRES(tableLock)
{
    for (const std::unique_ptr<HandleEntry> &entry : entries) {
        if (entry->channel == channel) {
            return entry.get();
        }
    }
    return nullptr;
}

} // namespace

ChannelUse::ChannelUse(FT_HANDLE handle)
{
    MutexLock held(&tableLock);
    for (const std::unique_ptr<HandleEntry> &entry : entries) {
        if (entry->open && entry->number == NumberOf(handle)) {
            entry->users.fetch_add(1);
            entry_ = entry.get();
            channel_ = entry->channel;
            return;
        }
    }
}

ChannelUse::~ChannelUse()
{
    // Once the count is 0 a close may free the entry: it is not touched
    // after.
    if (entry_ != nullptr && entry_->users.fetch_sub(1) == 1 && closers.load() > 0) {
        MutexLock held(&tableLock);
        released.NotifyAll();
    }
}

FT_HANDLE AddChannel(Channel *channel)
{
    MutexLock held(&tableLock);
    // Spaced like aligned addresses, so code that keeps handles in pointer
    // tags is not surprised.
    const uintptr_t number = static_cast<uintptr_t>(++lastNumber) << 4;
    entries.push_back(std::unique_ptr<HandleEntry>(new HandleEntry{number, channel, {0}, true}));
    return reinterpret_cast<FT_HANDLE>(number);
}

Channel *RemoveChannel(FT_HANDLE handle)
{
    MutexLock held(&tableLock);
    for (const std::unique_ptr<HandleEntry> &entry : entries) {
        if (entry->open && entry->number == NumberOf(handle)) {
            entry->open = false;
            return entry->channel;
        }
    }
    return nullptr;
}

void AwaitNoUse(Channel *channel)
{
    MutexLock held(&tableLock);
    closers.fetch_add(1);
    released.Wait(&tableLock,
                  [channel]() REQUIRES(tableLock) { return EntryOf(channel)->users.load() == 0; });
    closers.fetch_sub(1);
    HandleEntry *entry = EntryOf(channel);
    entries.erase(std::find_if(
        entries.begin(), entries.end(),
        [entry](const std::unique_ptr<HandleEntry> &listed) { return listed.get() == entry; }));
}

FT_HANDLE HandleReaching(uint8_t bus, uint8_t address, int interface)
{
    MutexLock held(&tableLock);
    for (const std::unique_ptr<HandleEntry> &entry : entries) {
        if (entry->open && entry->channel->Reaches(bus, address, interface)) {
            return reinterpret_cast<FT_HANDLE>(entry->number);
        }
    }
    return nullptr;
}

} // namespace fifo_libftdi
