// From the open to the close: the transfers a link owns, and the thread
// that runs libusb's events for it. That thread takes no signals, so a
// program's handlers run on its own threads, and its waits are not cut
// short by them.
#include <csignal>
#include <new>
#include <pthread.h>

#include "adapter_link.h"

namespace fifo_libftdi {

namespace {

void RunEvents(Link *link)
{
    while (!link->stopEvents.load()) {
        timeval slice{0, 100000};
        // An interrupted or failed round is followed by the next one; what
        // failed is told by the transfers themselves.
        libusb_handle_events_timeout_completed(link->context.usb_ctx, &slice, nullptr);
    }
}

} // namespace

bool WaitForChange(Link *link, std::unique_lock<std::mutex> &held,
                   std::chrono::steady_clock::time_point start, uint32_t timeoutMs)
{
    const uint64_t before = link->changes;
    auto changed = [&] { return link->changes != before; };
    if (timeoutMs == 0) {
        link->changed.wait(held, changed);
        return true;
    }
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    if (std::chrono::steady_clock::now() >= deadline) {
        return false;
    }
    link->changed.wait_until(held, deadline, changed);
    return true;
}

FT_STATUS StartLink(Link *link)
{
    if (!link->received.Allocate(kReceiveCapacity) || !link->queued.Allocate(kTransmitCapacity)) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    for (libusb_transfer *&transfer : link->in) {
        transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) {
            return FT_INSUFFICIENT_RESOURCES;
        }
        transfer->buffer = new (std::nothrow) uint8_t[kMaxInTransfer];
        if (transfer->buffer == nullptr) {
            return FT_INSUFFICIENT_RESOURCES;
        }
    }
    link->out = libusb_alloc_transfer(0);
    if (link->out == nullptr) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    link->out->buffer = new (std::nothrow) uint8_t[kMaxOutTransfer];
    if (link->out->buffer == nullptr) {
        return FT_INSUFFICIENT_RESOURCES;
    }

    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    link->events = std::thread(RunEvents, link);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    std::unique_lock<std::mutex> held(link->lock);
    KeepReceiving(link, held);
    return FT_OK;
}

void StopLink(Link *link)
{
    {
        std::unique_lock<std::mutex> held(link->lock);
        DrainTransmit(link, held);
        DiscardTransmit(link, held);
        PauseReceive(link, held);
    }
    if (link->events.joinable()) {
        link->stopEvents = true;
        libusb_interrupt_event_handler(link->context.usb_ctx);
        link->events.join();
    }
    auto release = [](libusb_transfer *transfer) {
        if (transfer != nullptr) {
            delete[] transfer->buffer;
            transfer->buffer = nullptr;
            libusb_free_transfer(transfer);
        }
    };
    for (int index = 0; index < kInTransfers; ++index) {
        // A transfer whose cancellation never came back stays with libusb.
        if (!link->inFlight[index]) {
            release(link->in[index]);
        }
        link->in[index] = nullptr;
    }
    if (link->outFlightBytes == 0) {
        release(link->out);
    }
    link->out = nullptr;
}

} // namespace fifo_libftdi
