// The bus's root hub as a program finds it through usbfs: what it answers
// on its control endpoint, and what usbfs refuses of a hub whose one
// interface the kernel's hub driver holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "device_serial.h"
#include "sysfs_tree.h"
#include "testbed.h"
#include "transport_under_test.h"

namespace {

// Device 1 on bus 1, the address Linux gives a bus's root hub. UsbfsNode opens this path directly,
// whereas LibusbHub finds the hub by its ids.
const char *const kRootHubNode = "/dev/bus/usb/001/001";
// What libusb returns for a stalled control transfer. It is negative, so AnswersAsAnXhciRootHub
// compares no bytes for such a row.
const int kStall = LIBUSB_ERROR_PIPE;

// A bus with an FT2232H on port 2 and an FT232H on port 3.
class RootHubTest : public ::testing::Test {
protected:
    // The request table relies on what is attached here: ports 2 and 3 must answer as connected
    // and port 1 as empty.
    RootHubTest()
    {
        bus_.Attach(fifo_emulator::DualChannelChip(DEVICE_SERIAL));
        bus_.Attach(fifo_emulator::SingleChannelChip("FTWMPJZE"));
    }

    // The fixture outlives the test body, so the handles a test opens are closed while this bus
    // still exists.
    fifo_emulator::Testbed bus_{TransportUnderTest()};
};

// The hub opened through libusb, as lsusb opens it.
class LibusbHub {
public:
    LibusbHub()
    {
        libusb_init(&context_);
        // These are the ids of Linux's USB 2.0 root hubs. The call returns null when nothing
        // matches or the open fails, so the tests assert Handle() before they use it.
        handle_ = libusb_open_device_with_vid_pid(context_, 0x1d6b, 0x0002);
    }
    // The handle belongs to the context, so it must be closed before libusb_exit.
    ~LibusbHub()
    {
        if (handle_ != nullptr) {
            libusb_close(handle_);
        }
        libusb_exit(context_);
    }
    // A copy would close the same handle and exit the same context a second time.
    LibusbHub(const LibusbHub &) = delete;
    LibusbHub &operator=(const LibusbHub &) = delete;

    libusb_device_handle *Handle() const { return handle_; }

private:
    libusb_context *context_ = nullptr;
    libusb_device_handle *handle_ = nullptr;
};

// One control transfer and its expected outcome. The length is both the setup packet's length
// field and the size of the receiving buffer, so it may exceed the answer: HubDescriptor asks for
// 64 bytes and gets 13.
struct RequestCase {
    const char *name;
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    // The bytes answered, or none and a stall.
    std::vector<uint8_t> answer;
    int result; // what libusb returns: the length, or an error
};
FIFO_PRINT_ROW_AS_NAME(RequestCase)

std::vector<uint8_t> String(const std::string &text)
{
    // The first byte counts the whole descriptor, two header bytes and two per character: the 12
    // characters of "0000:00:14.0" give 26. It is a single byte, so text is limited to 126
    // characters.
    std::vector<uint8_t> descriptor = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (const char c : text) {
        // Each character becomes one little-endian UTF-16 unit with a zero high byte, which holds
        // for ASCII text only.
        descriptor.insert(descriptor.end(), {static_cast<uint8_t>(c), 0});
    }
    return descriptor;
}

// The first byte is the descriptor's own length and the third its port count. After 7 fixed bytes
// come two bit maps with a bit per port plus bit 0; 16 ports need 17 bits, so 3 bytes each: 7 + 3
// + 3 = 13.
const std::vector<uint8_t> kHubDescriptor = {13,   0x29, 16,   0x0A, 0x00, 10,  0,
                                             0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
// Port status then port change, each 16 bits, low byte first. 0x0503 is connected, enabled,
// powered and high speed; the empty port's 0x0100 is powered alone. Neither reports a change.
const std::vector<uint8_t> kConnected = {0x03, 0x05, 0, 0};
const std::vector<uint8_t> kEmpty = {0x00, 0x01, 0, 0};

// Rows copy the vectors above during static initialisation, which follows the order of definition,
// so those must stay above this table. Ports count from 1, hence the stalls at 0 and 17. An answer
// cut short keeps its full length inside: HubDescriptorCutShort returns 7 bytes, the first still
// 13.
const RequestCase kRequests[] = {
    {"DeviceStatusSelfPowered", 0x80, 0x00, 0, 0, 2, {0x01, 0x00}, 2},
    {"HubStatus", 0xA0, 0x00, 0, 0, 4, {0, 0, 0, 0}, 4},
    {"PortOfTheFirstChip", 0xA3, 0x00, 0, 2, 4, kConnected, 4},
    {"PortOfTheSecondChip", 0xA3, 0x00, 0, 3, 4, kConnected, 4},
    {"EmptyPortIsPowered", 0xA3, 0x00, 0, 1, 4, kEmpty, 4},
    {"LastPort", 0xA3, 0x00, 0, 16, 4, kEmpty, 4},
    {"PortPastTheLast", 0xA3, 0x00, 0, 17, 4, {}, kStall},
    {"PortZero", 0xA3, 0x00, 0, 0, 4, {}, kStall},
    {"HubDescriptor", 0xA0, 0x06, 0x2900, 0, 64, kHubDescriptor, 13},
    {"HubDescriptorCutShort", 0xA0, 0x06, 0x2900, 0, 7, {13, 0x29, 16, 0x0A, 0x00, 10, 0}, 7},
    {"SuperSpeedHubDescriptor", 0xA0, 0x06, 0x2A00, 0, 64, {}, kStall},
    {"ClearHubFeature", 0x20, 0x01, 0, 0, 0, {}, kStall},
    {"SetPortFeature", 0x23, 0x03, 4, 2, 0, {}, kStall},
    {"ConfigurationCutShort", 0x80, 0x06, 0x0200, 0, 9, {9, 2, 25, 0, 1, 1, 0, 0xE0, 0}, 9},
    {"Product", 0x80, 0x06, 0x0302, 0x0409, 255, String("xHCI Host Controller"), 42},
    {"Serial", 0x80, 0x06, 0x0301, 0x0409, 255, String("0000:00:14.0"), 26},
    {"Languages", 0x80, 0x06, 0x0300, 0, 255, {4, 3, 0x09, 0x04}, 4},
    {"StringPastTheLast", 0x80, 0x06, 0x0304, 0x0409, 255, {}, kStall},
    {"DeviceQualifier", 0x80, 0x06, 0x0600, 0, 10, {}, kStall},
    {"OtherSpeedConfiguration", 0x80, 0x06, 0x0700, 0, 255, {}, kStall},
    {"DebugDescriptor", 0x80, 0x06, 0x0A00, 0, 4, {}, kStall},
    {"VendorRequest", 0xC0, 0x05, 0, 0, 2, {}, kStall},
};

class RootHubRequestTest : public RootHubTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RootHubRequestTest, AnswersAsAnXhciRootHub)
{
    const RequestCase &row = GetParam();
    LibusbHub hub;
    ASSERT_NE(hub.Handle(), nullptr);
    // The filler makes a byte the hub left unwritten show up, even where the row expects zeros.
    std::vector<uint8_t> data(row.length, 0xEE);
    const int result = libusb_control_transfer(hub.Handle(), row.requestType, row.request,
                                               row.value, row.index, data.data(), row.length, 1000);
    ASSERT_EQ(result, row.result);
    if (result >= 0) {
        // Drops the filler past the answer: 64 bytes asked and 13 answered leave 51 that the row
        // does not list.
        data.resize(static_cast<size_t>(result));
        EXPECT_EQ(data, row.answer);
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, RootHubRequestTest, ::testing::ValuesIn(kRequests), CaseName());

TEST_F(RootHubTest, DeviceDescriptorIsTheOneInSys)
{
    LibusbHub hub;
    ASSERT_NE(hub.Handle(), nullptr);
    std::vector<uint8_t> data(64);
    const int result = libusb_control_transfer(hub.Handle(), 0x80, 0x06, 0x0100, 0, data.data(),
                                               static_cast<uint16_t>(data.size()), 1000);
    ASSERT_EQ(result, 18);
    const std::vector<uint8_t> inSys =
        fifo_emulator::RootHub(fifo_emulator::kRootHubPorts).descriptors;
    // Only the leading 18 bytes, the device descriptor's length, are compared; anything after them
    // in inSys is not checked here.
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 18),
              std::vector<uint8_t>(inSys.begin(), inSys.begin() + 18));
}

TEST_F(RootHubTest, HubDriverKeepsItsInterface)
{
    LibusbHub hub;
    ASSERT_NE(hub.Handle(), nullptr);
    EXPECT_EQ(libusb_kernel_driver_active(hub.Handle(), 0), 1);
    EXPECT_EQ(libusb_claim_interface(hub.Handle(), 0), LIBUSB_ERROR_BUSY);
    // Any failure will do here; the DetachHubDriver row pins the errno to EBUSY. The check after
    // it shows that the failed call left the driver bound.
    EXPECT_NE(libusb_detach_kernel_driver(hub.Handle(), 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_kernel_driver_active(hub.Handle(), 0), 1) << "still bound after a detach";
    EXPECT_EQ(libusb_set_configuration(hub.Handle(), 1), LIBUSB_ERROR_BUSY);
}

// The device node opened and driven with usbfs's own ioctls.
class UsbfsNode {
public:
    // A failed open leaves a negative descriptor, so tests assert Open() before the first Call.
    UsbfsNode() : fd_(open(kRootHubNode, O_RDWR)) {}
    ~UsbfsNode() { Close(); }
    UsbfsNode(const UsbfsNode &) = delete;
    UsbfsNode &operator=(const UsbfsNode &) = delete;

    bool Open() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0) {
            close(fd_);
            // Makes a second Close do nothing. One test closes its node midway and the destructor
            // calls Close again; without this, that could close a number since given to another
            // descriptor.
            fd_ = -1;
        }
    }
    // 0, or the errno the ioctl failed with.
    int Call(unsigned long request, void *argument) const
    {
        // Fits requests that return 0 on success. One that returns a byte count, such as
        // USBDEVFS_BULK, would be taken for a failure and yield a stale errno.
        return ioctl(fd_, request, argument) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

struct IoctlCase {
    const char *name;
    // A callable rather than a request number, because the requests take differently shaped
    // arguments.
    std::function<int(const UsbfsNode &)> call;
    int error;
};
FIFO_PRINT_ROW_AS_NAME(IoctlCase)

int WithNumber(const UsbfsNode &node, unsigned long request, unsigned int number)
{
    return node.Call(request, &number);
}

int DriverIoctl(const UsbfsNode &node, int interface, unsigned long code)
{
    // The driver request travels inside USBDEVFS_IOCTL, which names the interface it is meant for.
    // Connect and disconnect carry no data, hence the null pointer.
    usbdevfs_ioctl command{interface, static_cast<int>(code), nullptr};
    return node.Call(USBDEVFS_IOCTL, &command);
}

// The errno depends on the request as well as the target: for the missing interface 1, a claim
// gives ENOENT, a detach EINVAL and a driver query ENODATA.
const IoctlCase kIoctls[] = {
    {"ClaimHubInterface",
     [](const UsbfsNode &node) { return WithNumber(node, USBDEVFS_CLAIMINTERFACE, 0); }, EBUSY},
    {"ClaimMissingInterface",
     [](const UsbfsNode &node) { return WithNumber(node, USBDEVFS_CLAIMINTERFACE, 1); }, ENOENT},
    {"ReleaseUnclaimedInterface",
     [](const UsbfsNode &node) { return WithNumber(node, USBDEVFS_RELEASEINTERFACE, 0); }, EINVAL},
    {"ClearHaltOfStatusEndpoint",
     [](const UsbfsNode &node) { return WithNumber(node, USBDEVFS_CLEAR_HALT, 0x81); }, EBUSY},
    {"ClearHaltOfMissingEndpoint",
     [](const UsbfsNode &node) { return WithNumber(node, USBDEVFS_CLEAR_HALT, 0x02); }, ENOENT},
    {"SetConfiguration",
     [](const UsbfsNode &node) { return WithNumber(node, USBDEVFS_SETCONFIGURATION, 1); }, EBUSY},
    {"SetInterface",
     [](const UsbfsNode &node) {
         usbdevfs_setinterface setting{0, 0};
         return node.Call(USBDEVFS_SETINTERFACE, &setting);
     },
     EBUSY},
    {"Reset", [](const UsbfsNode &node) { return node.Call(USBDEVFS_RESET, nullptr); }, EISDIR},
    {"DetachHubDriver",
     [](const UsbfsNode &node) { return DriverIoctl(node, 0, USBDEVFS_DISCONNECT); }, EBUSY},
    {"AttachOverHubDriver",
     [](const UsbfsNode &node) { return DriverIoctl(node, 0, USBDEVFS_CONNECT); }, EBUSY},
    {"DetachMissingInterface",
     [](const UsbfsNode &node) { return DriverIoctl(node, 1, USBDEVFS_DISCONNECT); }, EINVAL},
    {"DriverOfMissingInterface",
     [](const UsbfsNode &node) {
         usbdevfs_getdriver query{};
         query.interface = 1;
         return node.Call(USBDEVFS_GETDRIVER, &query);
     },
     ENODATA},
};

class RootHubIoctlTest : public RootHubTest, public ::testing::WithParamInterface<IoctlCase> {};

TEST_P(RootHubIoctlTest, RefusedAsUsbfsRefusesItOfAHubBoundToItsDriver)
{
    UsbfsNode node;
    ASSERT_TRUE(node.Open());
    // The node has claimed nothing before this call, which is what ReleaseUnclaimedInterface needs
    // to get EINVAL.
    EXPECT_EQ(GetParam().call(node), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Ioctls, RootHubIoctlTest, ::testing::ValuesIn(kIoctls), CaseName());

// A control URB with its setup packet and room for the answer.
struct ControlUrb {
    explicit ControlUrb(std::vector<uint8_t> setup) : buffer(std::move(setup))
    {
        // Keeps the 8 setup bytes in front and adds 64 of filler for the data. It must come before
        // buffer.data() is taken, since growing may move the storage. An empty setup, as the
        // non-control rows pass, gives filler throughout.
        buffer.resize(8 + 64, 0xEE);
        urb->type = USBDEVFS_URB_TYPE_CONTROL;
        urb->endpoint = 0;
        urb->buffer = buffer.data();
        urb->buffer_length = static_cast<int>(buffer.size());
    }
    std::vector<uint8_t> buffer;
    // Apart: the struct ends in a flexible array.
    std::unique_ptr<usbdevfs_urb> urb = std::make_unique<usbdevfs_urb>();
};

// The URB the next reap hands back; null when none is done.
usbdevfs_urb *Reaped(const UsbfsNode &node)
{
    // The reap writes back the address given at submit, so tests identify a URB by comparing
    // pointers. The NDELAY form fails instead of waiting when nothing is done.
    usbdevfs_urb *urb = nullptr;
    return node.Call(USBDEVFS_REAPURBNDELAY, &urb) == 0 ? urb : nullptr;
}

TEST_F(RootHubTest, ControlUrbsCompleteAtOnceAndAreReapedByTheirOwnDescriptor)
{
    UsbfsNode node;
    ASSERT_TRUE(node.Open());
    // Bytes 4 and 5 are the index and 6 and 7 the length, low byte first: port 2, 4 bytes. The
    // next packet asks the same of port 17, past the last.
    ControlUrb port({0xA3, 0x00, 0, 0, 2, 0, 4, 0});
    ControlUrb stalled({0xA3, 0x00, 0, 0, 17, 0, 4, 0});
    ASSERT_EQ(node.Call(USBDEVFS_SUBMITURB, port.urb.get()), 0);
    ASSERT_EQ(node.Call(USBDEVFS_SUBMITURB, stalled.urb.get()), 0);
    // Reaped without any wait, and in the order submitted. The stall is reported in the URB's
    // status, while its submit succeeded.
    EXPECT_EQ(Reaped(node), port.urb.get());
    EXPECT_EQ(port.urb->status, 0);
    ASSERT_EQ(port.urb->actual_length, 4);
    // The answer follows the 8 setup bytes in the same buffer, so its 4 bytes are at 8 to 11.
    EXPECT_EQ(std::vector<uint8_t>(port.buffer.begin() + 8, port.buffer.begin() + 12), kConnected);
    EXPECT_EQ(Reaped(node), stalled.urb.get());
    EXPECT_EQ(stalled.urb->status, -EPIPE);
    EXPECT_EQ(stalled.urb->actual_length, 0);
    EXPECT_EQ(Reaped(node), nullptr);
    EXPECT_EQ(node.Call(USBDEVFS_DISCARDURB, port.urb.get()), EINVAL)
        << "nothing is left to discard";

    // Another descriptor reaps none of them.
    ASSERT_EQ(node.Call(USBDEVFS_SUBMITURB, port.urb.get()), 0);
    // Closed with a URB submitted and not reaped, so the new descriptor would show it if
    // completions were kept per device.
    node.Close();
    UsbfsNode again;
    ASSERT_TRUE(again.Open());
    EXPECT_EQ(Reaped(again), nullptr);
}

TEST_F(RootHubTest, UrbsRefusedAtTheirSubmit)
{
    UsbfsNode node;
    ASSERT_TRUE(node.Open());
    struct Refused {
        const char *what;
        std::vector<uint8_t> setup;
        unsigned char type;
        unsigned char endpoint;
        int error;
    };
    // The low bits of the first setup byte choose the recipient, 1 an interface and 2 an endpoint,
    // and byte 4 gives its number. The overlong row asks for 0xFF, 255 bytes, where 64 are left
    // after the setup packet.
    const Refused refused[] = {
        {"a request to the hub driver's interface",
         {0x81, 0x00, 0, 0, 0, 0, 2, 0},
         USBDEVFS_URB_TYPE_CONTROL,
         0,
         EBUSY},
        {"a request to a missing interface",
         {0x81, 0x00, 0, 0, 1, 0, 2, 0},
         USBDEVFS_URB_TYPE_CONTROL,
         0,
         ENOENT},
        {"a request to the status-change endpoint",
         {0x82, 0x00, 0, 0, 0x81, 0, 2, 0},
         USBDEVFS_URB_TYPE_CONTROL,
         0,
         EBUSY},
        {"a data stage longer than the buffer",
         {0x80, 0x06, 0, 1, 0, 0, 0xFF, 0},
         USBDEVFS_URB_TYPE_CONTROL,
         0,
         EINVAL},
        {"an interrupt URB on the status-change endpoint",
         {},
         USBDEVFS_URB_TYPE_INTERRUPT,
         0x81,
         EBUSY},
        {"a bulk URB on the control endpoint", {}, USBDEVFS_URB_TYPE_BULK, 0, EINVAL},
    };
    for (const Refused &each : refused) {
        ControlUrb urb(each.setup);
        // Replaces the control type and endpoint 0 that the constructor set.
        urb.urb->type = each.type;
        urb.urb->endpoint = each.endpoint;
        EXPECT_EQ(node.Call(USBDEVFS_SUBMITURB, urb.urb.get()), each.error) << each.what;
    }
    EXPECT_EQ(Reaped(node), nullptr) << "a refused URB never completes";
}

TEST_F(RootHubTest, DriverOfTheHubInterfaceIsTheHubDriver)
{
    UsbfsNode node;
    ASSERT_TRUE(node.Open());
    // Zeroed, so the name compared below must have been written by the call.
    usbdevfs_getdriver query{};
    query.interface = 0;
    ASSERT_EQ(node.Call(USBDEVFS_GETDRIVER, &query), 0);
    EXPECT_STREQ(query.driver, "hub");
}

} // namespace
