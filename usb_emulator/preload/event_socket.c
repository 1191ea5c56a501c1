/* Preloaded ahead of umockdev's library into every program fifo-emulate
 * runs. umockdev stands a Unix socket named after the descriptor number in
 * for each udev monitor's netlink socket, unlinking any socket of that name
 * first; two programs that start together both take the same number, one
 * unlinks the other's socket, and one bind fails, so libusb_init fails. The
 * bind is done here one program at a time, and the socket then renamed
 * after the program, where umockdev's sender still finds it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int (*BindCall)(int, __CONST_SOCKADDR_ARG, socklen_t);

/* With _GNU_SOURCE the C library declares the address as a transparent
 * union of the address kinds. */
int bind(int descriptor, __CONST_SOCKADDR_ARG address, socklen_t length)
{
    static BindCall next = NULL;
    if (next == NULL) {
        *(void **)&next = dlsym(RTLD_NEXT, "bind");
    }
    const struct sockaddr *plain = address.__sockaddr__;
    const char *testbed = getenv("UMOCKDEV_DIR");
    if (plain == NULL || plain->sa_family != AF_NETLINK || testbed == NULL) {
        return next(descriptor, address, length);
    }
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/.event-socket-lock", testbed);
    /* Read-only is enough for the lock, and open to every user the testbed
     * lets in. */
    const int lock = open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) {
        flock(lock, LOCK_EX);
    }
    const int result = next(descriptor, address, length);
    const int error = errno;
    if (result == 0) {
        char own[PATH_MAX];
        snprintf(path, sizeof path, "%s/event%d", testbed, descriptor);
        snprintf(own, sizeof own, "%s/event%d-%ld", testbed, descriptor, (long)getpid());
        rename(path, own);
    }
    if (lock >= 0) {
        close(lock);
    }
    errno = error;
    return result;
}
