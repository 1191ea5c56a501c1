// A umockdev testbed with emulated chips on one USB bus. It must stand
// before the program under test initialises libusb.
#ifndef FIFO_EMULATOR_TESTBED_H
#define FIFO_EMULATOR_TESTBED_H

#include <memory>
#include <string>
#include <vector>

#include <umockdev.h>

#include "emulated_chip.h"
#include "emulated_root_hub.h"
#include "inprocess_transport.h"
#include "socket_transport.h"

namespace fifo_emulator {

// Re-runs the current program under the preload library when it is not
// already there; returns only when it is.
void EnsurePreload(int argc, char **argv);

// How the program's ioctls reach a chip: over umockdev's socket, from any
// process, or answered inside this process (see inprocess_transport.h).
enum class Transport { Socket, Inprocess };

// The ports of the bus's root hub.
const int kRootHubPorts = 16;

class Testbed {
public:
    // Chips attached with no transport named come over this one.
    explicit Testbed(Transport transport = Transport::Socket);
    ~Testbed();
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

    EmulatedChip &Attach(ChipModel model, Stream stream = {});
    EmulatedChip &Attach(ChipModel model, Stream stream, Transport transport);
    EmulatedChip &Attach(std::unique_ptr<EmulatedChip> chip, Transport transport);
    // A device whose ioctls a chip inside the program under test answers;
    // returns the device node's path.
    std::string AttachAnsweredByProgram(const ChipModel &model);

    // Lets other users see the bus but not open the device nodes, as with
    // no udev rule granting them access.
    void RestrictDeviceNodesToRoot();

    // NAME=value entries a child process needs to see this testbed. It
    // reaches the chips over the socket; those answered in this process
    // stay out of its reach. With chipInProgram, the child loads a chip of
    // its own for the device AttachAnsweredByProgram added.
    std::vector<std::string> ChildEnvironment(bool chipInProgram = false) const;
    // The testbed's own folder, removed with it.
    std::string Folder() const;

private:
    // Adds the device to /sys and /dev, on a port of the root hub the first
    // one brings; returns the device node's path.
    std::string AddDevice(const ChipModel &model);
    void AddRootHub();
    void AttachIoctl(const std::string &devnode, SocketTransport &socket);
    void AddFromString(const std::string &description);
    std::string NextDevnode() const;

    UMockdevTestbed *testbed_;
    const Transport transport_;
    int devices_ = 0;
    // Served over the socket from this process whatever the chips' transport.
    std::unique_ptr<EmulatedRootHub> rootHub_;
    std::unique_ptr<SocketTransport> rootHubSocket_;
    std::vector<std::unique_ptr<EmulatedChip>> chips_;
    std::vector<std::unique_ptr<SocketTransport>> sockets_;
    std::vector<std::unique_ptr<InprocessTransport>> inprocess_;
};

} // namespace fifo_emulator

#endif
