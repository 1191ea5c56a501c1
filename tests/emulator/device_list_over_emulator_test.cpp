// The libftdi adapter's device list over emulated chips: what each chip's
// descriptors and strings give, one entry per channel, and who holds each
// channel, told without taking it from them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <libusb.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "listed_devices.h"
#include "testbed.h"
#include "transport_under_test.h"

using fifo_emulator::EmulatedChip;
using ::testing::ElementsAre;

namespace {

// Flags of a channel that nobody but this process holds: the speed bit alone, whether or not this
// process has it open.
const uint32_t kHiSpeed = FT_FLAGS_HISPEED;
// The opened bit is expected for the kernel's serial driver and another program's claim alike, and
// for a chip this user may not open.
const uint32_t kHeld = FT_FLAGS_HISPEED | FT_FLAGS_OPENED;
// Vendor ID in the upper 16 bits, product ID in the lower: 0x0403 and 0x6014.
const uint32_t kFt232hId = 0x04036014;
const uint32_t kFt2232hId = 0x04036010;

// The model comes in by value, so the caller's copy is untouched, and the blank image is made from
// the model it is then stored in.
fifo_emulator::ChipModel BlankChip(fifo_emulator::ChipModel model)
{
    model.eeprom = fifo_emulator::EepromImage(model, eeprom_codec::BuiltInImage::Blank);
    return model;
}

// Compares the whole event text, so the channel number has to be part of it, as in "release 1".
bool Happened(const EmulatedChip &chip, const std::string &text)
{
    const std::vector<fifo_emulator::WireEvent> events = chip.Events();
    return std::any_of(events.begin(), events.end(),
                       [&](const fifo_emulator::WireEvent &event) { return event.text == text; });
}

// A program of its own on the chip at that port: its own libusb, which
// takes a channel from the kernel's serial driver and may claim it.
class OtherProgram {
public:
    // Looks for the chip by bus 1 and port number. With no match handle_ stays null, so Detach and
    // Claim need a chip attached at that port first. The open handle keeps its own reference to
    // the device, which is why the list can be freed here with its references dropped.
    explicit OtherProgram(int port)
    {
        libusb_init(&usb_);
        libusb_device **devices = nullptr;
        const ssize_t count = libusb_get_device_list(usb_, &devices);
        for (ssize_t index = 0; index < count; ++index) {
            if (libusb_get_port_number(devices[index]) == port &&
                libusb_get_bus_number(devices[index]) == 1) {
                libusb_open(devices[index], &handle_);
            }
        }
        libusb_free_device_list(devices, 1);
    }
    // The handle belongs to the context, so it is closed before the context goes. Closing it also
    // ends the claims made through it.
    ~OtherProgram()
    {
        if (handle_ != nullptr) {
            libusb_close(handle_);
        }
        libusb_exit(usb_);
    }
    bool Detach(int channel) { return libusb_detach_kernel_driver(handle_, channel) == 0; }
    bool Claim(int channel) { return libusb_claim_interface(handle_, channel) == 0; }

private:
    libusb_context *usb_ = nullptr;
    libusb_device_handle *handle_ = nullptr;
};

class DeviceListTest : public ::testing::Test {
protected:
    fifo_emulator::Testbed bus_{TransportUnderTest()};
};

// The location holds the bus in its top byte and the port in the next: the first chip attached is
// on bus 1, port 2, so 0x01020000, and the fourth on port 5, so 0x01050000. Both channels of a
// dual chip share one location and differ by the letter after serial and description. A blank
// chip's serial stays empty, with no letter added.
TEST_F(DeviceListTest, EachChipListsItsChannelsWithItsStringsAndPort)
{
    bus_.Attach(fifo_emulator::SingleChannelChip("FT1AAAAA"));
    bus_.Attach(fifo_emulator::DualChannelChip("FT2BBBBB"));
    bus_.Attach(BlankChip(fifo_emulator::SingleChannelChip("")));
    bus_.Attach(BlankChip(fifo_emulator::DualChannelChip("")));
    // The kernel's serial driver holds every channel of a chip just
    // plugged in.
    EXPECT_THAT(
        ListedDevices(),
        ElementsAre(
            ListedDevice{kHeld, FT_DEVICE_232H, kFt232hId, 0x01020000, "FT1AAAAA", "FT232H"},
            ListedDevice{kHeld, FT_DEVICE_2232H, kFt2232hId, 0x01030000, "FT2BBBBBA",
                         "Dual RS232-HS A"},
            ListedDevice{kHeld, FT_DEVICE_2232H, kFt2232hId, 0x01030000, "FT2BBBBBB",
                         "Dual RS232-HS B"},
            ListedDevice{kHeld, FT_DEVICE_232H, kFt232hId, 0x01040000, "", "Single RS232-HS"},
            ListedDevice{kHeld, FT_DEVICE_2232H, kFt2232hId, 0x01050000, "", "Dual RS232-HS A"},
            ListedDevice{kHeld, FT_DEVICE_2232H, kFt2232hId, 0x01050000, "", "Dual RS232-HS B"}));
}

TEST_F(DeviceListTest, TellsWhoHoldsEachChannelAndTakesNoneFromThem)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::DualChannelChip("FT2BBBBB"));
    EmulatedChip &other = bus_.Attach(fifo_emulator::SingleChannelChip("FT1AAAAA"));
    // Port 2 is where the first chip attached sits, here the dual one.
    OtherProgram program(2);
    // Channel A: another program's; channel B: nobody's.
    ASSERT_TRUE(program.Detach(0) && program.Claim(0) && program.Detach(1));
    // An array and not a literal, since FT_OpenEx takes a pointer to non-const data.
    char serial[] = "FT1AAAAA";
    FT_HANDLE mine = nullptr;
    ASSERT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &mine), FT_STATUS{FT_OK});
    const std::vector<ListedDevice> entries = ListedDevices();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].flags, kHeld) << "another program's claim";
    EXPECT_EQ(entries[0].handle, nullptr);
    EXPECT_EQ(entries[1].flags, kHiSpeed) << "nobody's";
    EXPECT_EQ(entries[1].handle, nullptr);
    EXPECT_EQ(entries[2].flags, kHiSpeed) << "this process's own is not another's";
    EXPECT_EQ(entries[2].handle, mine);
    // A release needs a claim before it, so this event shows that the listing tested channel B by
    // claiming it for a moment.
    EXPECT_TRUE(Happened(chip, "release 1")) << "the look at channel B let it go";
    EXPECT_FALSE(Happened(other, "attach 0")) << "the open channel stayed this process's";
    ASSERT_EQ(FT_Close(mine), FT_STATUS{FT_OK});
    // Entry 2 is the single-channel chip, after the dual chip's two.
    EXPECT_EQ(ListedDevices()[2].flags, kHeld) << "closed, it went back to the serial driver";
    EXPECT_TRUE(other.KernelDriverBound(0));
    char channelB[] = "FT2BBBBBB";
    ASSERT_EQ(FT_OpenEx(channelB, FT_OPEN_BY_SERIAL_NUMBER, &mine), FT_STATUS{FT_OK})
        << "no claim of the listing's own is left on the channel it looked at";
    EXPECT_EQ(FT_Close(mine), FT_STATUS{FT_OK});
}

TEST_F(DeviceListTest, ChannelsHeldByTheSerialDriverStayBound)
{
    EmulatedChip &chip = bus_.Attach(fifo_emulator::DualChannelChip("FT2BBBBB"));
    // The entries don't matter here; the call is made for the events it may leave on the chip.
    ListedDevices();
    EXPECT_TRUE(chip.KernelDriverBound(0) && chip.KernelDriverBound(1));
    EXPECT_FALSE(Happened(chip, "detach 0") || Happened(chip, "detach 1"));
    EXPECT_FALSE(Happened(chip, "claim 0") || Happened(chip, "claim 1"));
}

TEST_F(DeviceListTest, ChipTheUserMayNotOpenIsListedFromItsDescriptor)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to list as another user";
    }
    const uid_t kNobody = 65534;
    bus_.Attach(fifo_emulator::DualChannelChip("FT2BBBBB"));
    bus_.RestrictDeviceNodesToRoot();
    // Only the effective user changes. The real user stays root, which is what lets the process
    // switch back below.
    ASSERT_EQ(seteuid(kNobody), 0);
    const std::vector<ListedDevice> entries = ListedDevices();
    // Root is restored before the entries are checked, so a failed check can't leave later tests
    // running as the other user.
    ASSERT_EQ(seteuid(0), 0);
    // ID, type and location are known without opening the chip; the strings have to be read from
    // it, so they are empty. Two entries still appear, one for each channel.
    EXPECT_THAT(entries,
                ElementsAre(ListedDevice{kHeld, FT_DEVICE_2232H, kFt2232hId, 0x01020000, "", ""},
                            ListedDevice{kHeld, FT_DEVICE_2232H, kFt2232hId, 0x01020000, "", ""}));
}

} // namespace
