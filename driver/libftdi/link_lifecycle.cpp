// From the open to the close: the transfers a link owns, and the thread
// that runs libusb's events for it. That thread takes no signals, so a
// program's handlers run on its own threads, and its waits are not cut
// short by them.
#include <csignal>
#include <ctime>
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

uint64_t NowMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

bool WaitForChange(Link *link, std::unique_lock<std::mutex> &held, uint64_t start,
                   uint32_t timeoutMs)
{
    const uint64_t before = link->changes;
    if (timeoutMs == 0) {
        link->changed.wait(held, [&] { return link->changes != before; });
        return true;
    }
    const uint64_t elapsed = NowMilliseconds() - start;
    if (elapsed >= timeoutMs) {
        return false;
    }
    link->changed.wait_for(held, std::chrono::milliseconds(timeoutMs - elapsed),
                           [&] { return link->changes != before; });
    return NowMilliseconds() - start < timeoutMs || link->changes != before;
}

FT_STATUS StartLink(Link *link)
{
    for (libusb_transfer *&transfer : link->in) {
        transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) {
            return FT_INSUFFICIENT_RESOURCES;
        }
        transfer->buffer = new uint8_t[kMaxInTransfer];
    }
    link->out = libusb_alloc_transfer(0);
    if (link->out == nullptr) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    link->out->buffer = new uint8_t[kMaxOutTransfer];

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
    if (!link->outFlight) {
        release(link->out);
    }
    link->out = nullptr;
}

} // namespace fifo_libftdi
