// The URBs a host has handed the chip: those each bulk endpoint has
// waiting, answered in the order they came, and those answered and not
// yet reaped, or never to be answered.
#ifndef FIFO_EMULATOR_URB_QUEUE_H
#define FIFO_EMULATOR_URB_QUEUE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "event_log.h"
#include "usbfs_call.h"

namespace fifo_emulator {

struct PendingUrb {
    UrbMemory memory;
    // Held for as long as the URB is, so a descriptor closed meanwhile
    // can still be asked whether it is.
    std::shared_ptr<Opener> client;
    Clock::time_point timerFrom; // the latency timer of an IN transfer
    // A fault rule met this URB: it fails with this errno, or is never
    // answered, when its turn on the endpoint comes, and no sooner than
    // the bus could have answered it, once the client has done something
    // besides submitting or waits for it (a driver submits the URBs of one
    // transfer together, and a host controller has them all before it
    // answers).
    Clock::time_point submittedAt;
    bool clientMovedOn = false;
    int fault = 0;
    bool hang = false;

    usbdevfs_urb &Urb() const { return *memory.urb; }
    uint32_t Left() const
    {
        return static_cast<uint32_t>(Urb().buffer_length - Urb().actual_length);
    }
};

// The URBs done with: answered and waiting for their client to reap them,
// or held unanswered until the host discards them.
class UrbOutcomes {
public:
    void Complete(PendingUrb pending, int status);
    void Hang(PendingUrb pending) { hung_.push_back(std::move(pending)); }
    bool HasCompleted(const Opener *client) const;
    // Hands the client its oldest completed URB; EAGAIN when it has none.
    int Reap(UsbfsCall &call);
    // Completes a hung URB of the caller's as cancelled; false when none.
    bool Discard(const UsbfsCall &call);
    // A device that is gone answers its hung URBs at last.
    void FailHung(int status);
    void ReleaseOwnedBy(const Opener *client);
    // The clients with URBs completed since the last take, each once. They
    // are told by whoever lets go of the chip's lock, so a client woken by
    // it never wakes only to wait for that lock.
    std::vector<std::shared_ptr<Opener>> TakeToTell();

private:
    std::deque<PendingUrb> completed_;
    std::deque<PendingUrb> hung_;
    std::vector<std::shared_ptr<Opener>> toTell_;
};

// Tells each client taken from UrbOutcomes::TakeToTell, once the lock
// they completed under is let go.
void TellCompleted(const std::vector<std::shared_ptr<Opener>> &clients);

// The URBs one bulk endpoint has waiting.
class EndpointQueue {
public:
    explicit EndpointQueue(UrbOutcomes &outcomes) : outcomes_(&outcomes) {}

    bool Empty() const { return urbs_.empty(); }
    size_t Size() const { return urbs_.size(); }
    PendingUrb &Head() { return urbs_.front(); }
    const PendingUrb &Head() const { return urbs_.front(); }
    const std::deque<PendingUrb> &Urbs() const { return urbs_; }
    // The head is one the endpoint moves data for now: not halted, not
    // hung and not faulted.
    bool Moving() const;
    bool Halted() const { return halted_; }
    // The endpoint's halt feature, as GET_STATUS reports it.
    bool HaltFeature() const { return haltFeature_; }

    // False when the URB continues a series that ended short or failed,
    // which the kernel refuses.
    bool Admits(const usbdevfs_urb &urb);
    void Push(PendingUrb pending);
    // The head completes; a failure halts the endpoint on a stall and
    // stops the rest of its series; the next URB's turn starts at now.
    void FinishHead(int status, Clock::time_point now);
    // Completes a URB of the caller's as cancelled; false when none.
    bool Discard(const UsbfsCall &call, Clock::time_point now);
    void SetHalt(bool halted, Clock::time_point now);
    void NoteClientMovedOn(const Opener *client);
    void FailAll(int status);
    void ReleaseOwnedBy(const Opener *client);

private:
    UrbOutcomes *outcomes_;
    std::deque<PendingUrb> urbs_;
    // The series of split URBs of the current transfer ended short or
    // failed.
    bool seriesStopped_ = false;
    // A stalled endpoint answers nothing more until the host clears the
    // halt, as a host controller's halted endpoint does.
    bool halted_ = false;
    // The chip's own halt: set by a stall or by SET_FEATURE. A chip whose
    // endpoint is halted answers the next transfer's token with a stall.
    bool haltFeature_ = false;

    void StallHeadWhileHalted();
};

} // namespace fifo_emulator

#endif
