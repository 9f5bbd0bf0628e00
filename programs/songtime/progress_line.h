// The progress line on standard error: shown on a terminal once a run has lasted a second.
#ifndef SONGTIME_PROGRAMS_PROGRESS_LINE_H
#define SONGTIME_PROGRAMS_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>
#include <string>

namespace songtime::cli {

class ProgressLine {
public:
    ProgressLine();
    // Off (the default) on a pipe or a file and with --no-progress; then
    // every call does nothing.
    void Enable(bool enabled) { enabled_ = enabled; }

    // While the directories are read: the number of entries seen so far.
    void Scanning(size_t entries);
    // While files are measured: how many are done out of how many.
    void Measuring(size_t done, size_t total);
    // Takes the line off the screen, before anything else goes to the terminal.
    void Clear();

private:
    void Draw(const std::string &text);

    using Clock = std::chrono::steady_clock;
    bool enabled_ = false;
    bool visible_ = false;
    Clock::time_point start_;
    Clock::time_point measuringStart_;
    bool measuring_ = false;
    Clock::time_point lastDraw_;
};

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_PROGRESS_LINE_H
