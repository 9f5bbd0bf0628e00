// How much of its thread's stack a call uses: a stack painted before the thread starts and read back after it ends.
#ifndef SONGTIME_TESTS_STACK_PROBE_H
#define SONGTIME_TESTS_STACK_PROBE_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Sanitizers enlarge stack frames, so stack figures mean nothing under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SONGTIME_STACK_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SONGTIME_STACK_INSTRUMENTED 1
#endif
#endif

namespace songtime::test {

// What one call may use of its thread's stack.
constexpr size_t kCallStackBytes = 8 * 1024;

// Bytes of its stack a thread running `body` touched, or SIZE_MAX if the
// thread could not be started: the stack is painted with a pattern before
// the thread starts and read back after it ends.
inline size_t StackTouched(void *(*body)(void *), void *arg) {
    constexpr size_t kStackBytes = 1024 * 1024;
    constexpr uint8_t kPaint = 0xA5;
    std::vector<uint8_t> stack(kStackBytes, kPaint);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack.data(), stack.size());
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, body, arg) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return SIZE_MAX;
    pthread_join(thread, nullptr);
    size_t lowest = 0;  // the stack grows down: find the deepest byte written
    while (lowest < stack.size() && stack[lowest] == kPaint) ++lowest;
    return stack.size() - lowest;
}

// What a thread that does nothing touches: the baseline a call's figure is
// taken over.
inline size_t IdleStackTouched() {
    return StackTouched([](void *) -> void * { return nullptr; }, nullptr);
}

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_STACK_PROBE_H
