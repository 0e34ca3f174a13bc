#pragma once

// Marks for ThreadSanitizer where work crosses to another thread through a queue whose locks it cannot see. Qt's
// thread pool and event queue order the sender's writes before the receiver's reads with QMutex, a futex inside
// QtCore, which is not built with the sanitizer; it then reports every access of the receiving thread to what the
// sender made (captures, the job itself, its destruction) as a race. The sender calls markHandedOver(token) once the
// job is made and before it is queued; the job calls markTakenOver(token) before it touches anything it holds. The
// token is any address both sides know, e.g. the job's shared state. They order nothing the queue does not order
// already; in a build without ThreadSanitizer both are empty.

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
