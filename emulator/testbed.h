// A umockdev testbed with emulated chips on one USB bus. It must stand
// before the program under test initialises libusb.
#ifndef FIFO_EMULATOR_TESTBED_H
#define FIFO_EMULATOR_TESTBED_H

#include <memory>
#include <string>
#include <vector>

#include <umockdev.h>

#include "emulated_chip.h"
#include "socket_transport.h"

namespace fifo_emulator {

// Re-runs the current program under the preload library when it is not
// already there; returns only when it is.
void EnsurePreload(int argc, char **argv);

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

    EmulatedChip &Attach(ChipModel model, Stream stream = {});

    // Lets other users see the bus but not open the device nodes, as with
    // no udev rule granting them access.
    void RestrictDeviceNodesToRoot();

    // NAME=value entries a child process needs to see this testbed.
    std::vector<std::string> ChildEnvironment() const;

private:
    UMockdevTestbed *testbed_;
    std::vector<std::unique_ptr<EmulatedChip>> chips_;
    std::vector<std::unique_ptr<SocketTransport>> sockets_;
};

} // namespace fifo_emulator

#endif
