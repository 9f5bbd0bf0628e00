// The workers: each file is stat'ed, then measured by GetSongTime if it is a regular file.
#include "measure_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "songtime.h"

namespace songtime::cli {
namespace {

// GetSongTime never writes a negative number of milliseconds, so a slot still
// holding this after the call was not written: the file did not open.
constexpr int32_t kMsNotWritten = -1;
// Longer files are clamped at this count of ticks.
constexpr int32_t kLargestTicks = INT32_MAX;

}  // namespace

Outcome MeasureFile(const char *path) {
    Outcome outcome;
    struct stat info;
    if (stat(path, &info) != 0) {
        outcome.status = Status::kOpenFailed;
        outcome.errorNumber = errno;
        return outcome;
    }
    // Opening a FIFO blocks until a writer comes, and a device may do
    // anything: only regular files reach GetSongTime.
    if (!S_ISREG(info.st_mode)) {
        outcome.status = Status::kPassedOver;
        outcome.fileType = info.st_mode & S_IFMT;
        return outcome;
    }
    int32_t ms = kMsNotWritten;
    outcome.ticks = GetSongTime(path, &ms);
    if (ms == kMsNotWritten) {
        outcome.status = Status::kOpenFailed;
        // GetSongTime says only that the file did not open; access() usually knows why.
        outcome.errorNumber = access(path, R_OK) == 0 ? 0 : errno;
        return outcome;
    }
    outcome.ms = ms;
    if (outcome.ticks == kLargestTicks)
        outcome.status = Status::kClamped;
    else
        outcome.status = outcome.ticks > 0 ? Status::kOk : Status::kNoFrames;
    return outcome;
}

void Wakeup::Notify() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notified_ = true;
    }
    condition_.notify_one();
}

Measurement::Measurement(const std::vector<Job> &jobs, int threads, Wakeup &wakeup)
    : jobs_(jobs), wakeup_(wakeup), slots_(new Slot[jobs.size()]) {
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
    slot.outcome = MeasureFile(jobs_[index].path.c_str());
    slot.done.store(true, std::memory_order_release);
    wakeup_.Finished(index);
}

void Measurement::RunWorker(size_t first, size_t stride) {
    const size_t count = jobs_.size();
    for (size_t i = first; i < count; i += stride) Claim(i);
    for (size_t i = 0; i < count; ++i) Claim(i);
}

}  // namespace songtime::cli
