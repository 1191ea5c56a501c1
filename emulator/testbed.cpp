/*
 * Re-executes a program under the preload libraries and grows a mock USB bus inside a umockdev
 * testbed, one device at a time. The Attach overloads end in one that stores the chip, installs
 * its ioctl handler under the node path NextDevnode predicts, and then lets AddDevice publish the
 * device. The first device also brings in the host controller and root hub. Ports, device numbers
 * and node names all follow from devices_, so the prediction holds only until AddDevice raises
 * that count.
 */
#include "testbed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "sysfs_tree.h"

namespace fifo_emulator {

namespace {

const char *const kPreload = "libumockdev-preload.so.0";

// This project's own preload, ahead of umockdev's, from the library folder
// beside the program's own, in the build tree as once installed; none when
// it is not there. A chip the program holds itself comes between the two.
std::string Preloads(bool chipInProgram)
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // For a program at /opt/x/bin/prog this starts from /opt/x, though an absolute
    // FIFO_EMULATE_PRELOAD_DIR would replace that prefix.
    const std::filesystem::path folder =
        program.parent_path().parent_path() / FIFO_EMULATE_PRELOAD_DIR;
    const std::filesystem::path own = folder / "libfifo-emulate-preload.so";
    const std::filesystem::path chip = folder / "libfifo-emulate-chip.so";
    // The error left by read_symlink is tested first, because exists() overwrites it.
    if (error || !std::filesystem::exists(own, error)) {
        return kPreload;
    }
    if (chipInProgram) {
        return own.string() + ":" + chip.string() + ":" + kPreload;
    }
    return own.string() + ":" + kPreload;
}

bool PreloadActive()
{
    // Looks for the name without its suffix, so a full path or another library version counts as
    // well.
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

} // namespace

void EnsurePreload(int, char **argv)
{
    // Each list Preloads returns ends in kPreload, so the re-run program stops here instead of
    // executing itself again.
    if (PreloadActive()) {
        return;
    }
    // Replaces whatever LD_PRELOAD held, while the 0 below keeps ASAN_OPTIONS the user has already
    // set.
    setenv("LD_PRELOAD", Preloads(false).c_str(), 1);
    // The sanitizer runtime need not come first once the preload is in.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
    // Returns only on failure, so the lines after it are the error path.
    execv("/proc/self/exe", argv);
    std::perror("re-running under the umockdev preload");
    std::exit(2);
}

Testbed::Testbed(Transport transport) : testbed_(umockdev_testbed_new()), transport_(transport) {}

Testbed::~Testbed()
{
    // The testbed and the transports go first: they may still call into
    // the chips and the root hub.
    g_object_unref(testbed_);
    // rootHub_ is not reset here: it goes with the members after this body, later than its socket.
    rootHubSocket_.reset();
    sockets_.clear();
    inprocess_.clear();
    chips_.clear();
}

void Testbed::AddFromString(const std::string &description)
{
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
        // Copied out before g_error_free releases the text.
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("add device: " + message);
    }
}

void Testbed::AddRootHub()
{
    // The drivers the tree's links name, as a kernel lists them.
    const std::filesystem::path sys = std::filesystem::path(Folder()) / "sys" / "bus";
    for (const char *driver :
         {"usb/drivers/usb", "usb/drivers/hub", "usb/drivers/ftdi_sio", "pci/drivers/xhci_hcd"}) {
        std::filesystem::create_directories(sys / driver);
    }
    const SysfsDevice hub = RootHub(kRootHubPorts);
    rootHub_ = std::make_unique<EmulatedRootHub>(hub);
    rootHubSocket_ = std::make_unique<SocketTransport>(*rootHub_);
    // The hub's node has its handler before its description is added, and the controller goes in
    // before the hub whose path lies beneath it.
    AttachIoctl("/dev/bus/usb/001/001", *rootHubSocket_);
    AddFromString(HostControllerDescription());
    AddFromString(SysfsDescription(hub));
}

void Testbed::AttachIoctl(const std::string &devnode, SocketTransport &socket)
{
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, devnode.c_str(), socket.Handler(), &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("attach ioctl handler: " + message);
    }
}

std::string Testbed::AddDevice(const ChipModel &model)
{
    if (devices_ == 0) {
        AddRootHub();
    }
    // The port doubles as the device number, and 1 is the root hub's: the first device raises
    // devices_ to 1 and gets port 2, node /dev/bus/usb/001/002.
    const int port = ++devices_ + 1;
    rootHub_->Connect(port);
    AddFromString(SysfsDescription(ChipOnPort(model, port)));
    char devnode[32];
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", port);
    return devnode;
}

std::string Testbed::NextDevnode() const
{
    char devnum[16];
    // Read before AddDevice raises devices_, hence + 2 here against its ++devices_ + 1: both give
    // 2 for the first device.
    std::snprintf(devnum, sizeof devnum, "%03d", devices_ + 2);
    return std::string("/dev/bus/usb/001/") + devnum;
}

EmulatedChip &Testbed::Attach(ChipModel model, Stream stream)
{
    return Attach(std::move(model), stream, transport_);
}

EmulatedChip &Testbed::Attach(ChipModel model, Stream stream, Transport transport)
{
    return Attach(std::make_unique<EmulatedChip>(std::move(model), stream), transport);
}

EmulatedChip &Testbed::Attach(std::unique_ptr<EmulatedChip> built, Transport transport)
{
    // The vector holds pointers, so references returned earlier stay valid when it grows.
    chips_.push_back(std::move(built));
    EmulatedChip &chip = *chips_.back();
    // The handler must be in place before the device appears.
    const std::string devnode = NextDevnode();
    // InprocessTransport registers the node path in its constructor; a socket transport needs the
    // separate AttachIoctl call.
    if (transport == Transport::Inprocess) {
        inprocess_.push_back(std::make_unique<InprocessTransport>(chip, devnode));
    } else {
        sockets_.push_back(std::make_unique<SocketTransport>(chip));
        AttachIoctl(devnode, *sockets_.back());
    }
    AddDevice(chip.Model());
    return chip;
}

// Adds only the description: no chip is kept and no handler attached in this process.
std::string Testbed::AttachAnsweredByProgram(const ChipModel &model) { return AddDevice(model); }

std::string Testbed::Folder() const
{
    gchar *root = umockdev_testbed_get_root_dir(testbed_);
    std::string folder = root;
    g_free(root);
    return folder;
}

void Testbed::RestrictDeviceNodesToRoot()
{
    using std::filesystem::perms;
    gchar *root = umockdev_testbed_get_root_dir(testbed_);
    const std::filesystem::path top(root);
    g_free(root);
    const perms readable = perms::owner_read | perms::group_read | perms::others_read;
    const perms searchable = perms::owner_exec | perms::group_exec | perms::others_exec;
    // Sticky and open like /tmp: a client binds its udev monitor socket here.
    std::filesystem::permissions(top, perms::all | perms::sticky_bit);
    // Covers only what exists now, so devices must be attached before this call for their nodes to
    // be restricted.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(top)) {
        // Changing permissions through a link would alter its target instead.
        if (entry.is_symlink()) {
            continue;
        }
        // Searching from position 0 makes rfind a prefix test.
        const bool node = entry.path().string().rfind((top / "dev").string(), 0) == 0;
        // Tested before node, so folders under dev get 0755 and stay searchable while the files in
        // them get 0600.
        if (entry.is_directory()) {
            std::filesystem::permissions(entry.path(), perms::owner_all | readable | searchable);
        } else if (node) {
            std::filesystem::permissions(entry.path(), perms::owner_read | perms::owner_write);
        } else if (entry.is_socket()) {
            // umockdev's own sockets: the node's mode alone decides access.
            std::filesystem::permissions(entry.path(), perms::all);
        } else {
            // Added to the existing bits rather than replacing them: 0600 becomes 0644.
            std::filesystem::permissions(entry.path(), readable,
                                         std::filesystem::perm_options::add);
        }
    }
}

std::vector<std::string> Testbed::ChildEnvironment(bool chipInProgram) const
{
    gchar *root = umockdev_testbed_get_root_dir(testbed_);
    // UMOCKDEV_DIR tells umockdev's preload in the child which folder to redirect to; root is
    // copied here before it is freed.
    std::vector<std::string> environment = {std::string("LD_PRELOAD=") + Preloads(chipInProgram),
                                            std::string("UMOCKDEV_DIR=") + root};
    g_free(root);
    return environment;
}

} // namespace fifo_emulator
