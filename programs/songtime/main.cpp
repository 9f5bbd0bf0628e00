// songtime: prints the playing time of MPEG audio files and of every such file under a directory.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check_records.h"
#include "collect_files.h"
#include "exact_records.h"
#include "measure_files.h"
#include "options.h"
#include "path_text.h"
#include "progress_line.h"
#include "signal_watch.h"
#include "write_records.h"

namespace songtime::cli {
namespace {

constexpr size_t kOutputBufferBytes = 1 << 16;
// Records the output loop takes at a time when no one watches them appear:
// on a pipe or a file it waits for a run of this many, not for each one.
constexpr size_t kOutputBatch = 64;

int CountCores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : static_cast<int>(count);
}

const char *FileTypeName(mode_t type) {
    switch (type) {
        case S_IFIFO: return "a FIFO";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        case S_IFDIR: return "a directory";
        default: return "not a regular file";
    }
}

class Run {
public:
    explicit Run(const Options &options) : options_(options) {}

    int Execute() {
        const bool stderrIsTerminal = isatty(STDERR_FILENO) == 1;
        stdoutIsTerminal_ = isatty(STDOUT_FILENO) == 1;
        if (!stdoutIsTerminal_) std::setvbuf(stdout, nullptr, _IOFBF, kOutputBufferBytes);
        progress_.Enable(options_.progress && stderrIsTerminal);
        // Before the workers start, so that they inherit the blocked signals.
        WatchSignals({[this] {
                          progress_.NoteResize();
                          wakeup_.Notify();
                      },
                      [this] { progress_.Close(); }});

        const std::vector<Job> jobs =
            CollectFiles(options_.paths, options_.allFiles, [&](size_t entries) { progress_.Scanning(entries); });
        style_ = RecordStyle::ForFiles(options_.format, stdoutIsTerminal_, jobs.size());

        if (options_.header) Write(HeaderLine());
        {
            const Query query = options_.check ? Query::kCheck : options_.exact ? Query::kExact : Query::kHistorical;
            Measurement measurement(jobs, options_.jobs, wakeup_, query);
            // Without a progress line to keep up to date, the loop sleeps
            // until a worker finishes a file.
            const std::chrono::milliseconds wait = progress_.Enabled() ? kProgressRedrawEvery
                                                                       : std::chrono::milliseconds(0);
            const auto isDone = [&](size_t index) { return measurement.IsDone(index); };
            for (size_t next = 0; next < jobs.size();) {
                if (!measurement.IsDone(next)) {
                    progress_.Measuring(next, jobs.size());
                    wakeup_.WaitFor(SlotToWaitFor(measurement, next, jobs.size()), isDone, wait);
                    continue;
                }
                for (; next < jobs.size() && measurement.IsDone(next); ++next)
                    Emit(jobs[next], measurement.OutcomeOf(next));
                if (stdoutIsTerminal_) std::fflush(stdout);
            }
        }
        progress_.Clear();
        StopWatchingSignals();

        if (options_.check) {
            if (options_.totalOnly)
                Write(CheckTotalRecord(style_, checkTotals_));
            else if (options_.format == Format::kTable)
                Write(CheckTableTotalLine(checkTotals_));
        } else if (options_.totalOnly) {
            Write(options_.exact ? ExactTotalRecord(style_, totals_) : TotalRecord(style_, totals_));
        } else if (options_.format == Format::kTable) {
            Write(options_.exact ? ExactTableTotalLine(style_, totals_) : TableTotalLine(style_, totals_));
        }

        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "songtime: standard output: %s\n", errno != 0 ? std::strerror(errno) : "write error");
            return kExitSomeFilesFailed;
        }
        return anyFailed_ || checkTotals_.damaged > 0 ? kExitSomeFilesFailed : kExitOk;
    }

private:
    std::string HeaderLine() const {
        if (options_.check) return options_.totalOnly ? CheckTotalHeader(style_) : CheckRecordHeader(style_);
        if (options_.exact) return options_.totalOnly ? ExactTotalHeader(style_) : ExactRecordHeader(style_);
        return options_.totalOnly ? TotalHeader(style_) : RecordHeader(style_);
    }

    // The slot the output loop sleeps on while slot `next` is not done: `next`
    // itself on a terminal, where each record should show at once; otherwise
    // the last one not yet done among the next kOutputBatch, so that one
    // wake-up prints a run of records.
    size_t SlotToWaitFor(const Measurement &measurement, size_t next, size_t count) const {
        if (stdoutIsTerminal_) return next;
        const size_t end = count - next < kOutputBatch ? count : next + kOutputBatch;
        for (size_t i = end; i-- > next;)
            if (!measurement.IsDone(i)) return i;
        return next;
    }

    // Everything written goes through these two, which take the progress line
    // off the terminal first.
    void Write(const std::string &text) {
        progress_.Clear();
        std::fwrite(text.data(), 1, text.size(), stdout);
    }

    void ReportError(const std::string &path, const std::string &reason) {
        progress_.Clear();
        anyFailed_ = true;
        // Records already written come first when both streams go to one place.
        std::fflush(stdout);
        std::fprintf(stderr, "songtime: %s: %s\n", EscapeForTerminal(path).c_str(), reason.c_str());
    }

    void Emit(const Job &job, const Outcome &outcome) {
        switch (outcome.status) {
            case Status::kProblem:
                ReportError(job.path, job.problem);
                return;
            case Status::kPassedOver:
                ReportError(job.path, std::string(FileTypeName(outcome.fileType)) + ", passed over");
                return;
            case Status::kOpenFailed:
                ReportError(job.path, outcome.errorNumber != 0 ? std::strerror(outcome.errorNumber)
                                                               : "cannot be opened");
                ++totals_.failed;
                break;
            case Status::kReadError:
                ReportError(job.path, "read error; measured up to there");
                [[fallthrough]];
            case Status::kOk:
            case Status::kClamped:
            case Status::kNoFrames:
                ++totals_.files;
                totals_.ticks += outcome.ticks;
                totals_.ms += options_.exact ? static_cast<int64_t>(outcome.info.ms) : outcome.ms;
                break;
        }
        if (options_.check) {
            CountVerdict(outcome);
            if (!options_.totalOnly) Write(CheckRecord(style_, job.path, outcome));
            return;
        }
        if (!options_.totalOnly)
            Write(options_.exact ? ExactRecord(style_, job.path, outcome) : Record(style_, job.path, outcome));
    }

    void CountVerdict(const Outcome &outcome) {
        ++checkTotals_.files;
        const std::string verdict = Verdict(outcome);
        if (outcome.status == Status::kOpenFailed || outcome.status == Status::kReadError)
            ++checkTotals_.failed;
        else if (verdict == "damaged")
            ++checkTotals_.damaged;
        else if (verdict == "no-frames")
            ++checkTotals_.noFrames;
        else
            ++checkTotals_.ok;
    }

    const Options &options_;
    ProgressLine progress_;
    Wakeup wakeup_;
    RecordStyle style_;
    bool stdoutIsTerminal_ = false;
    bool anyFailed_ = false;
    Totals totals_;
    CheckTotals checkTotals_;
};

}  // namespace
}  // namespace songtime::cli

int main(int argc, char **argv) {
    using namespace songtime::cli;
    const ParseResult parsed = ParseOptions(argc, argv, isatty(STDOUT_FILENO) == 1, CountCores());
    if (!parsed.run) return parsed.exitStatus;
    return Run(parsed.options).Execute();
}
