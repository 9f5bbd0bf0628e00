// SIGINT, SIGTERM and SIGWINCH, taken by a thread of their own instead of an asynchronous handler.
#ifndef SONGTIME_PROGRAMS_SIGNAL_WATCH_H
#define SONGTIME_PROGRAMS_SIGNAL_WATCH_H

#include <functional>

namespace songtime::cli {

// Exit statuses after an interrupt, as shells report a process killed by the signal.
constexpr int kExitInterrupted = 130;  // 128 + SIGINT
constexpr int kExitTerminated = 143;   // 128 + SIGTERM

struct SignalActions {
    std::function<void()> onResize;  // SIGWINCH
    std::function<void()> onStop;    // SIGINT or SIGTERM, just before the process exits
};

// Blocks the three signals in the calling thread (and so in every thread it
// starts afterwards) and starts the thread that waits for them with
// sigwait(). The actions run on that thread, under a lock that Stop() also
// takes, so they never see the objects they use half destroyed. After
// SIGINT or SIGTERM the process exits with 130 or 143 without running
// destructors: the workers may be in the middle of a file.
void WatchSignals(SignalActions actions);

// Drops the actions (before the objects they use go away). A signal after
// this still ends the process with its status.
void StopWatchingSignals();

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_SIGNAL_WATCH_H
