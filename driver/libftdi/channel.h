// One open channel of the libftdi adapter. As the vendor driver does, it
// keeps reading the chip in the background from the open to the close, into
// a receive queue, and writes through a transmit queue whose count tells
// what the chip has not yet taken. A caller waiting in it runs libusb's
// events for the channel itself, and a thread of its own runs them while no
// caller waits, so transfers complete whether or not the caller is inside a
// driver call. Its calls may come from several threads: one lock
// guards both halves and what they share, and another libftdi's context,
// whose control requests wait for the chip without holding up the
// transfers. Where both are taken, the context's lock comes first.
#ifndef FIFO_LIBFTDI_CHANNEL_H
#define FIFO_LIBFTDI_CHANNEL_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ftdi.h>
#include <libusb.h>

#include "event_turns.h"
#include "ftd2xx_api.h"
#include "receiver.h"
#include "thread_annotations.h"
#include "transmitter.h"

namespace fifo_libftdi {

using fifo_locking::Mutex;
using fifo_locking::MutexLock;

class Channel {
public:
    Channel() = default;
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    // Opens the channel whose vendor-style serial, or with byDescription
    // its description, is name, and starts it.
    FT_STATUS Open(const char *name, bool byDescription);
    // Ends the waits of calls in progress, which then return, and refuses
    // calls that begin later: the first step of a close.
    void Interrupt() EXCLUDES(lock_);
    // Stops the background side and gives the channel back to the kernel's
    // serial driver, once no call is inside the channel.
    FT_STATUS Close() EXCLUDES(contextLock_, lock_);

    FT_STATUS SetBitMode(uint8_t mask, uint8_t mode) EXCLUDES(contextLock_, lock_);
    FT_STATUS SetLatencyTimer(uint8_t latency) EXCLUDES(contextLock_, lock_);
    FT_STATUS SetUsbParameters(uint32_t inTransferSize, uint32_t outTransferSize) EXCLUDES(lock_);
    FT_STATUS SetResetPipeRetryCount() EXCLUDES(lock_);
    FT_STATUS SetFlowControl(uint16_t flowControl, uint8_t xon, uint8_t xoff)
        EXCLUDES(contextLock_, lock_);
    FT_STATUS SetTimeouts(uint32_t readTimeout, uint32_t writeTimeout) EXCLUDES(lock_);
    FT_STATUS Purge(uint32_t mask) EXCLUDES(contextLock_, lock_);
    FT_STATUS GetStatus(uint32_t *rxBytes, uint32_t *txBytes, uint32_t *eventStatus)
        EXCLUDES(lock_);
    FT_STATUS Write(const uint8_t *bytes, uint32_t count, uint32_t *written) EXCLUDES(lock_);
    FT_STATUS Read(uint8_t *bytes, uint32_t count, uint32_t *read) EXCLUDES(lock_);
    FT_STATUS BorrowRead(uint32_t wanted, FIFO_RUN *runs, uint32_t maxRuns, uint32_t *runsLent,
                         uint32_t *bytesLent) EXCLUDES(lock_);
    FT_STATUS ReturnRead() EXCLUDES(lock_);
    FT_STATUS ReadEeprom(uint32_t wordOffset, uint16_t *value) EXCLUDES(contextLock_, lock_);
    FT_STATUS WriteEeprom(uint32_t wordOffset, uint16_t value) EXCLUDES(contextLock_, lock_);
    FT_STATUS EraseEeprom() EXCLUDES(contextLock_, lock_);

    // Whether this is the channel (0 for A) of the device at that address,
    // for the device list; fixed from the open to the close.
    bool Reaches(uint8_t bus, uint8_t address, int interface) const
    {
        return bus_ == bus && address_ == address && interface_ == interface;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Of a step that comes in two forms, the one named Locked runs with the
    // lock it needs held, and the other takes that lock itself.
    FT_STATUS Start() REQUIRES(contextLock_) EXCLUDES(lock_);
    void Stop() EXCLUDES(lock_);
    static void LIBUSB_CALL OnInDone(libusb_transfer *transfer);
    static void LIBUSB_CALL OnOutDone(libusb_transfer *transfer);
    void InDone(libusb_transfer *transfer) EXCLUDES(lock_);
    void OutDone(libusb_transfer *transfer) EXCLUDES(lock_);

    // A transfer ended: the others learn of it, and a stalled endpoint's
    // halt is cleared outside the lock.
    void Changed(const libusb_transfer *transfer) REQUIRES(lock_);
    // Bytes came: once a mebibyte has, the time it took tells how long the
    // transfers in flight cover the stream.
    void Paced(uint32_t bytes) REQUIRES(lock_);
    // Resubmits what a full queue or a failure held back.
    void KeepReceiving() REQUIRES(lock_);
    void KeepTransmitting() REQUIRES(lock_);
    // Submits the transfers a half made ready with the lock released, so a
    // caller woken by new data or room takes it while libusb submits, and
    // takes back under the lock those whose submit failed.
    void Launch(libusb_transfer *const *ready, int count) REQUIRES(lock_);
    // Waits until no submit is under way, so a cancel reaches every transfer.
    void AwaitLaunches(MutexLock &held) REQUIRES(lock_);
    // What a submit's result says of the device.
    void Submitted(int result) REQUIRES(lock_);
    // The failure a transfer left, once; a lost device, every time.
    FT_STATUS TakeFailure() REQUIRES(lock_);
    // Why a call may not act on the chip: the handle is being closed, or
    // the device is gone; FT_OK when it may.
    FT_STATUS RefusalLocked() REQUIRES(lock_);
    FT_STATUS Refusal() EXCLUDES(lock_)
    {
        MutexLock held(&lock_);
        return RefusalLocked();
    }
    // Once the device is gone, waits for the IN transfers still coming
    // back, so the queue holds all it will when the loss is told.
    void SettleAfterLoss(MutexLock &held) REQUIRES(lock_);
    // With no transfer in flight nothing would tell of an unplug: asks
    // usbfs, which answers every request on a device that is gone so.
    void ProbeDevice() REQUIRES(lock_);
    // Waits for a change after the count seen, until timeoutMs (0: no
    // limit) after start, running libusb's events meanwhile; false, without
    // waiting, once that time has passed. A start left unset is set by the
    // first wait, so a call that finds what it came for reads no clock. A
    // caller that let the lock go since it looked passes what it saw then.
    bool WaitForChange(MutexLock &held, Clock::time_point &start, uint32_t timeoutMs, uint64_t seen)
        REQUIRES(lock_);
    bool WaitForChange(MutexLock &held, Clock::time_point &start, uint32_t timeoutMs)
        REQUIRES(lock_)
    {
        return WaitForChange(held, start, timeoutMs, changes_);
    }
    // Takes up to count bytes off the receive queue into bytes, copying
    // them with the lock let go, so a completion on another thread does
    // not wait for the copy; returns how many.
    uint32_t CopyOut(uint8_t *bytes, uint32_t count) REQUIRES(lock_);
    // Cancels the IN transfers and waits for them; their data is dropped.
    void PauseReceive(MutexLock &held) REQUIRES(lock_);
    // Drops what is queued and cancels the transfer on its way, waiting.
    void DiscardTransmit(MutexLock &held) REQUIRES(lock_);
    // Waits up to kCloseDrainMs for the chip to take what is queued.
    void DrainTransmit(MutexLock &held) REQUIRES(lock_);
    // A control request to the chip, which send makes on libftdi's context
    // and gives libftdi's result of: refused as Refusal says, and made with
    // the events on this thread, as libusb's synchronous transfers need. A
    // failed one may be the first sign that the device is gone.
    // ControlLocked refuses nothing, for a call that looked once before
    // several requests.
    template <class Send>
    FT_STATUS Control(const char *what, Send send) EXCLUDES(contextLock_, lock_);
    template <class Send>
    FT_STATUS ControlLocked(const char *what, Send send) REQUIRES(contextLock_) EXCLUDES(lock_);

    Mutex contextLock_ ACQUIRED_BEFORE(lock_);
    ftdi_context context_ GUARDED_BY(contextLock_){};
    bool contextReady_ GUARDED_BY(contextLock_) = false;
    bool usbOpen_ GUARDED_BY(contextLock_) = false;
    // libusb's own, taken from the context once it is open and fixed until
    // the close: what the event thread runs and the probe asks.
    libusb_context *usbContext_ = nullptr;
    libusb_device_handle *usbDevice_ = nullptr;
    int interface_ = 0;
    uint8_t bus_ = 0;
    uint8_t address_ = 0;
    EventTurns events_;

    Mutex lock_;
    fifo_locking::CondVar launched_; // a submit under way ended
    Receiver receiver_ GUARDED_BY(lock_);
    Transmitter transmitter_ GUARDED_BY(lock_);
    // Data came, room freed, a transfer ended, a close began: changed with
    // the lock held, read without it by a wait inside libusb's events.
    std::atomic<uint64_t> changes_{0};
    int launching_ GUARDED_BY(lock_) = 0;       // submits under way with the lock released
    uint64_t statusSeen_ GUARDED_BY(lock_) = 0; // changes_ at the last status call
    uint32_t rxTold_ GUARDED_BY(lock_) = 0;     // the counts it told
    uint32_t txTold_ GUARDED_BY(lock_) = 0;
    uint32_t readTimeoutMs_ GUARDED_BY(lock_) = 0; // 0: no limit
    uint32_t writeTimeoutMs_ GUARDED_BY(lock_) = 0;
    bool deviceLost_ GUARDED_BY(lock_) = false;   // for good: the device is gone
    bool pendingError_ GUARDED_BY(lock_) = false; // once: a transfer failed
    bool closing_ GUARDED_BY(lock_) = false;      // a close has begun
    uint64_t haltsCleared_ GUARDED_BY(lock_) = 0; // IN halts cleared, nothing lost
    uint32_t paceBytes_ GUARDED_BY(lock_) = 0;    // received since paceStart_
    Clock::time_point paceStart_ GUARDED_BY(lock_){};
};

} // namespace fifo_libftdi

#endif
