// Who holds each interface of an emulated chip, as /sys shows it to a
// program that reads it (fifo-list does): the driver link follows the
// detach, usbfs's claim, its release and the attach, and the serial
// driver's tty comes and goes with its binding, numbered as the kernel
// numbers it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <libusb.h>
#include <string>
#include <vector>

#include "chip_settings.h"
#include "command_line.h"
#include "descriptors.h"
#include "device_serial.h"
#include "eeprom_codec.h"
#include "eeprom_image_file.h"
#include "faults.h"
#include "testbed.h"
#include "transport_under_test.h"

namespace {

namespace fs = std::filesystem;

// A bus with an FT2232H on port 2 and an FT232H on port 3.
class SysfsBindingTest : public ::testing::Test {
protected:
    SysfsBindingTest()
    {
        bus_.Attach(fifo_emulator::DualChannelChip(DEVICE_SERIAL));
        bus_.Attach(fifo_emulator::SingleChannelChip("FTWMPJZE"));
        libusb_init(&context_);
    }
    ~SysfsBindingTest() override
    {
        for (libusb_device_handle *handle : handles_) {
            libusb_close(handle);
        }
        libusb_exit(context_);
    }

    fs::path Interface(const std::string &name) const
    {
        return fs::path(bus_.Folder()) / "sys/bus/usb/devices" / name;
    }
    // The interface's driver as its link names it; empty: no link.
    std::string Driver(const std::string &interface) const
    {
        std::error_code error;
        const fs::path link = fs::read_symlink(Interface(interface) / "driver", error);
        return error ? "" : link.filename().string();
    }
    // The serial ports in the interface's folder.
    std::vector<std::string> Ttys(const std::string &interface) const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(Interface(interface), error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("ttyUSB", 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }
    std::vector<std::string> ClassTtys() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto &entry :
             fs::directory_iterator(fs::path(bus_.Folder()) / "sys/class/tty", error)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    libusb_device_handle *Open(uint16_t product)
    {
        libusb_device_handle *handle = libusb_open_device_with_vid_pid(context_, 0x0403, product);
        if (handle != nullptr) {
            handles_.push_back(handle);
        }
        return handle;
    }
    void Close(libusb_device_handle *handle)
    {
        handles_.erase(std::find(handles_.begin(), handles_.end(), handle));
        libusb_close(handle);
    }

    fifo_emulator::Testbed bus_{TransportUnderTest()};
    libusb_context *context_ = nullptr;
    std::vector<libusb_device_handle *> handles_;
};

const uint16_t kDualChannel = 0x6010;
const uint16_t kSingleChannel = 0x6014;

std::string Read(const fs::path &path)
{
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    return text;
}

TEST_F(SysfsBindingTest, SerialDriverMakesATtyOfEachChannelNumberedInAttachOrder)
{
    const std::pair<const char *, const char *> ports[] = {
        {"1-2:1.0", "ttyUSB0"}, {"1-2:1.1", "ttyUSB1"}, {"1-3:1.0", "ttyUSB2"}};
    for (const auto &port : ports) {
        SCOPED_TRACE(port.first);
        EXPECT_EQ(Driver(port.first), "ftdi_sio");
        ASSERT_EQ(Ttys(port.first), std::vector<std::string>{port.second});
        const fs::path tty = Interface(port.first) / port.second / "tty" / port.second;
        EXPECT_EQ(Read(tty / "dev"), "188:" + std::string(port.second).substr(6));
        // The tty class's entry is the tty's own folder.
        EXPECT_TRUE(fs::equivalent(fs::path(bus_.Folder()) / "sys/class/tty" / port.second, tty));
    }
    EXPECT_EQ(ClassTtys(), (std::vector<std::string>{"ttyUSB0", "ttyUSB1", "ttyUSB2"}));
}

TEST_F(SysfsBindingTest, DriverLinkFollowsTheDetachTheClaimTheReleaseAndTheAttach)
{
    libusb_device_handle *dual = Open(kDualChannel);
    ASSERT_NE(dual, nullptr);
    ASSERT_EQ(libusb_detach_kernel_driver(dual, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(Driver("1-2:1.0"), "") << "detached";
    EXPECT_TRUE(Ttys("1-2:1.0").empty()) << "the serial port goes with its driver";
    EXPECT_EQ(Driver("1-2:1.1"), "ftdi_sio") << "the other channel keeps its driver";

    ASSERT_EQ(libusb_claim_interface(dual, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(Driver("1-2:1.0"), "usbfs") << "claimed";
    EXPECT_TRUE(Ttys("1-2:1.0").empty());

    ASSERT_EQ(libusb_release_interface(dual, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(Driver("1-2:1.0"), "") << "released";

    ASSERT_EQ(libusb_attach_kernel_driver(dual, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(Driver("1-2:1.0"), "ftdi_sio") << "attached again";
    EXPECT_EQ(Ttys("1-2:1.0"), std::vector<std::string>{"ttyUSB0"});
}

TEST_F(SysfsBindingTest, ReboundChannelTakesTheLowestFreeTty)
{
    libusb_device_handle *dual = Open(kDualChannel);
    libusb_device_handle *single = Open(kSingleChannel);
    ASSERT_NE(dual, nullptr);
    ASSERT_NE(single, nullptr);
    ASSERT_EQ(libusb_detach_kernel_driver(dual, 0), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_detach_kernel_driver(single, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(ClassTtys(), std::vector<std::string>{"ttyUSB1"});

    // The FT232H's channel, bound first, takes the number the FT2232H's
    // channel A let go of; then channel A takes the next free one.
    ASSERT_EQ(libusb_attach_kernel_driver(single, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(Ttys("1-3:1.0"), std::vector<std::string>{"ttyUSB0"});
    ASSERT_EQ(libusb_attach_kernel_driver(dual, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(Ttys("1-2:1.0"), std::vector<std::string>{"ttyUSB2"});
    EXPECT_EQ(ClassTtys(), (std::vector<std::string>{"ttyUSB0", "ttyUSB1", "ttyUSB2"}));
}

TEST_F(SysfsBindingTest, ClosingTheDescriptorEndsItsClaim)
{
    libusb_device_handle *single = Open(kSingleChannel);
    ASSERT_NE(single, nullptr);
    ASSERT_EQ(libusb_detach_kernel_driver(single, 0), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_claim_interface(single, 0), LIBUSB_SUCCESS);
    ASSERT_EQ(Driver("1-3:1.0"), "usbfs");
    Close(single);
    // Over the socket the chip hears of the close when umockdev's server
    // does, a moment after it; the case's own time limit bounds the wait.
    // Over the socket the chip hears of the close when it next hears from
    // the bus, here a look at the interface's driver as another program
    // makes it.
    libusb_device_handle *again = Open(kSingleChannel);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(libusb_kernel_driver_active(again, 0), 0);
    EXPECT_EQ(Driver("1-3:1.0"), "") << "the kernel binds no driver of its own at the close";
}

TEST_F(SysfsBindingTest, UnpluggedBoardTakesItsTtysAway)
{
    bus_.Attach(fifo_emulator::SingleChannelChip("FTWMPJZF"))
        .AddFault({fifo_emulator::Target::VendorRequest, 0x05, -1, 1, fifo_emulator::How::Unplug});
    EXPECT_EQ(ClassTtys(), (std::vector<std::string>{"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"}));
    libusb_device_handle *handle = nullptr;
    libusb_device **devices = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &devices);
    for (ssize_t at = 0; at < count; ++at) {
        if (libusb_get_port_number(devices[at]) == 4) {
            ASSERT_EQ(libusb_open(devices[at], &handle), LIBUSB_SUCCESS);
            handles_.push_back(handle);
        }
    }
    libusb_free_device_list(devices, 1);
    ASSERT_NE(handle, nullptr);
    unsigned char status[2] = {};
    EXPECT_LT(libusb_control_transfer(handle, 0xC0, 0x05, 0, 1, status, 2, 1000), 0);
    EXPECT_EQ(ClassTtys(), (std::vector<std::string>{"ttyUSB0", "ttyUSB1", "ttyUSB2"}));
}

} // namespace

namespace {

// The serial attribute is the chip's string descriptor in UTF-8, as the
// kernel decodes it: a character outside ASCII in the EEPROM's serial shows
// as its UTF-8 bytes, not as the low byte of its UTF-16 unit.
TEST(SysfsStringsTest, SerialFromAnImageFileShowsInUtf8)
{
    fifo_emulator::ChipSettings settings;
    settings.serial = "FTQWERTY";
    std::vector<uint16_t> image = fifo_emulator::ModelOf(settings).eeprom;
    const auto q = std::find(image.begin(), image.end(), uint16_t{'Q'});
    ASSERT_NE(q, image.end());
    *q = 0x00DC;
    eeprom_codec::SealChecksum(&image);

    fifo_emulator::Testbed bus;
    const std::string file = bus.Folder() + "/umlaut.bin";
    ASSERT_EQ(eeprom_codec::WriteImageFile(file, image, eeprom_codec::Existing::Replace), "");
    ASSERT_EQ(eeprom_codec::ReadImageFile(file, &settings.eepromImage, image.size()), "");
    bus.Attach(fifo_emulator::ModelOf(settings));

    std::ifstream serial(fs::path(bus.Folder()) / "sys/bus/usb/devices/1-2/serial");
    std::string shown;
    std::getline(serial, shown);
    EXPECT_EQ(shown, "FT\xC3\x9CWERTY");
}

// The decoding itself, for the units the chip's EEPROM strings can hold
// and those a kernel drops.
TEST(SysfsStringsTest, DescriptorTextAsTheKernelDecodesIt)
{
    const struct {
        std::vector<uint16_t> units;
        std::string text;
    } cases[] = {
        {{'F', 'T', '1'}, "FT1"},
        {{0x00DC, 0x00EF}, "\xC3\x9C\xC3\xAF"},
        {{0x20AC}, "\xE2\x82\xAC"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{'a', 0xDE00, 'b'}, "ab"}, // a low surrogate alone
        {{'a', 0xD83D, 'b'}, "ab"}, // a high one without its pair
        {{'a', 0xD83D}, "a"},       // a high one at the end
        {{0xD83D, 0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> descriptor = {static_cast<uint8_t>(2 + 2 * c.units.size()), 0x03};
        for (const uint16_t unit : c.units) {
            descriptor.push_back(static_cast<uint8_t>(unit & 0xFF));
            descriptor.push_back(static_cast<uint8_t>(unit >> 8));
        }
        EXPECT_EQ(fifo_emulator::Utf8OfStringDescriptor(descriptor), c.text) << c.text;
    }
}

} // namespace
