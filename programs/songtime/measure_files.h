// Measures the collected files with GetSongTime (or GetSongInfo) on a set of worker threads, one result slot per file.
#ifndef SONGTIME_PROGRAMS_MEASURE_FILES_H
#define SONGTIME_PROGRAMS_MEASURE_FILES_H

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "collect_files.h"
#include "songtime.h"

namespace songtime::cli {

enum class Status : uint8_t {
    kOk,          // frames counted
    kNoFrames,    // opened, no frame: GetSongTime gave 0 and wrote the milliseconds
    kReadError,   // --exact: a read failed part-way; the measure covers what came before
    kOpenFailed,  // not opened: GetSongTime gave 0 and left the milliseconds alone
    kPassedOver,  // not a regular file (FIFO, socket, device, directory): refused by GetSongTime
    kProblem,     // the walk reported this entry (Job::problem)
};

struct Outcome {
    Status status = Status::kProblem;
    int32_t ticks = 0;
    int32_t ms = 0;
    int errorNumber = 0;  // kOpenFailed: why, the errno GetSongTime left; 0 when nothing tells
    mode_t fileType = 0;  // kPassedOver: the S_IFMT bits of the file, 0 when unknown
    SongInfo info{};      // --exact: what GetSongInfo filled in (`ticks` and `ms` stay 0)
};

// The only memory the workers write. A worker claims a slot before measuring
// its file and publishes the outcome with `done`; the reader waits for `done`.
struct Slot {
    std::atomic<bool> claimed{false};
    std::atomic<bool> done{false};
    Outcome outcome;
};

// Measures `path` with GetSongTime; a file it refuses as not regular is passed over.
Outcome MeasureFile(const char *path);
// The same with GetSongInfo, for --exact.
Outcome MeasureFileExact(const char *path);

// Runs `threads` workers over `jobs` until every slot is done. Worker k takes
// the files k, k + threads, k + 2 * threads, ... (so early files finish
// first and output can start at once), then takes over any slot no one has
// claimed yet, so one long file does not hold the rest of its share back.
class Measurement {
public:
    // `exact`: measure with GetSongInfo instead of GetSongTime.
    Measurement(const std::vector<Job> &jobs, int threads, bool exact = false);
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
    bool exact_;
    std::unique_ptr<Slot[]> slots_;
    std::vector<std::thread> workers_;
};

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_MEASURE_FILES_H
