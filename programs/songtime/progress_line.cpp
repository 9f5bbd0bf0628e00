// Draws and erases the progress line with a carriage return and the erase-line control.
#include "progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace songtime::cli {
namespace {

// Keeps one status line on standard error. Scanning and Measuring build the text and hand it to
// Draw, which decides under the lock whether to write it: not after Close, not in the first
// second, and not too soon after the last draw unless a resize is pending. visible_ records
// whether there is a line to erase; after Clear a later draw may show it again.
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr const char kEraseLine[] = "\r\033[K";

// 65 seconds give 1:05 and 3725 give 1:02:05; the leading part is not padded.
std::string FormatTimeLeft(int64_t seconds) {
    char buffer[32];
    if (seconds >= 3600)
        std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / 3600,
                      seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02" PRId64, seconds / 60, seconds % 60);
    return buffer;
}

}  // namespace

std::string FitToWidth(const std::string &text, size_t width) {
    // At width 80 a text of 79 bytes stays whole, and one of 80 is cut to 79.
    if (width == 0 || text.size() < width) return text;
    return text.substr(0, width - 1);
}

ProgressLine::ProgressLine() : start_(Clock::now()), lastDraw_(start_) {}

void ProgressLine::Enable(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = enabled;
    if (enabled_) ReadWidth();
}

void ProgressLine::ReadWidth() {
    winsize size{};
    width_ = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void ProgressLine::Scanning(size_t entries) {
    if (!enabled_) return;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "songtime: reading directories, %zu entries", entries);
    Draw(buffer);
}

void ProgressLine::Measuring(size_t done, size_t total) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // The rate counts from the first call here, so time spent reading directories does not lower
    // it. On that call no time has passed, the rate is 0 and the time left shows as "--:--".
    if (!measuring_) {
        measuring_ = true;
        measuringStart_ = now;
    }
    const double seconds = std::chrono::duration<double>(now - measuringStart_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string left = "--:--";
    // `done` must not exceed `total`, or the unsigned difference wraps. With 100 of 300 files done
    // in 8 seconds, the rate is 12.5 and 200 / 12.5 gives 0:16.
    if (rate > 0) left = FormatTimeLeft(static_cast<int64_t>(static_cast<double>(total - done) / rate + 0.5));
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "songtime: %zu/%zu files, %.0f files/s, %s left", done, total, rate,
                  left.c_str());
    Draw(buffer);
}

void ProgressLine::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!visible_) return;
    std::fputs(kEraseLine, stderr);
    std::fflush(stderr);
    visible_ = false;
}

void ProgressLine::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the visibility test, so it holds even when no line is showing.
    closed_ = true;
    if (!visible_) return;
    std::fputs(kEraseLine, stderr);
    std::fflush(stderr);
    visible_ = false;
}

void ProgressLine::Draw(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < kQuietStart) return;
    // Taken only after the checks above, so a resize noted during the quiet first second stays
    // pending until a draw can act on it.
    const bool resized = resized_.exchange(false, std::memory_order_relaxed);
    if (resized)
        ReadWidth();
    else if (now - lastDraw_ < kProgressRedrawEvery)
        return;
    lastDraw_ = now;
    // Buffered standard output goes out first, so records already written appear before the line
    // and not after it.
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s", kEraseLine, FitToWidth(text, width_).c_str());
    std::fflush(stderr);
    visible_ = true;
}

}  // namespace songtime::cli
