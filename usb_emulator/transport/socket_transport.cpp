#include "socket_transport.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "held.h"
#include "preload/socket_node.h"
#include "thread_annotations.h"

namespace fifo_emulator {

using fifo_locking::MutexLock;

// One descriptor of the node, and its ready channel once the program has
// given one: a FIFO that holds a byte while a URB of it may be reaped.
class SocketOpener : public Opener {
public:
    explicit SocketOpener(UMockdevIoctlClient *client) : client_(HeldClient::Share(client)) {}
    ~SocketOpener() override
    {
        if (ready_ >= 0) {
            ::close(ready_);
        }
    }
    SocketOpener(const SocketOpener &) = delete;
    SocketOpener &operator=(const SocketOpener &) = delete;

    bool Open() const override { return umockdev_ioctl_client_get_connected(client_.Get()) != 0; }
    void UrbCompleted() override { Signal(); }

    // Returns 0, or the errno that refuses the FIFO at path.
    int TakeReadyChannel(const std::string &path) EXCLUDES(mutex_)
    {
        const int ready = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (ready < 0) {
            return errno;
        }
        struct stat status {};
        if (fstat(ready, &status) != 0 || !S_ISFIFO(status.st_mode)) {
            ::close(ready);
            return EINVAL;
        }
        MutexLock lock(&mutex_);
        if (ready_ >= 0) {
            ::close(ready_);
        }
        ready_ = ready;
        return 0;
    }
    void Signal() EXCLUDES(mutex_)
    {
        MutexLock lock(&mutex_);
        if (ready_ >= 0) {
            const char byte = 0;
            const ssize_t wrote = ::write(ready_, &byte, 1);
            (void)wrote; // a FIFO already full is readable anyway
        }
    }
    void Clear() EXCLUDES(mutex_)
    {
        MutexLock lock(&mutex_);
        char bytes[256];
        while (ready_ >= 0 && ::read(ready_, bytes, sizeof bytes) > 0) {
        }
    }

private:
    HeldClient client_;
    fifo_locking::Mutex mutex_;
    int ready_ GUARDED_BY(mutex_) = -1;
};

namespace {

// A URB's memory as umockdev resolved it; what the device writes reaches the
// program when the reap that hands the URB back completes.
struct SocketUrb {
    HeldData urb;
    HeldData buffer;
};

class SocketCall : public UsbfsCall {
public:
    SocketCall(UMockdevIoctlClient *client, std::shared_ptr<Opener> caller)
        : client_(client), arg_(umockdev_ioctl_client_get_arg(client)), caller_(std::move(caller))
    {
    }
    unsigned long Request() const override { return umockdev_ioctl_client_get_request(client_); }
    const std::shared_ptr<Opener> &Caller() const override { return caller_; }
    void *Pointed(size_t size) override
    {
        resolved_.push_back(Resolve(arg_, 0, size));
        return resolved_.back() ? resolved_.back().Get()->data : nullptr;
    }
    unsigned long Value() const override { return *reinterpret_cast<unsigned long *>(arg_->data); }
    bool Urb(UrbMemory *memory) override
    {
        auto held = std::make_shared<SocketUrb>();
        held->urb = Resolve(arg_, 0, sizeof(usbdevfs_urb));
        if (!held->urb) {
            return false;
        }
        auto *urb = reinterpret_cast<usbdevfs_urb *>(held->urb.Get()->data);
        // usbfs takes a URB with no data without looking at its buffer,
        // which may be null.
        if (urb->buffer_length != 0) {
            held->buffer = Resolve(held->urb.Get(), offsetof(usbdevfs_urb, buffer),
                                   static_cast<size_t>(urb->buffer_length));
            if (!held->buffer) {
                return false;
            }
            memory->buffer = held->buffer.Get()->data;
        }
        memory->urb = urb;
        memory->address = held->urb.Get()->client_addr;
        memory->keep = std::move(held);
        return true;
    }
    bool AnswerReap(const UrbMemory &memory) override
    {
        HeldData slot = Resolve(arg_, 0, sizeof(void *));
        if (!slot) {
            return false;
        }
        const auto *held = static_cast<const SocketUrb *>(memory.keep.get());
        umockdev_ioctl_data_set_ptr(slot.Get(), 0, held->urb.Get());
        return true;
    }

private:
    UMockdevIoctlClient *client_;
    UMockdevIoctlData *arg_;
    std::shared_ptr<Opener> caller_;
    std::vector<HeldData> resolved_;
};

} // namespace

SocketTransport::SocketTransport(EmulatedChip &chip) : SocketTransport(chip.Usbfs())
{
    // A program that waits in poll makes no ioctls to move the chip on.
    clock_ = std::make_unique<ChipClock>(chip);
}

SocketTransport::SocketTransport(UsbfsCore &device)
    : device_(device), handler_(umockdev_ioctl_base_new())
{
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(OnVanished), this);
}

SocketTransport::~SocketTransport()
{
    g_signal_handlers_disconnect_by_data(handler_, this);
    g_object_unref(handler_);
    clock_.reset();
}

std::shared_ptr<SocketOpener> SocketTransport::OpenerOf(UMockdevIoctlClient *client)
{
    fifo_locking::MutexLock lock(&mutex_);
    std::shared_ptr<SocketOpener> &opener = openers_[client];
    if (!opener) {
        opener = std::make_shared<SocketOpener>(client);
    }
    return opener;
}

gboolean SocketTransport::OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    auto *transport = static_cast<SocketTransport *>(self);
    const std::shared_ptr<SocketOpener> opener = transport->OpenerOf(client);
    SocketCall call(client, opener);
    const int error = transport->Answer(call, *opener);
    if (transport->clock_) {
        transport->clock_->Nudge();
    }
    umockdev_ioctl_client_complete(client, error == 0 ? call.Returned() : -1, error);
    return TRUE;
}

int SocketTransport::Answer(UsbfsCall &call, SocketOpener &opener)
{
    const unsigned long request = call.Request();
    if (request == FIFO_EMULATE_READY_CHANNEL) {
        const auto *channel = static_cast<const fifo_emulate_ready_channel *>(
            call.Pointed(sizeof(fifo_emulate_ready_channel)));
        if (channel == nullptr) {
            return EFAULT;
        }
        const int error = opener.TakeReadyChannel(
            std::string(channel->path, strnlen(channel->path, sizeof channel->path)));
        if (error == 0) {
            Unready(opener); // what is already done shows at once
        }
        return error;
    }
    if (request == FIFO_EMULATE_POLL_EVENTS) {
        call.Returns(PollEvents(opener));
        return 0;
    }
    const int error = device_.Ioctl(call);
    if (error == EAGAIN && (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB)) {
        // Nothing left to reap: the node stops polling ready.
        Unready(opener);
    }
    return error;
}

void SocketTransport::Unready(SocketOpener &opener)
{
    // Emptied before the device is asked, so a URB completing meanwhile
    // leaves the channel readable again.
    opener.Clear();
    if (device_.HasCompleted(&opener)) {
        opener.Signal();
    }
}

short SocketTransport::PollEvents(SocketOpener &opener)
{
    // A failed URB the program waits for is answered at its turn.
    device_.Waits(&opener);
    short events = 0;
    if (!device_.HasCompleted(&opener)) {
        Unready(opener);
    }
    if (device_.HasCompleted(&opener)) {
        events = POLLOUT | POLLWRNORM;
    }
    // A device that is gone polls so for ever, as the kernel's does.
    if (device_.Unplugged()) {
        events |= POLLERR | POLLHUP;
        opener.Signal();
    }
    return events;
}

void SocketTransport::OnVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    auto *transport = static_cast<SocketTransport *>(self);
    std::shared_ptr<Opener> opener;
    {
        fifo_locking::MutexLock lock(&transport->mutex_);
        auto found = transport->openers_.find(client);
        if (found == transport->openers_.end()) {
            return;
        }
        opener = std::move(found->second);
        transport->openers_.erase(found);
    }
    transport->device_.Closed(opener.get());
}

} // namespace fifo_emulator
