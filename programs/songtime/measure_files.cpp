// The workers: each file is measured by GetSongTime (or GetSongInfo), which opens regular files only; what it refuses is named.
#include "measure_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

#include "songtime.h"

namespace songtime::cli {
namespace {

// GetSongTime never writes a negative number of milliseconds, so a slot still
// holding this after the call was not written: the file did not open.
constexpr int32_t kMsNotWritten = -1;
// Longer files are clamped at this count of ticks.
constexpr int32_t kLargestTicks = INT32_MAX;

// A file the library did not open, with the errno it left: passed over when
// it is not a regular file, an open failure otherwise.
Outcome NotOpened(const char *path, int reason) {
    Outcome outcome;
    // Not a regular file (open() itself refuses a socket with ENXIO): a stat
    // names what it is for the message, and nothing else hangs on it.
    if (reason == EISDIR || reason == EINVAL || reason == ENXIO) {
        struct stat info;
        const bool known = stat(path, &info) == 0 && !S_ISREG(info.st_mode);
        if (known || reason != ENXIO) {
            outcome.status = Status::kPassedOver;
            outcome.fileType = known ? info.st_mode & S_IFMT : reason == EISDIR ? S_IFDIR : 0;
            return outcome;
        }
    }
    outcome.status = Status::kOpenFailed;
    outcome.errorNumber = reason;
    return outcome;
}

}  // namespace

Outcome MeasureFile(const char *path) {
    Outcome outcome;
    // The library checks the type of the file it opened, not of the name, so
    // a FIFO renamed onto the path between a look and the open cannot block
    // the run: no stat before the call.
    int32_t ms = kMsNotWritten;
    errno = 0;
    outcome.ticks = GetSongTime(path, &ms);
    if (ms == kMsNotWritten) return NotOpened(path, errno);
    outcome.ms = ms;
    if (outcome.ticks == kLargestTicks)
        outcome.status = Status::kClamped;
    else
        outcome.status = outcome.ticks > 0 ? Status::kOk : Status::kNoFrames;
    return outcome;
}

Outcome MeasureFileExact(const char *path) {
    Outcome outcome;
    outcome.info.size = sizeof outcome.info;
    errno = 0;
    const int32_t result = GetSongInfo(path, &outcome.info);
    if (result == SONGTIME_OPEN_FAILED || result == SONGTIME_BAD_ARGUMENT) return NotOpened(path, errno);
    outcome.status = result == SONGTIME_READ_ERROR ? Status::kReadError
                     : result == SONGTIME_MEASURED ? Status::kOk
                                                   : Status::kNoFrames;
    return outcome;
}

Outcome CheckFile(const char *path) {
    Outcome outcome;
    outcome.info.size = sizeof outcome.info;
    outcome.check.size = sizeof outcome.check;
    errno = 0;
    const int32_t result = CheckSong(
        path, &outcome.check, &outcome.info,
        [](void *findings, const SongFinding *finding) {
            // Out of memory the list stops growing; the counts stay whole.
            try {
                static_cast<std::vector<SongFinding> *>(findings)->push_back(*finding);
            } catch (const std::bad_alloc &) {
            }
        },
        &outcome.findings);
    if (result == SONGTIME_OPEN_FAILED || result == SONGTIME_BAD_ARGUMENT) return NotOpened(path, errno);
    outcome.status = result == SONGTIME_READ_ERROR ? Status::kReadError
                     : result == SONGTIME_MEASURED ? Status::kOk
                                                   : Status::kNoFrames;
    return outcome;
}

void Wakeup::Notify() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notified_ = true;
    }
    condition_.notify_one();
}

Measurement::Measurement(const std::vector<Job> &jobs, int threads, Wakeup &wakeup, Query query)
    : jobs_(jobs), wakeup_(wakeup), query_(query), slots_(new Slot[jobs.size()]) {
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
    const char *path = jobs_[index].path.c_str();
    slot.outcome = query_ == Query::kCheck ? CheckFile(path) : query_ == Query::kExact ? MeasureFileExact(path) : MeasureFile(path);
    slot.done.store(true, std::memory_order_release);
    wakeup_.Finished(index);
}

void Measurement::RunWorker(size_t first, size_t stride) {
    const size_t count = jobs_.size();
    for (size_t i = first; i < count; i += stride) Claim(i);
    for (size_t i = 0; i < count; ++i) Claim(i);
}

}  // namespace songtime::cli
