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
#include "exact_records.h"
#include "measure_files.h"
#include "options.h"
#include "path_text.h"
#include "progress_line.h"
#include "write_records.h"

namespace songtime::cli {
namespace {

// How long the output loop sleeps when the next file in order is not done yet.
constexpr auto kPollInterval = std::chrono::microseconds(200);
constexpr size_t kOutputBufferBytes = 1 << 16;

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

        const std::vector<Job> jobs =
            CollectFiles(options_.paths, options_.allFiles, [&](size_t entries) { progress_.Scanning(entries); });

        if (options_.header) Write(HeaderLine());
        {
            Measurement measurement(jobs, options_.jobs, options_.exact);
            for (size_t next = 0; next < jobs.size();) {
                if (!measurement.IsDone(next)) {
                    progress_.Measuring(next, jobs.size());
                    std::this_thread::sleep_for(kPollInterval);
                    continue;
                }
                for (; next < jobs.size() && measurement.IsDone(next); ++next)
                    Emit(jobs[next], measurement.OutcomeOf(next));
                if (stdoutIsTerminal_) std::fflush(stdout);
            }
        }
        progress_.Clear();

        if (options_.totalOnly)
            Write(options_.exact ? ExactTotalRecord(options_.format, totals_) : TotalRecord(options_.format, totals_));
        else if (options_.format == Format::kTable)
            Write(options_.exact ? ExactTableTotalLine(totals_) : TableTotalLine(totals_));

        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "songtime: standard output: %s\n", errno != 0 ? std::strerror(errno) : "write error");
            return kExitSomeFilesFailed;
        }
        return anyFailed_ ? kExitSomeFilesFailed : kExitOk;
    }

private:
    std::string HeaderLine() const {
        if (options_.exact)
            return options_.totalOnly ? ExactTotalHeader(options_.format) : ExactRecordHeader(options_.format);
        return options_.totalOnly ? TotalHeader(options_.format) : RecordHeader(options_.format);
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
            case Status::kNoFrames:
                ++totals_.files;
                totals_.ticks += outcome.ticks;
                totals_.ms += options_.exact ? static_cast<int64_t>(outcome.info.ms) : outcome.ms;
                break;
        }
        if (!options_.totalOnly)
            Write(options_.exact ? ExactRecord(options_.format, job.path, outcome)
                                 : Record(options_.format, job.path, outcome));
    }

    const Options &options_;
    ProgressLine progress_;
    bool stdoutIsTerminal_ = false;
    bool anyFailed_ = false;
    Totals totals_;
};

}  // namespace
}  // namespace songtime::cli

int main(int argc, char **argv) {
    using namespace songtime::cli;
    const ParseResult parsed = ParseOptions(argc, argv, isatty(STDOUT_FILENO) == 1, CountCores());
    if (!parsed.run) return parsed.exitStatus;
    return Run(parsed.options).Execute();
}
