/* Preloaded ahead of umockdev's library: the opens, ioctls, polls and
 * closes of a device node an in-process chip has attached go to that chip;
 * a node fifo-emulate answers over umockdev's socket is polled through its
 * ready channel (socket_node.h); everything else goes on to umockdev and
 * the C library. */
#define _GNU_SOURCE
#include "device_node.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "socket_node.h"

enum { kMaxNodes = 64, kMaxPath = 64, kMaxDescriptors = 4096, kPollOnStack = 64 };

struct attached {
    char path[kMaxPath];
    struct fifo_emulate_node node;
};

struct descriptor {
    const struct fifo_emulate_node *node;
    void *handle;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct attached nodes[kMaxNodes];
static struct descriptor descriptors[kMaxDescriptors];
/* Descriptors of attached nodes now open: while there are none, every
 * call goes straight on. */
static int open_count;

typedef int (*OpenCall)(const char *, int, mode_t);
typedef int (*IoctlCall)(int, unsigned long, void *);
typedef int (*CloseCall)(int);
typedef int (*PollCall)(struct pollfd *, nfds_t, int);

#define NEXT(name, type)                                                                           \
    static type next = NULL;                                                                       \
    if (next == NULL) {                                                                            \
        *(void **)&next = dlsym(RTLD_NEXT, name);                                                  \
    }

int fifo_emulate_attach_node(const char *path, const struct fifo_emulate_node *node)
{
    if (strlen(path) >= kMaxPath) {
        return -1;
    }
    int result = -1;
    pthread_mutex_lock(&lock);
    for (int index = 0; index < kMaxNodes; ++index) {
        if (nodes[index].path[0] == '\0') {
            strcpy(nodes[index].path, path);
            nodes[index].node = *node;
            result = 0;
            break;
        }
    }
    pthread_mutex_unlock(&lock);
    return result;
}

void fifo_emulate_detach_node(const char *path)
{
    pthread_mutex_lock(&lock);
    for (int index = 0; index < kMaxNodes; ++index) {
        if (strcmp(nodes[index].path, path) != 0) {
            continue;
        }
        nodes[index].path[0] = '\0';
        /* Descriptors the program still has of it are plain files now. */
        for (int fd = 0; fd < kMaxDescriptors; ++fd) {
            if (descriptors[fd].node == &nodes[index].node &&
                __atomic_exchange_n(&descriptors[fd].handle, NULL, __ATOMIC_ACQ_REL) != NULL) {
                __atomic_sub_fetch(&open_count, 1, __ATOMIC_ACQ_REL);
            }
        }
    }
    pthread_mutex_unlock(&lock);
}

static const struct fifo_emulate_node *node_at(const char *path)
{
    for (int index = 0; index < kMaxNodes; ++index) {
        if (nodes[index].path[0] != '\0' && strcmp(nodes[index].path, path) == 0) {
            return &nodes[index].node;
        }
    }
    return NULL;
}

static struct descriptor *descriptor_of(int fd)
{
    if (fd < 0 || fd >= kMaxDescriptors ||
        __atomic_load_n(&descriptors[fd].handle, __ATOMIC_ACQUIRE) == NULL) {
        return NULL;
    }
    return &descriptors[fd];
}

/* The open has gone through to the node's file; the chip takes it. */
static int adopt(const struct fifo_emulate_node *node, int fd)
{
    if (fd < 0) {
        return fd;
    }
    void *handle = fd < kMaxDescriptors ? node->opened(node->context) : NULL;
    if (handle == NULL) {
        NEXT("close", CloseCall);
        next(fd);
        errno = fd < kMaxDescriptors ? ENODEV : EMFILE;
        return -1;
    }
    descriptors[fd].node = node;
    __atomic_store_n(&descriptors[fd].handle, handle, __ATOMIC_RELEASE);
    __atomic_add_fetch(&open_count, 1, __ATOMIC_ACQ_REL);
    return fd;
}

/* A node fifo-emulate answers over umockdev's socket: the descriptor, whose
 * ioctls go on to umockdev, and its ready channel. */
struct socket_node {
    int fd;
    int ready;
    /* The URBs submitted, and how many had been when a call other than a
     * submit last went to the emulator: a URB that is to fail is answered
     * only once the program has done something else or waits. */
    unsigned submitted;
    unsigned moved_on;
};

static int socket_node_ioctl(void *handle, unsigned long request, void *argument)
{
    NEXT("ioctl", IoctlCall);
    struct socket_node *node = handle;
    const unsigned submitted = __atomic_load_n(&node->submitted, __ATOMIC_ACQUIRE);
    const int result = next(node->fd, request, argument);
    const int error = errno;
    if (request == USBDEVFS_SUBMITURB) {
        __atomic_add_fetch(&node->submitted, 1, __ATOMIC_ACQ_REL);
    } else {
        __atomic_store_n(&node->moved_on, submitted, __ATOMIC_RELEASE);
    }
    return result < 0 ? -error : result;
}

/* What the node shows now, asked of the emulator. */
static short socket_node_events(void *handle)
{
    NEXT("ioctl", IoctlCall);
    struct socket_node *node = handle;
    const unsigned submitted = __atomic_load_n(&node->submitted, __ATOMIC_ACQUIRE);
    const int events = next(node->fd, FIFO_EMULATE_POLL_EVENTS, NULL);
    __atomic_store_n(&node->moved_on, submitted, __ATOMIC_RELEASE);
    /* The emulator is gone, and the device with it. */
    return events < 0 ? (short)(POLLERR | POLLHUP) : (short)events;
}

static int socket_node_ready(void *handle)
{
    struct socket_node *node = handle;
    /* Told only when the program waits for a URB the emulator has not
     * yet seen it move on from: a wait costs no round trip otherwise. */
    if (__atomic_load_n(&node->submitted, __ATOMIC_ACQUIRE) !=
        __atomic_load_n(&node->moved_on, __ATOMIC_ACQUIRE)) {
        socket_node_events(handle);
    }
    return node->ready;
}

static void socket_node_closed(void *handle)
{
    NEXT("close", CloseCall);
    struct socket_node *node = handle;
    next(node->ready);
    free(node);
}

static const struct fifo_emulate_node socket_node_calls = {
    NULL, NULL, socket_node_ioctl, socket_node_ready, socket_node_events, socket_node_closed};

/* The C library's own calls, past this library and umockdev's wrappers of
 * the testbed's paths. */
static int plain_open(const char *path, int flags)
{
    NEXT("open", OpenCall);
    return next(path, flags, 0);
}

static int plain_ioctl(int fd, unsigned long request, void *argument)
{
    NEXT("ioctl", IoctlCall);
    return next(fd, request, argument);
}

static void plain_close(int fd)
{
    NEXT("close", CloseCall);
    next(fd);
}

/* The open of path has gone through as fd: when fifo-emulate answers the
 * node over umockdev's socket, the descriptor gets a ready channel. One the
 * emulator does not take leaves the node polling as umockdev's does. */
static int adopt_socket_node(const char *path, int fd)
{
    const char *testbed = getenv("UMOCKDEV_DIR");
    if (fd < 0 || fd >= kMaxDescriptors || testbed == NULL || strncmp(path, "/dev/", 5) != 0) {
        return fd;
    }
    char socket_path[PATH_MAX];
    struct stat status;
    const int length = snprintf(socket_path, sizeof socket_path, "%s/ioctl%s", testbed, path);
    if (length < 0 || length >= (int)sizeof socket_path || stat(socket_path, &status) != 0 ||
        !S_ISSOCK(status.st_mode)) {
        return fd;
    }
    struct fifo_emulate_ready_channel channel;
    memset(&channel, 0, sizeof channel);
    const int named =
        snprintf(channel.path, sizeof channel.path, "%s/ready-%ld-%d", testbed, (long)getpid(), fd);
    if (named < 0 || named >= (int)sizeof channel.path) {
        return fd;
    }
    /* The name is this process's and this descriptor's, so one left by a
     * process that died there is no other's. */
    unlink(channel.path);
    if (mkfifo(channel.path, 0600) != 0) {
        return fd;
    }
    const int ready = plain_open(channel.path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const int taken = ready >= 0 ? plain_ioctl(fd, FIFO_EMULATE_READY_CHANNEL, &channel) : -1;
    unlink(channel.path);
    struct socket_node *node = taken == 0 ? calloc(1, sizeof *node) : NULL;
    if (node == NULL) {
        if (ready >= 0) {
            plain_close(ready);
        }
        return fd;
    }
    node->fd = fd;
    node->ready = ready;
    pthread_mutex_lock(&lock);
    descriptors[fd].node = &socket_node_calls;
    __atomic_store_n(&descriptors[fd].handle, node, __ATOMIC_RELEASE);
    __atomic_add_fetch(&open_count, 1, __ATOMIC_ACQ_REL);
    pthread_mutex_unlock(&lock);
    return fd;
}

static mode_t mode_of(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

static int open_through(OpenCall next, const char *path, int flags, mode_t mode)
{
    pthread_mutex_lock(&lock);
    const struct fifo_emulate_node *node = node_at(path);
    if (node == NULL) {
        pthread_mutex_unlock(&lock);
        return adopt_socket_node(path, next(path, flags, mode));
    }
    const int fd = adopt(node, next(path, flags, mode));
    pthread_mutex_unlock(&lock);
    return fd;
}

#define OPEN_WRAPPER(name)                                                                         \
    int name(const char *path, int flags, ...)                                                     \
    {                                                                                              \
        NEXT(#name, OpenCall);                                                                     \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        const mode_t mode = mode_of(flags, arguments);                                             \
        va_end(arguments);                                                                         \
        return open_through(next, path, flags, mode);                                              \
    }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

/* The checked opens a fortified build calls, libusb's among them. */
typedef int (*CheckedOpenCall)(const char *, int);
static CheckedOpenCall checked_open_next;
static CheckedOpenCall checked_open64_next;

static int checked_open(const char *path, int flags, mode_t mode)
{
    (void)mode;
    return checked_open_next(path, flags);
}

static int checked_open64(const char *path, int flags, mode_t mode)
{
    (void)mode;
    return checked_open64_next(path, flags);
}

int __open_2(const char *path, int flags)
{
    if (checked_open_next == NULL) {
        *(void **)&checked_open_next = dlsym(RTLD_NEXT, "__open_2");
    }
    return open_through(checked_open, path, flags, 0);
}

int __open64_2(const char *path, int flags)
{
    if (checked_open64_next == NULL) {
        *(void **)&checked_open64_next = dlsym(RTLD_NEXT, "__open64_2");
    }
    return open_through(checked_open64, path, flags, 0);
}

int ioctl(int fd, unsigned long request, ...)
{
    NEXT("ioctl", IoctlCall);
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    struct descriptor *descriptor = descriptor_of(fd);
    if (descriptor == NULL) {
        return next(fd, request, argument);
    }
    const int result = descriptor->node->ioctl(descriptor->handle, request, argument);
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

int close(int fd)
{
    NEXT("close", CloseCall);
    if (fd >= 0 && fd < kMaxDescriptors) {
        void *handle = __atomic_exchange_n(&descriptors[fd].handle, NULL, __ATOMIC_ACQ_REL);
        if (handle != NULL) {
            __atomic_sub_fetch(&open_count, 1, __ATOMIC_ACQ_REL);
            descriptors[fd].node->closed(handle);
        }
    }
    return next(fd);
}

/* A node's descriptor is polled through its ready descriptor, and shows
 * what the chip says once that is readable. A ready descriptor with nothing
 * for the chip to say polls again for the rest of the time, as the
 * kernel's node would have gone on waiting. */
int poll(struct pollfd *fds, nfds_t count, int timeout)
{
    NEXT("poll", PollCall);
    if (__atomic_load_n(&open_count, __ATOMIC_ACQUIRE) == 0) {
        return next(fds, count, timeout);
    }
    struct pollfd onStack[kPollOnStack];
    struct pollfd *polled = count <= kPollOnStack ? onStack : calloc(count, sizeof *polled);
    if (polled == NULL) {
        errno = ENOMEM;
        return -1;
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int ready = 0;
    int error = 0;
    for (int left = timeout;;) {
        for (nfds_t index = 0; index < count; ++index) {
            polled[index] = fds[index];
            const struct descriptor *descriptor = descriptor_of(fds[index].fd);
            if (descriptor != NULL) {
                polled[index].fd = descriptor->node->ready_descriptor(descriptor->handle);
                polled[index].events = POLLIN;
            }
        }
        ready = next(polled, count, left);
        error = errno;
        if (ready <= 0) {
            break;
        }
        ready = 0;
        for (nfds_t index = 0; index < count; ++index) {
            const struct descriptor *descriptor = descriptor_of(fds[index].fd);
            short events = polled[index].revents;
            if (descriptor != NULL && (events & POLLIN) != 0) {
                events = descriptor->node->poll_events(descriptor->handle);
                events &= (short)(fds[index].events | POLLERR | POLLHUP);
            } else if (descriptor != NULL) {
                events = 0;
            }
            fds[index].revents = events;
            ready += events != 0 ? 1 : 0;
        }
        if (ready > 0 || timeout == 0) {
            break;
        }
        if (timeout > 0) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long spent =
                (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (spent >= timeout) {
                break;
            }
            left = timeout - (int)spent;
        }
    }
    if (polled != onStack) {
        free(polled);
    }
    errno = error;
    return ready;
}
