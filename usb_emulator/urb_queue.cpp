#include "urb_queue.h"

#include <algorithm>
#include <cerrno>

namespace fifo_emulator {

namespace {

template <typename Queue> void DropOwnedBy(Queue &queue, const Opener *client)
{
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [client](const PendingUrb &p) { return p.client.get() == client; }),
                queue.end());
}

bool Mine(const PendingUrb &pending, const UsbfsCall &call)
{
    // A discard names the URB by its own address in the client.
    return pending.client == call.Caller() && pending.memory.address == call.Value();
}

} // namespace

void UrbOutcomes::Complete(PendingUrb pending, int status)
{
    pending.Urb().status = status;
    if (std::find(toTell_.begin(), toTell_.end(), pending.client) == toTell_.end()) {
        toTell_.push_back(pending.client);
    }
    completed_.push_back(std::move(pending));
}

void TellCompleted(const std::vector<std::shared_ptr<Opener>> &clients)
{
    for (const std::shared_ptr<Opener> &client : clients) {
        client->UrbCompleted();
    }
}

std::vector<std::shared_ptr<Opener>> UrbOutcomes::TakeToTell()
{
    std::vector<std::shared_ptr<Opener>> told;
    told.swap(toTell_);
    return told;
}

bool UrbOutcomes::HasCompleted(const Opener *client) const
{
    return std::any_of(completed_.begin(), completed_.end(),
                       [client](const PendingUrb &p) { return p.client.get() == client; });
}

int UrbOutcomes::Reap(UsbfsCall &call)
{
    auto match = std::find_if(completed_.begin(), completed_.end(),
                              [&](const PendingUrb &p) { return p.client == call.Caller(); });
    if (match == completed_.end()) {
        return EAGAIN;
    }
    // The argument points at the client's URB pointer: aim it at the URB.
    if (!call.AnswerReap(match->memory)) {
        return EFAULT;
    }
    completed_.erase(match);
    return 0;
}

bool UrbOutcomes::Discard(const UsbfsCall &call)
{
    auto match = std::find_if(hung_.begin(), hung_.end(),
                              [&](const PendingUrb &p) { return Mine(p, call); });
    if (match == hung_.end()) {
        return false;
    }
    Complete(std::move(*match), -ENOENT);
    hung_.erase(match);
    return true;
}

void UrbOutcomes::FailHung(int status)
{
    while (!hung_.empty()) {
        Complete(std::move(hung_.front()), status);
        hung_.pop_front();
    }
}

void UrbOutcomes::ReleaseOwnedBy(const Opener *client)
{
    DropOwnedBy(completed_, client);
    DropOwnedBy(hung_, client);
}

bool EndpointQueue::Moving() const
{
    return !urbs_.empty() && !halted_ && !urbs_.front().hang && urbs_.front().fault == 0;
}

void EndpointQueue::Push(PendingUrb pending)
{
    urbs_.push_back(std::move(pending));
    StallHeadWhileHalted();
}

void EndpointQueue::StallHeadWhileHalted()
{
    // The host's side of the endpoint still runs, so the transfer at its
    // head reaches the chip and is stalled at its turn.
    if (haltFeature_ && !halted_ && !urbs_.empty() && urbs_.front().fault == 0 &&
        !urbs_.front().hang) {
        urbs_.front().fault = EPIPE;
    }
}

bool EndpointQueue::Admits(const usbdevfs_urb &urb)
{
    if ((urb.flags & USBDEVFS_URB_BULK_CONTINUATION) == 0) {
        seriesStopped_ = false;
    }
    return !seriesStopped_;
}

void EndpointQueue::FinishHead(int status, Clock::time_point now)
{
    PendingUrb done = std::move(urbs_.front());
    urbs_.pop_front();
    const Opener *client = done.client.get();
    outcomes_->Complete(std::move(done), status);
    halted_ = status == -EPIPE;
    haltFeature_ = haltFeature_ || halted_;
    if (status < 0) {
        // As the kernel does: the rest of the series a driver split one
        // transfer into is cancelled before it can move data, and more of
        // it is refused, until a URB starts a new series.
        seriesStopped_ = true;
        while (!urbs_.empty() && urbs_.front().client.get() == client &&
               (urbs_.front().Urb().flags & USBDEVFS_URB_BULK_CONTINUATION) != 0) {
            outcomes_->Complete(std::move(urbs_.front()), -ECONNRESET);
            urbs_.pop_front();
        }
    }
    if (!urbs_.empty()) {
        urbs_.front().timerFrom = now;
    }
    StallHeadWhileHalted();
}

bool EndpointQueue::Discard(const UsbfsCall &call, Clock::time_point now)
{
    auto match = std::find_if(urbs_.begin(), urbs_.end(),
                              [&](const PendingUrb &p) { return Mine(p, call); });
    if (match == urbs_.end()) {
        return false;
    }
    const bool head = match == urbs_.begin();
    // What a cancelled transfer had already moved stays in its length.
    outcomes_->Complete(std::move(*match), -ENOENT);
    urbs_.erase(match);
    if (head && !urbs_.empty()) {
        urbs_.front().timerFrom = now; // the next URB's turn starts
    }
    StallHeadWhileHalted();
    return true;
}

void EndpointQueue::SetHalt(bool halted, Clock::time_point now)
{
    // Setting the feature halts the chip's endpoint, not the host's: the
    // transfers still go to the chip, which stalls them. Clearing it
    // clears both.
    haltFeature_ = halted;
    if (!halted) {
        halted_ = false;
        if (!urbs_.empty()) {
            urbs_.front().timerFrom = now;
        }
    }
    StallHeadWhileHalted();
}

void EndpointQueue::NoteClientMovedOn(const Opener *client)
{
    for (PendingUrb &pending : urbs_) {
        if (pending.client.get() == client) {
            pending.clientMovedOn = true;
        }
    }
}

void EndpointQueue::FailAll(int status)
{
    while (!urbs_.empty()) {
        outcomes_->Complete(std::move(urbs_.front()), status);
        urbs_.pop_front();
    }
}

void EndpointQueue::ReleaseOwnedBy(const Opener *client) { DropOwnedBy(urbs_, client); }

} // namespace fifo_emulator
