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

#include "collect_files.h"
#include "measure_files.h"
#include "measure_one.h"
#include "options.h"
#include "outcome.h"
#include "path_list.h"
#include "path_text.h"
#include "progress_line.h"
#include "queries.h"
#include "repair_files.h"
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

// Why a file could not be opened, for the message: the system's reason, and
// what the file is when it is not a regular file.
std::string OpenFailure(const Outcome &outcome) {
    std::string reason = outcome.errorNumber != 0 ? std::strerror(outcome.errorNumber) : "no reason given";
    if (outcome.fileType != 0 && outcome.fileType != S_IFDIR)
        reason += std::string(" (") + FileTypeName(outcome.fileType) + ", not a regular file)";
    return reason;
}

class Run {
public:
    explicit Run(const Options &options)
        : options_(options),
          query_(options.repair  ? Query::kRepair
                 : options.check ? Query::kCheck
                 : options.exact ? Query::kExact
                                 : Query::kHistorical),
          writers_(WritersFor(query_)) {}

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

        const std::vector<Job> jobs = CollectFiles(options_.paths, options_.commandLineCount, options_.allFiles,
                                                   [&](size_t entries) { progress_.Scanning(entries); });
        for (const Job &job : jobs) {
            if (job.origin != Origin::kStandardInput) continue;
            ReadStandardInput(&standardInput_);
            break;
        }
        if (options_.repair) {
            if (!options_.output.empty() && jobs.size() != 1) {
                progress_.Clear();
                StopWatchingSignals();
                std::fprintf(stderr,
                             "songtime: -o names the repaired copy of one file, and %s holds %zu; for many, use "
                             "--output-dir DIR\nTry 'songtime --help' for more information.\n",
                             EscapeForTerminal(options_.paths[0]).c_str(), jobs.size());
                return kExitUsage;
            }
            SetRepairSettings(RepairSettingsFrom(options_));
        }
        style_ = RecordStyle::ForFiles(options_.format, stdoutIsTerminal_, jobs.size());
        style_.exactFields = options_.check && options_.exact;

        if (options_.header) Write(options_.totalOnly ? writers_.totalHeader(style_) : writers_.recordHeader(style_));
        {
            const auto measure = [this](const Job &job) {
                return job.origin == Origin::kStandardInput ? MeasureHeldInput(standardInput_, writers_.measureBytes)
                                                             : writers_.measureFile(job.path.c_str());
            };
            Measurement measurement(jobs, options_.jobs, wakeup_, measure);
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

        if (options_.totalOnly)
            Write(writers_.totalRecord(style_, totals_));
        else if (options_.format == Format::kTable)
            Write(writers_.tableTotalLine(style_, totals_));

        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "songtime: standard output: %s\n", errno != 0 ? std::strerror(errno) : "write error");
            return WorseExitStatus(exitStatus_, kExitNotRead);
        }
        return exitStatus_;
    }

private:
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
        // Records already written come first when both streams go to one place.
        std::fflush(stdout);
        std::fprintf(stderr, "songtime: %s: %s\n", EscapeForTerminal(path).c_str(), reason.c_str());
    }

    void Emit(const Job &job, const Outcome &outcome) {
        exitStatus_ = WorseExitStatus(exitStatus_, ExitStatusOf(outcome, query_));
        switch (outcome.status) {
            case Status::kProblem:
                ReportError(job.path, job.problem);
                return;
            case Status::kOpenFailed:
                // What a directory walk finds is measured if it is a regular
                // file; a path the user named always gets its record.
                if (job.origin == Origin::kFound && outcome.fileType != 0) {
                    ReportError(job.path, std::string(FileTypeName(outcome.fileType)) + ", passed over");
                    return;
                }
                ReportError(job.path, "could not be opened: " + OpenFailure(outcome));
                break;
            case Status::kReadError:
                ReportError(job.path, ReadFailure(job, outcome));
                break;
            default:
                break;
        }
        if (query_ == Query::kRepair) {
            const std::string problem = RepairProblem(outcome);
            if (!problem.empty()) ReportError(job.path, problem);
        }
        AddToTotals(outcome, query_, &totals_);
        if (!options_.totalOnly) Write(writers_.record(style_, job.path, outcome));
    }

    std::string ReadFailure(const Job &job, const Outcome &outcome) const {
        const std::string reason = outcome.errorNumber != 0 ? std::strerror(outcome.errorNumber) : "read error";
        if (job.origin == Origin::kStandardInput && standardInput_.refused)
            return "could not be read: " + reason + " (standard input is measured in memory, and it is longer than the " +
                   std::to_string(standardInput_.size) + " bytes that fit; nothing was measured)";
        return "could not be read: " + reason + "; measured up to there";
    }

    const Options &options_;
    const Query query_;
    const QueryWriters &writers_;
    ProgressLine progress_;
    Wakeup wakeup_;
    RecordStyle style_;
    HeldInput standardInput_;
    bool stdoutIsTerminal_ = false;
    int exitStatus_ = kExitOk;
    Totals totals_;
};

}  // namespace
}  // namespace songtime::cli

int main(int argc, char **argv) {
    using namespace songtime::cli;
    ParseResult parsed = ParseOptions(argc, argv, isatty(STDOUT_FILENO) == 1, CountCores());
    if (!parsed.run) return parsed.exitStatus;
    Options &options = parsed.options;
    if (!options.filesFrom.empty()) {
        std::string error;
        if (!ReadPathList(options.filesFrom, options.nulSeparated, &options.paths, &error)) {
            std::fprintf(stderr, "songtime: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    return Run(options).Execute();
}
