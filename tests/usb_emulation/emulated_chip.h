// An FTDI chip of the high-speed family as the Linux usbdevfs interface sees
// it: descriptors, the vendor requests the adapter sends, bulk IN packets
// led by two modem-status bytes, and faults on demand. It answers the
// ioctls that libusb sends to the device node umockdev gives the program.
#ifndef FIFO_USB_EMULATION_EMULATED_CHIP_H
#define FIFO_USB_EMULATION_EMULATED_CHIP_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <umockdev.h>

namespace usb_emulation {

struct ChipModel {
    uint16_t productId;
    uint16_t bcdDevice;
    int channels;
    std::string serial;
};

ChipModel SingleChannelChip(const std::string &serial); // 0403:6014, one interface
ChipModel DualChannelChip(const std::string &serial);   // 0403:6010, two interfaces

// What a fault rule applies to: a vendor request by its code, or the bulk
// transfers of one direction.
enum class Target { VendorRequest, BulkIn, BulkOut };

struct FaultRule {
    Target target;
    uint8_t request; // for VendorRequest
    uint32_t nth;    // counted per target (and request), from 1
    int error;       // EPIPE for a stall, or ENODEV, EPROTO
};

// One thing the host did on the wire, as the chip saw it.
struct WireEvent {
    uint64_t microseconds; // since the chip was attached
    std::string text;
};

class EmulatedChip {
public:
    explicit EmulatedChip(ChipModel model);
    ~EmulatedChip();
    EmulatedChip(const EmulatedChip &) = delete;
    EmulatedChip &operator=(const EmulatedChip &) = delete;

    const ChipModel &Model() const { return model_; }
    std::vector<uint8_t> Descriptors() const;

    // Behaviour; set before the program under test runs.
    void AddFault(FaultRule rule);
    void UnplugOn(uint8_t request, uint32_t nth); // the device vanishes at that request
    void RefuseDetach();                          // the kernel serial driver will not let go
    void ScheduleReceive(int channel, uint32_t millisecondsAfterClaim, std::vector<uint8_t> bytes);

    // What happened.
    std::vector<WireEvent> Events() const;
    std::vector<uint8_t> Written(int channel) const;

    // The umockdev handler, for the testbed to attach.
    UMockdevIoctlBase *Handler() const { return handler_; }

private:
    struct PendingUrb {
        UMockdevIoctlData *urb;
        UMockdevIoctlData *buffer;
        int channel;
        std::chrono::steady_clock::time_point submitted;
        UMockdevIoctlClient *client;
    };
    struct Arrival {
        uint32_t millisecondsAfterClaim;
        std::vector<uint8_t> bytes;
    };
    struct Channel {
        bool kernelDriverBound = true;
        bool claimed = false;
        std::chrono::steady_clock::time_point claimedAt;
        uint8_t latencyMs = 16;
        std::deque<uint8_t> receive;
        std::vector<Arrival> schedule;
        std::vector<uint8_t> written;
    };

    static gboolean OnIoctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self);
    static void OnVanished(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self);
    void Ioctl(UMockdevIoctlClient *client);
    void SubmitUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void DiscardUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void ReapUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    int Control(const uint8_t *setup, uint8_t *data, int *actualLength);
    void PromotePendingIn();
    void FillInPackets(PendingUrb &pending);
    int FaultFor(Target target, uint8_t request);
    int ChannelOfIndex(uint16_t index) const;
    int ChannelOfEndpoint(uint8_t endpoint) const;
    // Drops the URBs that owned says so of, with the references they hold.
    template <typename Queue, typename Owned> static void Release(Queue &queue, Owned owned);
    void Record(const std::string &text);

    ChipModel model_;
    UMockdevIoctlBase *handler_;
    const std::chrono::steady_clock::time_point attachedAt_ = std::chrono::steady_clock::now();

    mutable std::mutex mutex_;
    std::vector<Channel> channels_;
    std::vector<FaultRule> faults_;
    std::vector<uint32_t> vendorCalls_ = std::vector<uint32_t>(256, 0);
    uint32_t bulkInCalls_ = 0;
    uint32_t bulkOutCalls_ = 0;
    bool hasUnplugRule_ = false;
    uint8_t unplugRequest_ = 0;
    uint32_t unplugNth_ = 0;
    bool unplugged_ = false;
    bool refuseDetach_ = false;
    std::vector<PendingUrb> pendingIn_;
    std::deque<PendingUrb> completed_;
    std::vector<WireEvent> events_;
};

} // namespace usb_emulation

#endif
