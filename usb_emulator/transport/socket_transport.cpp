#include "socket_transport.h"

#include <cstddef>
#include <vector>

#include "held.h"

namespace fifo_emulator {

namespace {

class SocketOpener : public Opener {
public:
    explicit SocketOpener(UMockdevIoctlClient *client) : client_(HeldClient::Share(client)) {}
    bool Open() const override { return umockdev_ioctl_client_get_connected(client_.Get()) != 0; }

private:
    HeldClient client_;
};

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
}

std::shared_ptr<Opener> SocketTransport::OpenerOf(UMockdevIoctlClient *client)
{
    fifo_locking::MutexLock lock(&mutex_);
    std::shared_ptr<Opener> &opener = openers_[client];
    if (!opener) {
        opener = std::make_shared<SocketOpener>(client);
    }
    return opener;
}

gboolean SocketTransport::OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    auto *transport = static_cast<SocketTransport *>(self);
    SocketCall call(client, transport->OpenerOf(client));
    const int error = transport->device_.Ioctl(call);
    umockdev_ioctl_client_complete(client, error == 0 ? call.Returned() : -1, error);
    return TRUE;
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
