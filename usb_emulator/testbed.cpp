#include "testbed.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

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
    const std::filesystem::path folder =
        program.parent_path().parent_path() / FIFO_EMULATE_PRELOAD_DIR;
    const std::filesystem::path own = folder / "libfifo-emulate-preload.so";
    const std::filesystem::path chip = folder / "libfifo-emulate-chip.so";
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
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

} // namespace

void EnsurePreload(int, char **argv)
{
    if (PreloadActive()) {
        return;
    }
    setenv("LD_PRELOAD", Preloads(false).c_str(), 1);
    // The sanitizer runtime need not come first once the preload is in.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
    execv("/proc/self/exe", argv);
    std::perror("re-running under the umockdev preload");
    std::exit(2);
}

using fifo_locking::MutexLock;

constexpr std::chrono::milliseconds Testbed::kNoReplug;

namespace {

std::string RootOf(UMockdevTestbed *testbed)
{
    gchar *root = umockdev_testbed_get_root_dir(testbed);
    std::string folder = root;
    g_free(root);
    return folder;
}

// Held while umockdev sends uevents. It lists the event sockets, then
// connects to each, and aborts on one it listed that has gone; a program
// binding its udev monitor meanwhile renames its socket under this lock
// (see preload/event_socket.c).
class EventSocketLock : public FileLock {
public:
    explicit EventSocketLock(const std::string &root) : FileLock(root + "/.event-socket-lock") {}
};

} // namespace

Testbed::Testbed(Transport transport)
    : testbed_(umockdev_testbed_new()), root_(RootOf(testbed_)), transport_(transport),
      devnumTaken_(128, false)
{
}

Testbed::~Testbed()
{
    {
        MutexLock queue(&queueMutex_);
        stopping_ = true;
    }
    replugWake_.NotifyAll();
    if (replugs_.joinable()) {
        replugs_.join();
    }
    // The testbed and the transports go first: they may still call into
    // the chips and the root hub.
    g_object_unref(testbed_);
    rootHubSocket_.reset();
    // Ended outside the lock, which a chip's listener may wait for while
    // a transport waits for the chip.
    std::vector<std::unique_ptr<SocketTransport>> sockets;
    std::vector<std::unique_ptr<InprocessTransport>> inprocess;
    std::vector<std::unique_ptr<EmulatedChip>> chips;
    {
        MutexLock lock(&mutex_);
        sockets.swap(sockets_);
        inprocess.swap(inprocess_);
        chips.swap(chips_);
    }
    sockets.clear();
    inprocess.clear();
    chips.clear();
}

void Testbed::AddFromString(const std::string &description)
{
    const EventSocketLock sending(root_);
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("add device: " + message);
    }
}

void Testbed::AddRootHub()
{
    // The drivers the tree's links name, as a kernel lists them.
    const std::filesystem::path sys = std::filesystem::path(Folder()) / "sys" / "bus";
    for (const char *driver : {"usb/drivers/usb", "usb/drivers/hub", "usb/drivers/ftdi_sio",
                               "usb/drivers/usbfs", "pci/drivers/xhci_hcd"}) {
        std::filesystem::create_directories(sys / driver);
    }
    const SysfsDevice hub = RootHub(kRootHubPorts);
    devnumTaken_[static_cast<size_t>(hub.devnum)] = true;
    rootHub_ = std::make_unique<EmulatedRootHub>(hub);
    rootHubSocket_ = std::make_unique<SocketTransport>(rootHub_->Usbfs());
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

int Testbed::TakeDevnum()
{
    // As the kernel numbers a bus's devices: the next free number after
    // the last one given, round from 127 to 1.
    for (size_t tried = 1; tried < devnumTaken_.size(); ++tried) {
        const int devnum = devnumNext_;
        devnumNext_ = devnum >= 127 ? 1 : devnum + 1;
        if (!devnumTaken_[static_cast<size_t>(devnum)]) {
            devnumTaken_[static_cast<size_t>(devnum)] = true;
            return devnum;
        }
    }
    throw std::runtime_error("no free device number on the bus");
}

std::string Testbed::Devnode(int devnum)
{
    char devnode[32];
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", devnum);
    return devnode;
}

void Testbed::AddBoard(Board &board)
{
    {
        // A chip shows its bindings as soon as the program reaches it, which
        // may be while umockdev still lays the board's folders.
        const TreeLock held(root_);
        AddFromString(SysfsDescription(board.device));
    }
    for (const std::string &path : InterfacePaths(board.device)) {
        ShowBinding(root_, path, board.device.interfaceDriver);
    }
    rootHub_->Connect(board.port);
    board.present = true;
}

void Testbed::RemoveBoard(Board &board)
{
    if (!board.present) {
        return;
    }
    // As the kernel takes a device away: each interface, then the device,
    // told to udev's listeners while their folders still stand.
    std::vector<std::string> paths = InterfacePaths(board.device);
    // The serial driver lets its ports go first.
    for (const std::string &path : paths) {
        ShowBinding(root_, path, "");
    }
    paths.push_back(board.device.path);
    const TreeLock held(root_);
    const EventSocketLock sending(root_);
    for (const std::string &path : paths) {
        umockdev_testbed_uevent(testbed_, ("/sys" + path).c_str(), "remove");
        umockdev_testbed_remove_device(testbed_, ("/sys" + path).c_str());
    }
    std::error_code ignored;
    std::filesystem::remove(Folder() + Devnode(board.device.devnum), ignored);
    rootHub_->Disconnect(board.port);
    devnumTaken_[static_cast<size_t>(board.device.devnum)] = false;
    board.present = false;
}

void Testbed::Serve(EmulatedChip &chip, Transport transport, const std::string &devnode)
{
    // The handler must be in place before the device appears.
    if (transport == Transport::Inprocess) {
        inprocess_.push_back(std::make_unique<InprocessTransport>(chip, devnode));
    } else {
        sockets_.push_back(std::make_unique<SocketTransport>(chip));
        AttachIoctl(devnode, *sockets_.back());
    }
}

void Testbed::Watch(EmulatedChip &chip, size_t board)
{
    chip.Usbfs().OnUnplug([this, board] {
        std::chrono::milliseconds after = kNoReplug;
        {
            MutexLock lock(&mutex_);
            RemoveBoard(boards_[board]);
            after = boards_[board].replugAfter;
        }
        if (after < std::chrono::milliseconds(0)) {
            return;
        }
        {
            MutexLock queue(&queueMutex_);
            returning_.push_back({board, Clock::now() + after});
        }
        replugWake_.NotifyAll();
    });
    const EmulatedChip *watched = &chip;
    chip.Usbfs().OnBinding([this, board, watched](size_t interface, const std::string &driver) {
        MutexLock lock(&mutex_);
        Board &found = boards_[board];
        const std::vector<std::string> paths = InterfacePaths(found.device);
        // A chip that is not the board's latest, or a board off the bus,
        // has no folders of its own.
        if (!found.present || found.lives.back() != watched || interface >= paths.size()) {
            return;
        }
        ShowBinding(root_, paths[interface], driver);
    });
}

EmulatedChip &Testbed::Attach(ChipModel model, Stream stream)
{
    return Attach(std::move(model), stream, transport_);
}

EmulatedChip &Testbed::Attach(ChipModel model, Stream stream, Transport transport)
{
    return Attach(std::make_unique<EmulatedChip>(std::move(model), stream), transport);
}

EmulatedChip &Testbed::Attach(std::unique_ptr<EmulatedChip> built, Transport transport,
                              std::chrono::milliseconds replugAfter)
{
    MutexLock lock(&mutex_);
    if (!rootHub_) {
        AddRootHub();
    }
    if (boards_.size() >= static_cast<size_t>(kRootHubPorts) - 1) {
        throw std::runtime_error("every port of the root hub has a board");
    }
    chips_.push_back(std::move(built));
    EmulatedChip &chip = *chips_.back();
    Board board;
    board.port = BoardPort(boards_.size());
    board.transport = transport;
    board.replugAfter = replugAfter;
    board.device = ChipOnPort(chip.Model(), board.port, TakeDevnum());
    board.lives.push_back(&chip);
    boards_.push_back(board);
    Watch(chip, boards_.size() - 1);
    Serve(chip, transport, Devnode(boards_.back().device.devnum));
    if (!replugs_.joinable()) {
        replugs_ = std::thread([this] { RunReplugs(); });
    }
    AddBoard(boards_.back());
    return chip;
}

std::string Testbed::AttachAnsweredByProgram(const ChipModel &model)
{
    MutexLock lock(&mutex_);
    if (!rootHub_) {
        AddRootHub();
    }
    if (boards_.size() >= static_cast<size_t>(kRootHubPorts) - 1) {
        throw std::runtime_error("every port of the root hub has a board");
    }
    Board board;
    board.port = BoardPort(boards_.size());
    board.transport = Transport::Inprocess;
    board.device = ChipOnPort(model, board.port, TakeDevnum());
    boards_.push_back(board);
    AddBoard(boards_.back());
    return Devnode(board.device.devnum);
}

const EmulatedChip &Testbed::Current(size_t board) const
{
    MutexLock lock(&mutex_);
    return *boards_.at(board).lives.back();
}

int Testbed::Replugs(size_t board) const
{
    MutexLock lock(&mutex_);
    const Board &found = boards_.at(board);
    return found.lives.empty() ? 0 : static_cast<int>(found.lives.size()) - 1;
}

void Testbed::Remove(size_t board)
{
    MutexLock lock(&mutex_);
    RemoveBoard(boards_.at(board));
}

std::string Testbed::NextNode(size_t board)
{
    MutexLock lock(&mutex_);
    Board &found = boards_.at(board);
    if (found.nextDevnum == 0) {
        found.nextDevnum = TakeDevnum();
    }
    return Devnode(found.nextDevnum);
}

void Testbed::Return(size_t board, const ChipModel &model)
{
    MutexLock lock(&mutex_);
    Board &found = boards_.at(board);
    if (found.nextDevnum == 0) {
        found.nextDevnum = TakeDevnum();
    }
    found.device = ChipOnPort(model, found.port, found.nextDevnum);
    found.nextDevnum = 0;
    AddBoard(found);
}

void Testbed::RunReplugs()
{
    for (;;) {
        std::vector<size_t> due;
        {
            MutexLock queue(&queueMutex_);
            const size_t seen = returning_.size();
            // Woken too by a board newly away, which may be due first.
            auto woken = [&]() REQUIRES(queueMutex_) {
                return stopping_ || returning_.size() != seen ||
                       std::any_of(returning_.begin(), returning_.end(),
                                   [](const Returning &each) { return each.due <= Clock::now(); });
            };
            Clock::time_point first = Clock::time_point::max();
            for (const Returning &each : returning_) {
                first = std::min(first, each.due);
            }
            if (first == Clock::time_point::max()) {
                replugWake_.Wait(&queueMutex_, woken);
            } else {
                replugWake_.WaitUntil(&queueMutex_, first, woken);
            }
            if (stopping_) {
                return;
            }
            const Clock::time_point now = Clock::now();
            for (auto each = returning_.begin(); each != returning_.end();) {
                if (each->due <= now) {
                    due.push_back(each->board);
                    each = returning_.erase(each);
                } else {
                    ++each;
                }
            }
        }
        for (const size_t index : due) {
            const EmulatedChip *last = nullptr;
            {
                MutexLock lock(&mutex_);
                last = boards_[index].lives.back();
            }
            std::unique_ptr<EmulatedChip> again = last->PoweredUpAgain();
            MutexLock lock(&mutex_);
            Board &board = boards_[index];
            chips_.push_back(std::move(again));
            EmulatedChip &chip = *chips_.back();
            board.lives.push_back(&chip);
            board.device = ChipOnPort(chip.Model(), board.port, TakeDevnum());
            Watch(chip, index);
            Serve(chip, board.transport, Devnode(board.device.devnum));
            AddBoard(board);
        }
    }
}

std::string Testbed::Folder() const { return root_; }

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
    for (const auto &entry : std::filesystem::recursive_directory_iterator(top)) {
        if (entry.is_symlink()) {
            continue;
        }
        const bool node = entry.path().string().rfind((top / "dev").string(), 0) == 0;
        if (entry.is_directory()) {
            std::filesystem::permissions(entry.path(), perms::owner_all | readable | searchable);
        } else if (node) {
            std::filesystem::permissions(entry.path(), perms::owner_read | perms::owner_write);
        } else if (entry.is_socket()) {
            // umockdev's own sockets: the node's mode alone decides access.
            std::filesystem::permissions(entry.path(), perms::all);
        } else {
            std::filesystem::permissions(entry.path(), readable,
                                         std::filesystem::perm_options::add);
        }
    }
}

std::vector<std::string> Testbed::ChildEnvironment(bool chipInProgram) const
{
    gchar *root = umockdev_testbed_get_root_dir(testbed_);
    std::vector<std::string> environment = {std::string("LD_PRELOAD=") + Preloads(chipInProgram),
                                            std::string("UMOCKDEV_DIR=") + root};
    g_free(root);
    return environment;
}

} // namespace fifo_emulator
