// A uevent sent while a program binds its udev monitor. The program's
// preload renames its event socket after the bind (usb_emulator/preload/
// event_socket.c), which may fall between umockdev listing the sockets and
// connecting to each; umockdev aborts on a socket it listed that has gone.
// This binary's connect plays that program: on the sender's connect to the
// socket below it renames the socket, as the preload does, whenever the
// sender leaves the rename free to happen.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "chip_model.h"
#include "testbed.h"

namespace {

const char *const kRacingName = "/event99";

bool racing = false;

bool IsRacingSocket(const struct sockaddr *address)
{
    if (address == nullptr || address->sa_family != AF_UNIX) {
        return false;
    }
    const std::string path = reinterpret_cast<const struct sockaddr_un *>(address)->sun_path;
    const size_t name = std::strlen(kRacingName);
    return path.size() > name && path.compare(path.size() - name, name, kRacingName) == 0;
}

// The preload's bind as it would run now: under the lock, or not at all
// while someone else holds it (here the sender, whose thread this is).
void RenameAsABindingProgram(const std::string &path)
{
    const std::string folder = path.substr(0, path.size() - std::strlen(kRacingName));
    const int lock =
        open((folder + "/.event-socket-lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
        rename(path.c_str(), (path + "-4242").c_str());
    }
    close(lock);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
connect(int descriptor, const struct sockaddr *address, socklen_t length)
{
    using ConnectCall = int (*)(int, const struct sockaddr *, socklen_t);
    static ConnectCall next = nullptr;
    if (next == nullptr) {
        *reinterpret_cast<void **>(&next) = dlsym(RTLD_NEXT, "connect");
    }
    if (racing && IsRacingSocket(address)) {
        racing = false;
        RenameAsABindingProgram(reinterpret_cast<const struct sockaddr_un *>(address)->sun_path);
    }
    return next(descriptor, address, length);
}

namespace {

TEST(EventSocketRaceTest, AnUnplugsEventsReachAMonitorBoundWhileTheyAreSent)
{
    fifo_emulator::Testbed bus(fifo_emulator::Transport::Socket);
    const std::string path = bus.Folder() + kRacingName;
    const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const struct sockaddr *>(&address), sizeof address),
              0);

    bus.Attach(fifo_emulator::SingleChannelChip("FTWMPJZE"));
    char event[8192];
    // The plug's own add events.
    while (recv(listener, event, sizeof event, MSG_DONTWAIT) > 0) {
    }
    racing = true;
    bus.Remove(0);
    EXPECT_FALSE(racing) << "the sender never connected to the monitor's socket";
    racing = false;

    const ssize_t got = recv(listener, event, sizeof event, MSG_DONTWAIT);
    ASSERT_GT(got, 0);
    EXPECT_NE(std::string(event, static_cast<size_t>(got)).find("ACTION=remove"),
              std::string::npos);
    close(listener);
}

} // namespace

int main(int argc, char **argv)
{
    fifo_emulator::EnsurePreload(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
