#include "inprocess_transport.h"

#include <linux/usbdevice_fs.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "preload/device_node.h"

namespace fifo_emulator {

namespace {

using Clock = EmulatedChip::Clock;
using fifo_locking::MutexLock;

// How many forks stand between this process and the first one: a chip
// belongs to the process that made it, and its clock thread stays behind
// there when fork() makes a child. Every call compares it with its chip's,
// where asking the kernel for the process's id would cost each call a
// system call.
std::atomic<unsigned> forks{0};

void NoteForked() { forks.fetch_add(1, std::memory_order_relaxed); }

// One descriptor of the node. Its eventfd is readable while a URB of it may
// be reaped, so an event loop polling the node sleeps until one has
// completed, as over the kernel's usbfs.
class Descriptor : public Opener {
public:
    Descriptor() : ready_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Descriptor() override
    {
        if (ready_ >= 0) {
            ::close(ready_);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    bool Valid() const { return ready_ >= 0; }
    int Ready() const { return ready_; }
    // The kernel forgets a descriptor's URBs in its close, before the
    // program can free them; so does the transport, so Open stays true.
    bool Open() const override { return true; }
    void UrbCompleted() override { Signal(); }
    // Through the C library's own eventfd calls, which umockdev's preload
    // does not wrap as it wraps read and write, blocking and restoring the
    // signals around each.
    void Signal() const
    {
        const int written = eventfd_write(ready_, 1);
        (void)written; // a counter already at its top is readable anyway
    }
    void Clear() const
    {
        eventfd_t count = 0;
        const int got = eventfd_read(ready_, &count);
        (void)got; // nothing to clear when it is not readable
    }

private:
    const int ready_;
};

class InprocessCall : public UsbfsCall {
public:
    InprocessCall(unsigned long request, void *argument, const std::shared_ptr<Opener> &caller)
        : request_(request), argument_(argument), caller_(caller)
    {
    }
    unsigned long Request() const override { return request_; }
    const std::shared_ptr<Opener> &Caller() const override { return caller_; }
    void *Pointed(size_t) override { return argument_; }
    unsigned long Value() const override { return reinterpret_cast<unsigned long>(argument_); }
    bool Urb(UrbMemory *memory) override
    {
        if (argument_ == nullptr) {
            return false;
        }
        memory->urb = static_cast<usbdevfs_urb *>(argument_);
        memory->buffer = static_cast<uint8_t *>(memory->urb->buffer);
        memory->address = Value();
        return memory->buffer != nullptr || memory->urb->buffer_length == 0;
    }
    bool AnswerReap(const UrbMemory &memory) override
    {
        if (argument_ == nullptr) {
            return false;
        }
        *static_cast<void **>(argument_) = memory.urb;
        return true;
    }

private:
    const unsigned long request_;
    void *const argument_;
    const std::shared_ptr<Opener> &caller_;
};

} // namespace

struct InprocessTransport::Handle {
    InprocessTransport *transport;
    std::shared_ptr<Opener> opener;
    Descriptor *descriptor;
};

InprocessTransport::InprocessTransport(EmulatedChip &chip, std::string devnode)
    : chip_(chip), usbfs_(chip.Usbfs()), devnode_(std::move(devnode)), owner_(getpid()),
      forksAtStart_(forks.load(std::memory_order_relaxed))
{
    static const bool watched = pthread_atfork(nullptr, nullptr, NoteForked) == 0;
    if (!watched) {
        throw std::runtime_error("the in-process transport cannot watch for forks");
    }
    using Attach = int (*)(const char *, const fifo_emulate_node *);
    auto attach = reinterpret_cast<Attach>(dlsym(RTLD_DEFAULT, "fifo_emulate_attach_node"));
    detach_ =
        reinterpret_cast<void (*)(const char *)>(dlsym(RTLD_DEFAULT, "fifo_emulate_detach_node"));
    if (attach == nullptr || detach_ == nullptr) {
        throw std::runtime_error("the in-process transport needs libfifo-emulate-preload.so "
                                 "preloaded");
    }
    const fifo_emulate_node node{this,         OnOpened, OnIoctl, OnReadyDescriptor,
                                 OnPollEvents, OnClosed};
    if (attach(devnode_.c_str(), &node) != 0) {
        throw std::runtime_error("no room for another in-process device node: " + devnode_);
    }
    clock_ = std::make_unique<ChipClock>(chip_);
}

InprocessTransport::~InprocessTransport()
{
    detach_(devnode_.c_str());
    clock_.reset();
}

bool InprocessTransport::Opened() const
{
    MutexLock lock(&mutex_);
    return opened_;
}

bool InprocessTransport::InOwnProcess() const
{
    if (forks.load(std::memory_order_relaxed) == forksAtStart_) {
        return true;
    }
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        std::fprintf(stderr,
                     "fifo-emulate: the in-process chip belongs to process %ld; this process, "
                     "forked from it without exec, cannot reach it (the socket transport serves "
                     "every process)\n",
                     static_cast<long>(owner_));
    }
    return false;
}

void *InprocessTransport::OnOpened(void *self)
{
    auto *transport = static_cast<InprocessTransport *>(self);
    if (!transport->InOwnProcess()) {
        return nullptr;
    }
    auto descriptor = std::make_shared<Descriptor>();
    if (!descriptor->Valid()) {
        return nullptr;
    }
    {
        MutexLock lock(&transport->mutex_);
        transport->opened_ = true;
    }
    Descriptor *raw = descriptor.get();
    return new Handle{transport, std::move(descriptor), raw};
}

int InprocessTransport::OnIoctl(void *handle, unsigned long request, void *argument)
{
    auto *held = static_cast<Handle *>(handle);
    if (!held->transport->InOwnProcess()) {
        return ENODEV;
    }
    InprocessCall call(request, argument, held->opener);
    const int error = held->transport->usbfs_.Ioctl(call);
    if (error == EAGAIN && (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB)) {
        // Nothing left to reap: the node stops polling ready.
        held->transport->Unready(*held);
    }
    held->transport->clock_->Nudge();
    return error != 0 ? -error : call.Returned();
}

void InprocessTransport::Unready(const Handle &held)
{
    // Cleared before the chip is asked, so a URB completing meanwhile
    // leaves it readable again.
    held.descriptor->Clear();
    if (usbfs_.HasCompleted(held.opener.get())) {
        held.descriptor->Signal();
    }
}

int InprocessTransport::OnReadyDescriptor(void *handle)
{
    // The program is about to wait on the node: a failed URB it waits for
    // is answered at its turn, as the kernel would complete it.
    auto *held = static_cast<Handle *>(handle);
    if (held->transport->InOwnProcess()) {
        held->transport->usbfs_.Waits(held->opener.get());
        held->transport->clock_->Nudge();
    } else {
        held->descriptor->Signal(); // its poll tells of the failure at once
    }
    return held->descriptor->Ready();
}

short InprocessTransport::OnPollEvents(void *handle)
{
    auto *held = static_cast<Handle *>(handle);
    InprocessTransport &transport = *held->transport;
    if (!transport.InOwnProcess()) {
        return POLLERR | POLLHUP;
    }
    // Ready stays set until a reap finds nothing, as the program reaps
    // everything once told, so one completion costs its event loop one poll.
    short events = 0;
    if (!transport.usbfs_.HasCompleted(held->opener.get())) {
        transport.Unready(*held);
    }
    if (transport.usbfs_.HasCompleted(held->opener.get())) {
        events = POLLOUT | POLLWRNORM;
    }
    // A device that is gone polls so for ever, as the kernel's does.
    if (transport.usbfs_.Unplugged()) {
        events |= POLLERR | POLLHUP;
        held->descriptor->Signal();
    }
    return events;
}

void InprocessTransport::OnClosed(void *handle)
{
    std::unique_ptr<Handle> held(static_cast<Handle *>(handle));
    // A forked process's copy of the chip is not the chip, and its lock may
    // have been held by a thread the fork left behind.
    if (forks.load(std::memory_order_relaxed) == held->transport->forksAtStart_) {
        held->transport->usbfs_.Closed(held->opener.get());
    }
}

} // namespace fifo_emulator
