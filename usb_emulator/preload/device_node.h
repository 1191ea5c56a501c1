/* The device nodes whose ioctls a chip emulated inside this process
 * answers, in place of umockdev's socket. The preload keeps the program's
 * descriptors of them apart from every other, and polls each as ready
 * only when the chip says so. */
#ifndef FIFO_EMULATOR_PRELOAD_DEVICE_NODE_H
#define FIFO_EMULATOR_PRELOAD_DEVICE_NODE_H

#ifdef __cplusplus
extern "C" {
#endif

struct fifo_emulate_node {
    void *context;
    /* A new descriptor of the node: its handle, or NULL to refuse the
     * open. */
    void *(*opened)(void *context);
    /* Returns what the ioctl returns, or minus the errno it fails with. */
    int (*ioctl)(void *descriptor, unsigned long request, void *argument);
    /* A descriptor that polls readable while the node may have something
     * to tell. */
    int (*ready_descriptor)(void *descriptor);
    /* What poll reports on the node, once its ready descriptor is. */
    short (*poll_events)(void *descriptor);
    void (*closed)(void *descriptor);
};

/* Returns 0, or -1 when there is no room for another node. The node is
 * copied; its context must outlive the attachment. */
int fifo_emulate_attach_node(const char *path, const struct fifo_emulate_node *node);
void fifo_emulate_detach_node(const char *path);

#ifdef __cplusplus
}
#endif

#endif
