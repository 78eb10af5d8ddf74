// Mutexes the compiler checks. clang's thread-safety analysis
// (-Wthread-safety, the CI's build-tsa leg) proves that a member marked
// GUARDED_BY(m) is touched only with m held, and that a function marked
// REQUIRES(m) is called only so. libstdc++'s std::mutex carries no such
// annotations, hence these thin wrappers; std::condition_variable_any waits
// on a MutexLock. On other compilers the annotations are empty.
//
// Thread contract: as std::mutex and std::shared_mutex.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define GATESYNC_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define GATESYNC_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) GATESYNC_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY GATESYNC_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) GATESYNC_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) GATESYNC_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) GATESYNC_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) GATESYNC_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) GATESYNC_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) GATESYNC_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) GATESYNC_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) GATESYNC_THREAD_ANNOTATION(lock_returned(x))

namespace base {

// std::mutex, annotated. The lower-case names make it a standard Lockable.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope. A condition_variable_any may wait on it, and
// the owner may let go and take it again within the scope (unlock, lock).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// Lets go of a held Mutex for its scope, and takes it again at the end, an
// exception's included: for work done between two steps under the mutex.
class SCOPED_CAPABILITY MutexUnlock {
 public:
  explicit MutexUnlock(Mutex& mutex) RELEASE(mutex) : mutex_(mutex) { mutex_.unlock(); }
  // RELEASE(), as clang spells the end of any scoped capability: the mutex
  // is held again.
  ~MutexUnlock() RELEASE() { mutex_.lock(); }
  MutexUnlock(const MutexUnlock&) = delete;
  MutexUnlock& operator=(const MutexUnlock&) = delete;

 private:
  Mutex& mutex_;
};

// std::shared_mutex, annotated: many readers or one writer.
class CAPABILITY("mutex") SharedMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a SharedMutex for writing, for its scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex for reading, for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReaderLock() RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace base
