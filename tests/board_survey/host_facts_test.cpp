// What the system says of a listed board, read from a made-up /sys and
// /dev laid out as the kernel lays them out: ftdi_sio with its ttyUSB
// port, a program holding the interface through usbfs, a folder that is
// some other device's; and what the survey makes of each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "case_name.h"
#include "device_fixture.h"
#include "host.h"
#include "list_report.h"

namespace fs = std::filesystem;

namespace {

// The simulated driver's first device item sits at bus 1, port 2.
const uint32_t kFirstLocation = 0x01020000;

// Gives each test a private directory tree that stands in for the root of the file system.
// AddDevice fills it, and the code under test is pointed at it through Device().root or through
// hostRoot in the survey's options.
class HostFactsTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        // The process id keeps test processes that run side by side out of each other's trees.
        root_ = fs::path(::testing::TempDir()) / ("host_facts_" + std::to_string(getpid()));
        // Tests in one process share this path, and a run that died may have left files there; a
        // stale device folder would break the tests that expect none.
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    static void Write(const fs::path &path, const std::string &text)
    {
        fs::create_directories(path.parent_path());
        // The newline matches sysfs, whose attribute files end in one, so the reader has to cope
        // with it.
        std::ofstream(path) << text << "\n";
    }

    // A device at 1-2 as sysfs shows it, with interface 0 bound to driver
    // (none when empty), and its node under /dev.
    void AddDevice(const std::string &ids, int devnum, const std::string &driver,
                   const std::string &tty = "")
    {
        const fs::path devices = root_ / "sys/bus/usb/devices";
        // The ids are given as vendor:product with four hex digits each: "0403:6014" splits into
        // "0403" and "6014".
        Write(devices / "1-2/idVendor", ids.substr(0, 4));
        Write(devices / "1-2/idProduct", ids.substr(5));
        Write(devices / "1-2/devnum", std::to_string(devnum));
        // Sysfs names an interface as device:configuration.interface, so this is interface 0 of
        // configuration 1 on device 1-2.
        const fs::path interface = devices / "1-2:1.0";
        fs::create_directories(interface);
        // An interface without a driver link is how sysfs shows that nothing is bound to it.
        if (!driver.empty()) {
            fs::create_directories(root_ / "sys/bus/usb/drivers" / driver);
            fs::create_symlink("../../../bus/usb/drivers/" + driver, interface / "driver");
        }
        if (!tty.empty()) {
            // A USB serial port appears below its interface as ttyUSB3/tty/ttyUSB3, and the same
            // shape is built here.
            fs::create_directories(interface / tty / "tty" / tty);
        }
        char node[32];
        // The node is named by bus and device number, each padded to three digits: devnum 5 gives
        // 001/005. The bus is fixed at 001 to agree with the device at 1-2.
        std::snprintf(node, sizeof node, "dev/bus/usb/001/%03d", devnum);
        Write(root_ / node, "");
    }

    board_host::Device Device(uint16_t productId = 0x6014) const
    {
        board_host::Device device;
        device.root = root_.string();
        device.locId = kFirstLocation;
        device.vendorId = 0x0403;
        device.productId = productId;
        return device;
    }

    // Joins two sources: the simulated driver lists the board, and the tree under root_ says who
    // holds it. Call AddDevice first, since the survey reads the tree here.
    board_survey::Board SurveyedBoard(bool driverTakesSerialDriver)
    {
        std::string error;
        EXPECT_TRUE(fifo_sim::ApplyScenario("device=FT1AAAAA", &error)) << error;
        board_survey::Options options;
        options.hostRoot = root_.string();
        options.driverTakesSerialDriver = driverTakesSerialDriver;
        const board_survey::Survey survey = board_survey::SurveyBus(options);
        EXPECT_EQ(survey.boards.size(), 1u);
        // The size check above does not stop the function, so an empty survey must not be indexed.
        return survey.boards.empty() ? board_survey::Board{} : survey.boards[0];
    }

    fs::path root_;
};

// The top byte is the bus and the three below it are ports, with a zero byte ending the chain:
// 0x03010204 is bus 3, ports 1, 2 and 4, or "3-1.2.4". A location of zero gives empty text.
TEST_F(HostFactsTest, LocationIsTheBusAndPortsAsSysfsNamesThem)
{
    EXPECT_EQ(board_host::LocationText(0x01020000), "1-2");
    EXPECT_EQ(board_host::LocationText(0x03010204), "3-1.2.4");
    EXPECT_EQ(board_host::LocationText(0x02070300), "2-7.3");
    EXPECT_EQ(board_host::LocationText(0x00000000), "");
}

TEST_F(HostFactsTest, SerialDriverAndItsPort)
{
    AddDevice("0403:6014", 5, "ftdi_sio", "ttyUSB3");
    const board_host::KernelHolder holder = board_host::InterfaceHolder(Device(), 0);
    EXPECT_EQ(holder.driver, "ftdi_sio");
    EXPECT_EQ(holder.tty, "/dev/ttyUSB3");
    const board_host::Access access = board_host::DeviceAccess(Device());
    EXPECT_EQ(access.node, "/dev/bus/usb/001/005");
    EXPECT_TRUE(access.allowed);
}

// A folder at the listed place that is another device's says nothing of
// the listed one: a simulated driver's places are no real ports.
TEST_F(HostFactsTest, AnotherDevicesFolderSaysNothing)
{
    AddDevice("046d:c52b", 5, "usbhid");
    EXPECT_EQ(board_host::InterfaceHolder(Device(), 0).driver, "");
    EXPECT_EQ(board_host::DeviceAccess(Device()).node, "");
    EXPECT_EQ(board_host::InterfaceHolder(Device(0x6010), 0).driver, "");
}

// With nothing known of the device, access counts as allowed and the node stays empty, so missing
// facts are not reported as a missing permission.
TEST_F(HostFactsTest, NoFolderAtAll)
{
    EXPECT_EQ(board_host::InterfaceHolder(Device(), 0).driver, "");
    const board_host::Access access = board_host::DeviceAccess(Device());
    EXPECT_TRUE(access.allowed);
    EXPECT_EQ(access.node, "");
}

struct HolderCase {
    const char *name;
    const char *driver;
    const char *tty;
    // Decides whether ftdi_sio is in the way. The first two rows differ only in this flag, and it
    // turns "ready" into "not ready" with an unbind command as the next step. It does not help
    // against usbfs, where another program holds the interface.
    bool driverTakesSerialDriver;
    const char *line;
    const char *next;
};
FIFO_PRINT_ROW_AS_NAME(HolderCase)

const HolderCase kHolders[] = {
    {"SerialDriverTakenAtOpen", "ftdi_sio", "ttyUSB0", true,
     "FT1AAAAA: FT232H \"FT232H\" at 1-2; channel A 245 FIFO; held by ftdi_sio as /dev/ttyUSB0, "
     "which the driver takes at open and gives back at close; may be opened; ready",
     ""},
    {"SerialDriverInTheWay", "ftdi_sio", "ttyUSB0", false,
     "FT1AAAAA: FT232H \"FT232H\" at 1-2; channel A 245 FIFO; held by ftdi_sio as /dev/ttyUSB0; "
     "may be opened; not ready",
     "take channel A from ftdi_sio: 'echo -n 1-2:1.0 | sudo tee "
     "/sys/bus/usb/drivers/ftdi_sio/unbind'"},
    {"ClaimedThroughUsbfs", "usbfs", "", true,
     "FT1AAAAA: FT232H \"FT232H\" at 1-2; channel A 245 FIFO; held by another program; may be "
     "opened; not ready",
     "close the program that holds it"},
    {"NoDriver", "", "", true,
     "FT1AAAAA: FT232H \"FT232H\" at 1-2; channel A 245 FIFO; held by nobody; may be opened; "
     "ready",
     ""},
};

// HostFactsTest already brings in the gtest base class, so the parameter comes through
// WithParamInterface; TestWithParam would add that base a second time.
class HolderTest : public HostFactsTest, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(HolderTest, LineAndNextStep)
{
    AddDevice("0403:6014", 7, GetParam().driver, GetParam().tty);
    const board_survey::Board board = SurveyedBoard(GetParam().driverTakesSerialDriver);
    EXPECT_EQ(BoardLine(board), GetParam().line);
    EXPECT_EQ(board.next, GetParam().next);
    EXPECT_EQ(board.node, "/dev/bus/usb/001/007");
}

INSTANTIATE_TEST_SUITE_P(Holders, HolderTest, ::testing::ValuesIn(kHolders), CaseName());

} // namespace
