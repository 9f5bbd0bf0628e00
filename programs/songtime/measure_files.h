// The worker pool: measures the collected files on a set of threads, one result slot per file.
#ifndef SONGTIME_PROGRAMS_MEASURE_FILES_H
#define SONGTIME_PROGRAMS_MEASURE_FILES_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collect_files.h"
#include "outcome.h"

namespace songtime::cli {

// The only memory the workers write. A worker claims a slot before measuring
// its file and publishes the outcome with `done`; the reader waits for `done`.
struct Slot {
    std::atomic<bool> claimed{false};
    std::atomic<bool> done{false};
    Outcome outcome;
};

// What the output loop waits on. It names the one slot it waits for; the
// worker that finishes that slot wakes it, and no other finished file costs
// a wake-up. The signal thread wakes it when the terminal changes size.
class Wakeup {
public:
    // A worker has marked slot `index` done.
    void Finished(size_t index) {
        // Pairs with the fence in WaitFor: either the loop sees the slot done,
        // or this sees the loop waiting for it.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (waitingFor_.load(std::memory_order_relaxed) == index) Notify();
    }
    // Wakes the loop whatever it waits for.
    void Notify();
    // Returns when `isDone(index)` holds, after a Notify(), or once `timeout`
    // has passed (a zero timeout waits without limit).
    template <typename IsDone>
    void WaitFor(size_t index, IsDone isDone, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        waitingFor_.store(index, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        auto woken = [&] { return notified_ || isDone(index); };
        if (timeout.count() == 0)
            condition_.wait(lock, woken);
        else
            condition_.wait_for(lock, timeout, woken);
        waitingFor_.store(kNoSlot, std::memory_order_relaxed);
        notified_ = false;
    }

private:
    static constexpr size_t kNoSlot = ~size_t{0};
    std::mutex mutex_;
    std::condition_variable condition_;
    bool notified_ = false;
    std::atomic<size_t> waitingFor_{kNoSlot};
};

// How the workers measure one entry of the run.
using MeasureJob = std::function<Outcome(const Job &job)>;

// Runs `threads` workers over `jobs` until every slot is done. Worker k takes
// the files k, k + threads, k + 2 * threads, ... (so early files finish
// first and output can start at once), then takes over any slot no one has
// claimed yet, so one long file does not hold the rest of its share back.
class Measurement {
public:
    // Each finished file is reported to `wakeup`.
    Measurement(const std::vector<Job> &jobs, int threads, Wakeup &wakeup, MeasureJob measure);
    ~Measurement();
    Measurement(const Measurement &) = delete;
    Measurement &operator=(const Measurement &) = delete;

    bool IsDone(size_t index) const { return slots_[index].done.load(std::memory_order_acquire); }
    // Valid once IsDone(index) has returned true.
    const Outcome &OutcomeOf(size_t index) const { return slots_[index].outcome; }

private:
    void RunWorker(size_t first, size_t stride);
    void Claim(size_t index);

    const std::vector<Job> &jobs_;
    Wakeup &wakeup_;
    MeasureJob measure_;
    std::unique_ptr<Slot[]> slots_;
    std::vector<std::thread> workers_;
};

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_MEASURE_FILES_H
