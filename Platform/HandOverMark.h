#pragma once

// Marks for ThreadSanitizer where work crosses to another thread through a queue whose locks it cannot see. Qt's
// thread pool orders the sender's writes before the job's reads with QMutex and wait conditions inside QtCore, which
// is not built with the sanitizer (and whose own calls cmake/tsan.supp leaves unchecked); it then reports every
// access of the job to what the sender made (its captures, the job itself, their destruction) as a race. The sender
// calls markHandedOver(token) once the job is made and before it is queued; the job calls markTakenOver(token) first,
// before it reads any capture. The token is an address both sides know without reading a capture (the pool). They
// order nothing the queue does not order already; in a build without ThreadSanitizer both are empty.
// QtConcurrent::run makes its task inside Qt's templates, where no mark fits: work that must be marked is a
// std::function given to QThreadPool::start.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace platform {

inline void markHandedOver([[maybe_unused]] const void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void markTakenOver([[maybe_unused]] const void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(token));
#endif
}

} // namespace platform
