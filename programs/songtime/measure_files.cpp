// The worker pool: each worker claims slots in its share, then any left, and publishes each outcome.
#include "measure_files.h"

#include <system_error>
#include <utility>

namespace songtime::cli {

void Wakeup::Notify() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notified_ = true;
    }
    condition_.notify_one();
}

Measurement::Measurement(const std::vector<Job> &jobs, int threads, Wakeup &wakeup, MeasureJob measure)
    : jobs_(jobs), wakeup_(wakeup), measure_(std::move(measure)), slots_(new Slot[jobs.size()]) {
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].problem.empty()) continue;
        slots_[i].claimed.store(true, std::memory_order_relaxed);
        slots_[i].done.store(true, std::memory_order_relaxed);
    }
    // Thread creation publishes the marks above to the workers.
    const size_t count = jobs.size() < static_cast<size_t>(threads) ? jobs.size() : static_cast<size_t>(threads);
    workers_.reserve(count);
    try {
        for (size_t k = 0; k < count; ++k) workers_.emplace_back([this, k, count] { RunWorker(k, count); });
    } catch (const std::system_error &) {
        // Out of threads: the workers already running take over the other
        // shares in their final sweep; with none at all, measure here.
        if (workers_.empty()) RunWorker(0, 1);
    }
}

Measurement::~Measurement() {
    for (std::thread &worker : workers_) worker.join();
}

void Measurement::Claim(size_t index) {
    Slot &slot = slots_[index];
    if (slot.claimed.load(std::memory_order_relaxed)) return;
    if (slot.claimed.exchange(true, std::memory_order_relaxed)) return;
    slot.outcome = measure_(jobs_[index]);
    slot.done.store(true, std::memory_order_release);
    wakeup_.Finished(index);
}

void Measurement::RunWorker(size_t first, size_t stride) {
    const size_t count = jobs_.size();
    for (size_t i = first; i < count; i += stride) Claim(i);
    for (size_t i = 0; i < count; ++i) Claim(i);
}

}  // namespace songtime::cli
