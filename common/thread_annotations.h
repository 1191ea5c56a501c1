// A lock annotated for Clang's thread-safety analysis: the
// compiler checks that every member declared GUARDED_BY it is touched only
// with it held, and that every function that REQUIRES it is called so.
// Other compilers see plain std::mutex.
#ifndef FIFO_COMMON_THREAD_ANNOTATIONS_H
#define FIFO_COMMON_THREAD_ANNOTATIONS_H

#include <mutex>

#if defined(__clang__)
#define FIFO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FIFO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) FIFO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY FIFO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) FIFO_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) FIFO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) FIFO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) FIFO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) FIFO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace fifo_locking {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds a Mutex for its scope. It is also what a condition variable waits
// with (std::condition_variable_any), which lets go of it while it waits.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex *mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->lock(); }
    ~MutexLock() RELEASE() { mutex_->unlock(); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

    void lock() ACQUIRE() { mutex_->lock(); }
    void unlock() RELEASE() { mutex_->unlock(); }

private:
    Mutex *mutex_;
};

} // namespace fifo_locking

#endif
