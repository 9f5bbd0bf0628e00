// The progress line on standard error: shown on a terminal once a run has lasted a second.
#ifndef SONGTIME_PROGRAMS_PROGRESS_LINE_H
#define SONGTIME_PROGRAMS_PROGRESS_LINE_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace songtime::cli {

// The main thread draws and clears the line; the signal thread may note a
// resize or erase it at any time, so every call takes the line's lock.
class ProgressLine {
public:
    ProgressLine();
    // Off (the default) on a pipe or a file and with --no-progress; then
    // every call does nothing.
    void Enable(bool enabled);
    bool Enabled() const { return enabled_; }

    // While the directories are read: the number of entries seen so far.
    void Scanning(size_t entries);
    // While files are measured: how many are done out of how many.
    void Measuring(size_t done, size_t total);
    // Takes the line off the screen, before anything else goes to the terminal.
    void Clear();
    // Takes it off for good, from another thread, as the process ends: no
    // draw that was about to happen can bring it back.
    void Close();
    // The terminal changed size (SIGWINCH): the next call redraws the line
    // at once, cut to the new width.
    void NoteResize() { resized_.store(true, std::memory_order_relaxed); }

private:
    void Draw(const std::string &text);
    void ReadWidth();

    using Clock = std::chrono::steady_clock;
    std::mutex mutex_;
    bool enabled_ = false;
    bool visible_ = false;
    bool closed_ = false;
    std::atomic<bool> resized_{false};
    size_t width_ = 0;  // columns of the terminal; 0 when it does not say
    Clock::time_point start_;
    Clock::time_point measuringStart_;
    bool measuring_ = false;
    Clock::time_point lastDraw_;
};

// How long the line waits between two redraws.
constexpr auto kProgressRedrawEvery = std::chrono::milliseconds(100);

// The line as it fits a terminal `width` columns wide: cut one column short
// of the edge, where some terminals would wrap at once. Width 0 (unknown)
// leaves it whole. The text is ASCII, one column per byte.
std::string FitToWidth(const std::string &text, size_t width);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_PROGRESS_LINE_H
