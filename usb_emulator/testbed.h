// A umockdev testbed with emulated chips on one USB bus. It must stand
// before the program under test initialises libusb.
#ifndef FIFO_EMULATOR_TESTBED_H
#define FIFO_EMULATOR_TESTBED_H

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <umockdev.h>

#include "emulated_chip.h"
#include "emulated_root_hub.h"
#include "inprocess_transport.h"
#include "socket_transport.h"
#include "sysfs_tree.h"
#include "thread_annotations.h"

namespace fifo_emulator {

// Re-runs the current program under the preload library when it is not
// already there; returns only when it is.
void EnsurePreload(int argc, char **argv);

// How the program's ioctls reach a chip: over umockdev's socket, from any
// process, or answered inside this process (see inprocess_transport.h).
enum class Transport { Socket, Inprocess };

// The ports of the bus's root hub.
const int kRootHubPorts = 16;

// Each chip attached is a board of its own, on a port of the root hub of
// its own from port 2 on, with the device number the bus gives it. An
// unplug fault takes the board off the bus as the kernel does; one that
// comes back keeps its port and gets the bus's next free device number.
class Testbed {
public:
    // Chips attached with no transport named come over this one.
    explicit Testbed(Transport transport = Transport::Socket);
    ~Testbed();
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

    EmulatedChip &Attach(ChipModel model, Stream stream = {});
    EmulatedChip &Attach(ChipModel model, Stream stream, Transport transport);
    // With replugAfter, the board that an unplug fault takes off the bus
    // comes back that long after, powered up again as a chip of its own;
    // without, it stays away.
    EmulatedChip &Attach(std::unique_ptr<EmulatedChip> chip, Transport transport,
                         std::chrono::milliseconds replugAfter = kNoReplug);
    // A device whose ioctls a chip inside the program under test answers;
    // returns the device node's path.
    std::string AttachAnsweredByProgram(const ChipModel &model);

    // The board's chip as it stands (boards counted from 0 in the order
    // attached): the latest to come up, and how often it came back.
    const EmulatedChip &Current(size_t board) const EXCLUDES(mutex_);
    int Replugs(size_t board) const EXCLUDES(mutex_);

    // For a board a chip inside the program answers: takes it off the bus
    // as an unplug does (remove events, its folders and node gone, its
    // port empty); the device node it will come back on; and its return
    // there, as the model shows it, with an add event.
    void Remove(size_t board) EXCLUDES(mutex_);
    std::string NextNode(size_t board) EXCLUDES(mutex_);
    void Return(size_t board, const ChipModel &model) EXCLUDES(mutex_);

    // Lets other users see the bus but not open the device nodes, as with
    // no udev rule granting them access.
    void RestrictDeviceNodesToRoot();

    // NAME=value entries a child process needs to see this testbed. It
    // reaches the chips over the socket; those answered in this process
    // stay out of its reach. With chipInProgram, the child loads a chip of
    // its own for each device AttachAnsweredByProgram added.
    std::vector<std::string> ChildEnvironment(bool chipInProgram = false) const;
    // The testbed's own folder, removed with it.
    std::string Folder() const;

    static constexpr std::chrono::milliseconds kNoReplug{-1};

private:
    struct Board {
        int port = 0;
        SysfsDevice device; // as in /sys; its devnum the latest given
        bool present = false;
        Transport transport = Transport::Socket;
        std::chrono::milliseconds replugAfter = kNoReplug;
        std::vector<EmulatedChip *> lives; // the chip at each power-up
        int nextDevnum = 0;                // the node reserved for its return
    };

    // Adds the board to /sys and /dev on its port, at its device number.
    void AddBoard(Board &board) REQUIRES(mutex_);
    void RemoveBoard(Board &board) REQUIRES(mutex_);
    void AddRootHub() REQUIRES(mutex_);
    void AttachIoctl(const std::string &devnode, SocketTransport &socket);
    void AddFromString(const std::string &description);
    // The bus's next free device number, from after the last it gave.
    int TakeDevnum() REQUIRES(mutex_);
    static std::string Devnode(int devnum);
    // Serves a chip's device node over its transport.
    void Serve(EmulatedChip &chip, Transport transport, const std::string &devnode)
        REQUIRES(mutex_);
    // Takes the board off the bus the moment its chip unplugs, under the
    // chip's lock, before the program can learn of it, as the kernel has
    // removed a device by the time its URBs fail; and shows in /sys who
    // holds each of its interfaces as the chip's holders change.
    void Watch(EmulatedChip &chip, size_t board) REQUIRES(mutex_);
    void RunReplugs() EXCLUDES(mutex_, queueMutex_);

    UMockdevTestbed *testbed_;
    const std::string root_; // the testbed's folder
    const Transport transport_;
    mutable fifo_locking::Mutex mutex_;
    std::vector<Board> boards_ GUARDED_BY(mutex_);
    std::vector<bool> devnumTaken_ GUARDED_BY(mutex_);
    int devnumNext_ GUARDED_BY(mutex_) = 2;
    // Served over the socket from this process whatever the chips' transport.
    std::unique_ptr<EmulatedRootHub> rootHub_;
    std::unique_ptr<SocketTransport> rootHubSocket_;
    std::vector<std::unique_ptr<EmulatedChip>> chips_ GUARDED_BY(mutex_);
    std::vector<std::unique_ptr<SocketTransport>> sockets_ GUARDED_BY(mutex_);
    std::vector<std::unique_ptr<InprocessTransport>> inprocess_ GUARDED_BY(mutex_);
    // Boards an unplug took off, waiting for their return. A lock of its
    // own, held over nothing that may wait for a chip.
    struct Returning {
        size_t board;
        std::chrono::steady_clock::time_point due;
    };
    mutable fifo_locking::Mutex queueMutex_;
    fifo_locking::CondVar replugWake_;
    std::deque<Returning> returning_ GUARDED_BY(queueMutex_);
    bool stopping_ GUARDED_BY(queueMutex_) = false;
    std::thread replugs_;
};

} // namespace fifo_emulator

#endif
