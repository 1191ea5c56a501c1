// A lock annotated for Clang's thread-safety analysis: the
// compiler checks that every member declared GUARDED_BY it is touched only
// with it held, that every function that REQUIRES it is called so, and
// that a lock declared ACQUIRED_BEFORE another is never taken while the
// other is held. Other compilers see plain std::mutex.
#ifndef FIFO_COMMON_THREAD_ANNOTATIONS_H
#define FIFO_COMMON_THREAD_ANNOTATIONS_H

#include <condition_variable>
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
#define ACQUIRED_BEFORE(...) FIFO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

namespace fifo_locking {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    friend class CondVar;
    std::mutex mutex_;
};

// Holds a Mutex for its scope, and lets go of it for a stretch within it
// between unlock() and lock().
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

// A condition variable over a Mutex its waiter holds. Unlike
// std::condition_variable_any it keeps no lock of its own, so a thread it
// wakes never waits for that lock while the notifier still holds it.
class CondVar {
public:
    void NotifyOne() { condition_.notify_one(); }
    void NotifyAll() { condition_.notify_all(); }
    template <class Done> void Wait(Mutex *mutex, Done done) REQUIRES(mutex)
    {
        std::unique_lock<std::mutex> held(mutex->mutex_, std::adopt_lock);
        condition_.wait(held, done);
        held.release();
    }
    // True when done ended the wait, false when the instant came first.
    template <class TimePoint, class Done>
    bool WaitUntil(Mutex *mutex, const TimePoint &until, Done done) REQUIRES(mutex)
    {
        std::unique_lock<std::mutex> held(mutex->mutex_, std::adopt_lock);
        const bool ended = condition_.wait_until(held, until, done);
        held.release();
        return ended;
    }

private:
    std::condition_variable condition_;
};

} // namespace fifo_locking

#endif
