#pragma once
// A mutex that clang's thread-safety analysis knows (-Wthread-safety), and the annotations
// that name what a mutex guards, so that the clang builds check every access. Other
// compilers see a plain std::mutex.
#include <mutex>

#if defined(__clang__)
#define QZ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QZ_THREAD_ANNOTATION(x)
#endif

#define QZ_CAPABILITY(x) QZ_THREAD_ANNOTATION(capability(x))
#define QZ_SCOPED_CAPABILITY QZ_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the mutex held.
#define QZ_GUARDED_BY(x) QZ_THREAD_ANNOTATION(guarded_by(x))
// A function that its caller calls with the mutex held.
#define QZ_REQUIRES(...) QZ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QZ_ACQUIRE(...) QZ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QZ_RELEASE(...) QZ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace qz {

// std::mutex, known to the analysis. Waits on it take std::condition_variable_any, and go in
// a loop over the condition, so that the analysis sees the condition read under the lock.
class QZ_CAPABILITY("mutex") Mutex {
 public:
  void lock() QZ_ACQUIRE() { mutex_.lock(); }
  void unlock() QZ_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class QZ_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) QZ_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() QZ_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace qz
