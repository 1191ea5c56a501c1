// A reference to one of umockdev's GLib objects (a client, an ioctl's
// resolved data) that is dropped when its holder goes, so no path can leak
// or drop it twice.
#ifndef FIFO_EMULATOR_HELD_H
#define FIFO_EMULATOR_HELD_H

#include <cstddef>
#include <utility>

#include <umockdev.h>

namespace fifo_emulator {

template <typename T> class Held {
public:
    Held() = default;
    // Takes over a reference the caller owns.
    static Held Adopt(T *object)
    {
        Held held;
        held.object_ = object;
        return held;
    }
    // Takes a reference of its own.
    static Held Share(T *object)
    {
        g_object_ref(object);
        return Adopt(object);
    }
    ~Held() { Drop(); }
    Held(Held &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Held &operator=(Held &&other) noexcept
    {
        if (this != &other) {
            Drop();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    T *Get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    void Drop()
    {
        if (object_ != nullptr) {
            g_object_unref(object_);
            object_ = nullptr;
        }
    }

    T *object_ = nullptr;
};

using HeldData = Held<UMockdevIoctlData>;
using HeldClient = Held<UMockdevIoctlClient>;

// The ioctl argument at offset, as size bytes of the emulator's; empty
// when it cannot be read.
inline HeldData Resolve(UMockdevIoctlData *data, size_t offset, size_t size)
{
    GError *error = nullptr;
    UMockdevIoctlData *resolved = umockdev_ioctl_data_resolve(data, offset, size, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    return HeldData::Adopt(resolved);
}

} // namespace fifo_emulator

#endif
