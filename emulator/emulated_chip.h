// An FTDI chip of the high-speed family as the Linux usbdevfs interface sees
// it: descriptors, the vendor requests a driver sends, and the FIFO side as
// the silicon behaves. A source feeds the chip's receive FIFO at its rate;
// bulk IN transfers are filled from that FIFO as time passes, packet by
// packet with two modem-status bytes in front of each, and a transfer that
// is not full completes when the latency timer runs out. Bulk OUT transfers
// drain into a transmit FIFO that a sink empties at its own rate. It
// answers the ioctls that libusb sends to the device node, whichever
// transport brings them.
#ifndef FIFO_EMULATOR_EMULATED_CHIP_H
#define FIFO_EMULATOR_EMULATED_CHIP_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "byte_fifo.h"
#include "usbfs_call.h"

namespace fifo_emulator {

// A rate no source or sink of this emulator limits itself to.
const uint64_t kUnlimited = UINT64_MAX;

struct ChipModel {
    uint16_t productId;
    uint16_t bcdDevice;
    int channels;
    std::string serial;
    uint32_t fifoBytes; // each way, per channel
    // False: the device shows no configuration, and a host's request to set
    // one is refused as busy, as when another driver holds the device.
    bool configured = true;
};

ChipModel SingleChannelChip(const std::string &serial); // FT232H: 0403:6014, 1 KiB FIFOs
ChipModel DualChannelChip(const std::string &serial);   // FT2232H: 0403:6010, 4 KiB FIFOs

// Where the chip's receive data comes from, besides bytes scheduled by hand.
enum class Source { None, Counter };
enum class WhenFull { Stall, Drop };

struct Stream {
    Source source = Source::None;
    uint64_t rate = kUnlimited; // bytes per second into the receive FIFO
    WhenFull whenFull = WhenFull::Stall;
    uint64_t sinkRate = kUnlimited; // bytes per second out of the transmit FIFO; 0 takes none
    // When not 0, the source makes only this many bytes (dropped ones
    // included), starting at each receive purge, as a board told to send
    // one burst once the host is ready.
    uint64_t burst = 0;
};

// What a fault rule applies to: a vendor request by its code (and value),
// or the bulk transfers of one direction.
enum class Target { VendorRequest, BulkIn, BulkOut };
enum class How { Hang, Stall, Eproto, Enodev, Overflow, Unplug };

struct FaultRule {
    Target target;
    uint8_t request = 0; // for VendorRequest
    int value = -1;      // for VendorRequest: -1 matches any value
    uint32_t nth = 0;    // the nth matching event, from 1; 0: every one
    How how = How::Stall;
};

// One thing the host did on the wire, as the chip saw it.
struct WireEvent {
    uint64_t microseconds; // since the chip was attached
    std::string text;
};

// What the host wrote to one channel, kept as a count and a digest rather
// than the bytes, so a long run costs no memory.
struct WrittenBytes {
    uint64_t count = 0;
    uint64_t digest = kEmptyDigest;
    static const uint64_t kEmptyDigest = 0xcbf29ce484222325ull;
};
// The digest of bytes following those digest already covers (FNV-1a).
uint64_t Digest(const uint8_t *bytes, size_t count, uint64_t digest = WrittenBytes::kEmptyDigest);

struct VendorRequest {
    uint64_t microseconds;
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
};

// Totals over all channels since the chip was attached.
struct Tally {
    uint64_t produced = 0;  // by the source, lost bytes included
    uint64_t delivered = 0; // data bytes the host received
    uint64_t lost = 0;      // dropped at a full receive FIFO
    // Of those, while streaming: from the first MiB the host took after a
    // receive purge to its next request to the chip.
    uint64_t lostStreaming = 0;
    uint64_t lossEvents = 0;         // runs of dropped bytes
    uint64_t lossEventsCounter8 = 0; // of those, runs a byte counter shows
    // Since the last receive purge: runs of dropped bytes whose next byte
    // reached the host after a byte before it, the breaks a reader of the
    // stream sees, and of those the ones an 8-bit counter check can see.
    uint64_t breaksDelivered = 0;
    uint64_t breaksDeliveredCounter8 = 0;
    uint64_t stalledMicroseconds = 0;
    uint64_t stalledStreamingMicroseconds = 0;
    uint64_t streamingMicroseconds = 0;
    uint64_t overflowed = 0; // data bytes of packets that did not fit an IN buffer
    uint64_t hostWrote = 0;  // bytes of the host's bulk OUT transfers
    uint64_t sinkTook = 0;
    uint64_t mostInFlight = 0;       // IN URBs the host had waiting at once
    uint64_t mostInBytesWaiting = 0; // the bytes those URBs asked for, at most at once
    uint64_t largestInUrb = 0;
};

class EmulatedChip {
public:
    using Clock = std::chrono::steady_clock;

    explicit EmulatedChip(ChipModel model, Stream stream = {});
    ~EmulatedChip();
    EmulatedChip(const EmulatedChip &) = delete;
    EmulatedChip &operator=(const EmulatedChip &) = delete;

    const ChipModel &Model() const { return model_; }

    // Behaviour; set before the program under test runs.
    void AddFault(FaultRule rule);
    void RefuseDetach(); // the kernel serial driver will not let go
    void ScheduleReceive(int channel, uint32_t millisecondsAfterClaim, std::vector<uint8_t> bytes);
    void SetSinkRate(uint64_t bytesPerSecond);
    // Whether the host controller takes a scatter-gather list for a bulk
    // transfer, as an xHCI host does (the default): libusb then sends any
    // transfer as one URB; without it, as a series of URBs of 16 KiB.
    void SetScatterGather(bool offered);

    // What happened; an event's microseconds count from this instant.
    Clock::time_point AttachedAt() const { return attachedAt_; }
    std::vector<WireEvent> Events() const;
    std::vector<VendorRequest> VendorRequests() const;
    WrittenBytes Written(int channel) const;
    Tally Totals() const;
    bool KernelDriverBound(int channel) const;
    // The source's count when the chip-to-host FIFO was last purged: the
    // first byte a host may see after it.
    uint64_t SourceCountAtReceivePurge(int channel) const;

    // For a transport: answers one ioctl, returning 0 or its errno.
    int Ioctl(UsbfsCall &call);
    // A descriptor is closed: what it held is released, as the kernel does.
    void Closed(const Opener *opener);
    // Moves the chip's own time on (its source, timers and sink), and
    // tells when it next has something to do with no call from the host;
    // Clock::time_point::max() when only the host can move it on.
    Clock::time_point Run();
    // The same as Run last told, or as it would after the latest ioctl.
    Clock::time_point Due() const;
    bool HasCompleted(const Opener *opener) const;
    bool Unplugged() const;

private:
    struct PendingUrb {
        UrbMemory memory;
        int channel;
        // Held for as long as the URB is, so a descriptor closed meanwhile
        // can still be asked whether it is.
        std::shared_ptr<Opener> client;
        Clock::time_point timerFrom; // the latency timer of an IN transfer
        // A fault rule met this URB: it fails with this errno, or is never
        // answered, when its turn on the endpoint comes, and no sooner than
        // the bus could have answered it, once the client has done something
        // besides submitting (a driver submits the URBs of one transfer
        // together, and a host controller has them all before it answers).
        Clock::time_point submittedAt;
        bool clientMovedOn = false;
        int fault = 0;
        bool hang = false;
    };
    struct Arrival {
        uint32_t millisecondsAfterClaim;
        std::vector<uint8_t> bytes;
    };
    // The source that feeds a channel's receive FIFO.
    struct SourceState {
        uint64_t counter = 0; // the next value, dropped bytes included
        uint64_t burstLeft = 0;
        uint64_t lossRun = 0; // bytes dropped since the source last got one in
        uint64_t counterAtPurge = 0;
        double credit = 0; // bytes the rate allows that are not yet made
    };
    // Where the stream a host reads has breaks: bytes into and out of the
    // receive FIFO since the claim, and where in that order a run of
    // dropped bytes left a break.
    struct BreakTally {
        struct Break {
            uint64_t at;
            bool seenByCounter8;
        };
        uint64_t entered = 0;
        uint64_t left = 0;
        uint64_t deliveredSincePurge = 0;
        std::deque<Break> breaks;
        bool streamingEnded = true; // a request came since the first MiB after the purge
    };
    // The transmit FIFO and the sink that empties it.
    struct Sink {
        uint32_t count = 0; // bytes in the transmit FIFO
        double credit = 0;
        WrittenBytes written;
    };
    // The URBs one endpoint has waiting, in the order they came.
    struct Endpoint {
        std::deque<PendingUrb> urbs;
        // The series of split URBs of the current transfer ended short or
        // failed.
        bool seriesStopped = false;
        // A stalled endpoint answers nothing more until the host clears the
        // halt, as a host controller's halted endpoint does.
        bool halted = false;
    };
    struct Channel {
        explicit Channel(size_t fifoBytes) : receive(fifoBytes) {}
        bool kernelDriverBound = true;
        bool claimed = false;
        std::shared_ptr<Opener> claimedBy; // the descriptor holding the claim
        Clock::time_point claimedAt;
        uint8_t latencyMs = 16;
        Clock::time_point lastAdvance;
        ByteFifo receive;
        std::vector<uint8_t> scheduled; // arrived by hand, waiting for FIFO room
        std::vector<Arrival> schedule;
        SourceState source;
        BreakTally tally;
        Sink sink;
        Endpoint in;
        Endpoint out;
    };
    struct Rule {
        FaultRule rule;
        uint32_t seen = 0;
    };

    void NoteClientMovedOn(const Opener *client);
    // The ioctls, each returning 0 or an errno.
    int Capabilities(UsbfsCall &call);
    int GetDriver(UsbfsCall &call);
    int DriverIoctl(UsbfsCall &call); // the kernel driver's detach and attach
    int Claim(UsbfsCall &call);
    int ReleaseInterface(UsbfsCall &call);
    int ClearHalt(UsbfsCall &call);
    // The interface number an ioctl names, or -1 when the chip has none such.
    int InterfaceArgument(UsbfsCall &call) const;
    int Answer(UsbfsCall &call);
    int SubmitUrb(UsbfsCall &call);
    // Each returns 0, or the errno that refuses the URB at its submit.
    int SubmitControl(PendingUrb pending);
    int SubmitBulk(PendingUrb pending);
    int DiscardUrb(UsbfsCall &call);
    int ReapUrb(UsbfsCall &call);
    // When the chip next moves on by itself; the lock is held.
    Clock::time_point NextDue(Clock::time_point now) const;
    // Returns 0, or the errno of a failed request; hung is set for a request
    // left unanswered.
    int Control(const uint8_t *setup, uint8_t *data, int *actualLength, bool *hung);
    void Advance();
    void AdvanceReceive(Channel &channel, Clock::time_point now, double seconds);
    // The steps of AdvanceReceive: bytes scheduled by hand that are due,
    // what the source may make in the interval, its bytes into the FIFO,
    // what the full FIFO refused, and the latency timer.
    struct Offer {
        uint64_t bytes = 0;
        bool endless = false; // an unlimited source without a burst
    };
    void TakeScheduled(Channel &channel, Clock::time_point now);
    Offer SourceOffer(Channel &channel, double seconds);
    // Up to count of the source's bytes into the FIFO; how many fitted.
    uint64_t PutProduced(Channel &channel, uint64_t count);
    void RefuseOffered(Channel &channel, uint64_t offered);
    void RunLatencyTimer(Channel &channel, Clock::time_point now);
    void AdvanceTransmit(Channel &channel, double seconds);
    // Completes the oldest IN transfer, and the rest of its series with it
    // when it ends short or fails.
    void FinishIn(Channel &channel, int status, Clock::time_point now);
    // The same for the oldest OUT transfer.
    void FinishOut(Channel &channel, int status);
    // The URB at the head of an endpoint completes; a failure halts the
    // endpoint on a stall and stops the rest of its series.
    void Finished(Endpoint &endpoint, PendingUrb done, int status);
    // Ends the rest of the series after a failed or short URB of client's.
    void StopSeries(Endpoint &endpoint, const Opener *client);
    // Fills the oldest IN transfers from the FIFO; false once none takes more.
    bool FillIn(Channel &channel, Clock::time_point now);
    static bool Streaming(const Channel &channel);
    // Up to count bytes into the receive FIFO; how many fitted.
    static size_t PutReceived(Channel &channel, const uint8_t *bytes, size_t count);
    // Moves up to most bytes out of the receive FIFO to the host.
    uint32_t TakeReceived(Channel &channel, uint8_t *out, uint32_t most);
    void Complete(PendingUrb pending, int status);
    void Unplug();
    // The fault for this event, or false when it goes through.
    bool FaultFor(Target target, uint8_t request, uint16_t value, How *how);
    // Ends a claim, dropping the reference to its holder.
    static void ReleaseClaim(Channel &channel);
    // Ends the claim and the URBs of a holder whose descriptor is closed.
    void ForgetClosedHolder(Channel &channel);
    int ChannelOfIndex(uint16_t index) const;
    int ChannelOfEndpoint(uint8_t endpoint) const;
    // Drops the URBs that owned says so of, with the references they hold.
    template <typename Queue, typename Owned> static void Release(Queue &queue, Owned owned);
    void Record(const std::string &text);
    uint64_t Microseconds(Clock::time_point when) const;

    ChipModel model_;
    Stream stream_;
    const Clock::time_point attachedAt_ = Clock::now();

    mutable std::mutex mutex_;
    std::vector<Channel> channels_;
    std::vector<Rule> faults_;
    bool unplugged_ = false;
    bool refuseDetach_ = false;
    bool scatterGather_ = true;
    Clock::time_point due_ = Clock::time_point::max();
    std::deque<PendingUrb> hung_; // answered only when the host discards them
    std::deque<PendingUrb> completed_;
    std::vector<WireEvent> events_;
    std::vector<VendorRequest> requests_;
    Tally tally_;
};

} // namespace fifo_emulator

#endif
