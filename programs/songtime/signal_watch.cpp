// The signal thread: waits for SIGINT, SIGTERM and SIGWINCH and runs the program's actions for them.
#include "signal_watch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace songtime::cli {
namespace {

// Lives as long as the process: the thread is detached and may still be
// waiting when main() returns.
struct Watch {
    std::mutex mutex;
    SignalActions actions;
};

Watch &TheWatch() {
    static Watch *watch = new Watch;
    return *watch;
}

sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGWINCH);
    return set;
}

[[noreturn]] void WaitForSignals(sigset_t set) {
    Watch &watch = TheWatch();
    for (;;) {
        int signalNumber = 0;
        if (sigwait(&set, &signalNumber) != 0) continue;
        std::lock_guard<std::mutex> lock(watch.mutex);
        if (signalNumber == SIGWINCH) {
            if (watch.actions.onResize) watch.actions.onResize();
            continue;
        }
        if (watch.actions.onStop) watch.actions.onStop();
        _exit(signalNumber == SIGINT ? kExitInterrupted : kExitTerminated);
    }
}

}  // namespace

void WatchSignals(SignalActions actions) {
    Watch &watch = TheWatch();
    {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.actions = std::move(actions);
    }
    const sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread(WaitForSignals, set).detach();
    } catch (const std::system_error &) {
        // No thread to spare: the signals keep their default actions.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

void StopWatchingSignals() {
    Watch &watch = TheWatch();
    std::lock_guard<std::mutex> lock(watch.mutex);
    watch.actions = SignalActions{};
}

}  // namespace songtime::cli
