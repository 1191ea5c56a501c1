#include "handle_table.h"

#include <cstdint>
#include <vector>

#include "channel.h"
#include "thread_annotations.h"

namespace fifo_libftdi {

namespace {

using fifo_locking::CondVar;
using fifo_locking::Mutex;
using fifo_locking::MutexLock;

struct Entry {
    uintptr_t number;
    Channel *channel;
    int users; // calls holding the channel
    bool open; // false once a close took the handle out of use
};

Mutex tableLock;
CondVar released;
uint64_t lastNumber GUARDED_BY(tableLock) = 0;
std::vector<Entry> entries GUARDED_BY(tableLock);

uintptr_t NumberOf(FT_HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

Entry *EntryOf(Channel *channel) REQUIRES(tableLock)
{
    for (Entry &entry : entries) {
        if (entry.channel == channel) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

ChannelUse::ChannelUse(FT_HANDLE handle)
{
    MutexLock held(&tableLock);
    for (Entry &entry : entries) {
        if (entry.open && entry.number == NumberOf(handle)) {
            ++entry.users;
            channel_ = entry.channel;
            return;
        }
    }
}

ChannelUse::~ChannelUse()
{
    if (channel_ == nullptr) {
        return;
    }
    MutexLock held(&tableLock);
    Entry *entry = EntryOf(channel_);
    if (--entry->users == 0) {
        released.NotifyAll();
    }
}

FT_HANDLE AddChannel(Channel *channel)
{
    MutexLock held(&tableLock);
    // Spaced like aligned addresses, so code that keeps handles in pointer
    // tags is not surprised.
    const uintptr_t number = static_cast<uintptr_t>(++lastNumber) << 4;
    entries.push_back(Entry{number, channel, 0, true});
    return reinterpret_cast<FT_HANDLE>(number);
}

Channel *RemoveChannel(FT_HANDLE handle)
{
    MutexLock held(&tableLock);
    for (Entry &entry : entries) {
        if (entry.open && entry.number == NumberOf(handle)) {
            entry.open = false;
            return entry.channel;
        }
    }
    return nullptr;
}

void AwaitNoUse(Channel *channel)
{
    MutexLock held(&tableLock);
    released.Wait(&tableLock,
                  [channel]() REQUIRES(tableLock) { return EntryOf(channel)->users == 0; });
    Entry *entry = EntryOf(channel);
    entries.erase(entries.begin() + (entry - entries.data()));
}

FT_HANDLE HandleReaching(uint8_t bus, uint8_t address, int interface)
{
    MutexLock held(&tableLock);
    for (const Entry &entry : entries) {
        if (entry.open && entry.channel->Reaches(bus, address, interface)) {
            return reinterpret_cast<FT_HANDLE>(entry.number);
        }
    }
    return nullptr;
}

} // namespace fifo_libftdi
