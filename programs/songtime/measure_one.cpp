// One file or one block of bytes through the library's queries, and standard input read whole into memory.
#include "measure_one.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "songtime.h"

namespace songtime::cli {
namespace {

// GetSongTime never writes a negative number of milliseconds, so a slot still
// holding this after the call was not written: the file did not open.
constexpr int32_t kMsNotWritten = -1;
// Longer files are clamped at this count of ticks.
constexpr int32_t kLargestTicks = INT32_MAX;
// Standard input is read in steps of at least this many bytes.
constexpr size_t kReadStepBytes = size_t{1} << 16;

// A file the library did not open, with the errno it left. What is not a
// regular file (the library refuses it with EINVAL or EISDIR; open() itself
// refuses a socket with ENXIO) gets its type from a stat, for the message;
// nothing else hangs on it.
Outcome NotOpened(const char *path, int reason) {
    Outcome outcome;
    outcome.status = Status::kOpenFailed;
    outcome.errorNumber = reason;
    if (path != nullptr && (reason == EISDIR || reason == EINVAL || reason == ENXIO)) {
        struct stat info;
        if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) outcome.fileType = info.st_mode & S_IFMT;
    }
    return outcome;
}

Outcome FromTicks(int32_t ticks, int32_t ms) {
    Outcome outcome;
    outcome.measured = true;
    outcome.ticks = ticks;
    outcome.ms = ms;
    outcome.status = ticks == kLargestTicks ? Status::kClamped : ticks > 0 ? Status::kOk : Status::kNoFrames;
    return outcome;
}

// The exact query's result in `outcome`, whose info the library filled in.
Outcome FromResult(Outcome outcome, int32_t result, const char *path, int reason) {
    if (result == SONGTIME_OPEN_FAILED || result == SONGTIME_BAD_ARGUMENT) return NotOpened(path, reason);
    outcome.measured = true;
    outcome.ms = outcome.info.ms;
    outcome.status = result == SONGTIME_READ_ERROR ? Status::kReadError
                     : result == SONGTIME_MEASURED ? Status::kOk
                                                   : Status::kNoFrames;
    if (outcome.status == Status::kReadError) outcome.errorNumber = reason;
    return outcome;
}

void SONGTIME_CALL AddFinding(void *findings, const SongFinding *finding) {
    // Out of memory the list stops growing; the counts stay whole.
    try {
        static_cast<std::vector<SongFinding> *>(findings)->push_back(*finding);
    } catch (const std::bad_alloc &) {
    }
}

Outcome PrepareInfo() {
    Outcome outcome;
    outcome.info.size = sizeof outcome.info;
    return outcome;
}

// Grows `input`'s block to hold at least `needed` bytes: twice its size, or
// as much more as memory allows when that is refused.
bool Grow(HeldInput *input, size_t *capacity, size_t needed) {
    const size_t steps[] = {*capacity, *capacity / 8, kReadStepBytes};
    for (const size_t step : steps) {
        if (step == 0 || SIZE_MAX - *capacity < step || *capacity + step < needed) continue;
        void *grown = std::realloc(input->data, *capacity + step);
        if (grown == nullptr) continue;
        input->data = static_cast<unsigned char *>(grown);
        *capacity += step;
        return true;
    }
    return false;
}

}  // namespace

Outcome MeasureFile(const char *path) {
    // The library checks the type of the file it opened, not of the name, so
    // a FIFO renamed onto the path between a look and the open cannot block
    // the run: no stat before the call.
    int32_t ms = kMsNotWritten;
    errno = 0;
    const int32_t ticks = GetSongTime(path, &ms);
    if (ms == kMsNotWritten) return NotOpened(path, errno);
    return FromTicks(ticks, ms);
}

Outcome MeasureFileExact(const char *path) {
    Outcome outcome = PrepareInfo();
    errno = 0;
    const int32_t result = GetSongInfo(path, &outcome.info);
    return FromResult(std::move(outcome), result, path, errno);
}

Outcome CheckFile(const char *path) {
    Outcome outcome = PrepareInfo();
    outcome.check.size = sizeof outcome.check;
    errno = 0;
    const int32_t result = CheckSong(path, &outcome.check, &outcome.info, AddFinding, &outcome.findings);
    return FromResult(std::move(outcome), result, path, errno);
}

Outcome MeasureBytes(const void *data, size_t size) {
    int32_t ms = kMsNotWritten;
    errno = 0;
    const int32_t ticks = GetSongTimeFromMemory(data, size, &ms);
    if (ms == kMsNotWritten) return NotOpened(nullptr, errno);
    return FromTicks(ticks, ms);
}

Outcome MeasureBytesExact(const void *data, size_t size) {
    Outcome outcome = PrepareInfo();
    errno = 0;
    const int32_t result = GetSongInfoFromMemory(data, size, &outcome.info);
    return FromResult(std::move(outcome), result, nullptr, errno);
}

Outcome CheckBytes(const void *data, size_t size) {
    Outcome outcome = PrepareInfo();
    outcome.check.size = sizeof outcome.check;
    errno = 0;
    const int32_t result = CheckSongFromMemory(data, size, &outcome.check, &outcome.info, AddFinding, &outcome.findings);
    return FromResult(std::move(outcome), result, nullptr, errno);
}

HeldInput::~HeldInput() { std::free(data); }

void ReadStandardInput(HeldInput *input) {
    // A regular file says its size, so its bytes take one block of that size.
    struct stat info;
    size_t capacity = kReadStepBytes;
    if (fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<uintmax_t>(info.st_size) < SIZE_MAX - kReadStepBytes)
        capacity = static_cast<size_t>(info.st_size) + 1;  // one more byte sees the end
    input->data = static_cast<unsigned char *>(std::malloc(capacity));
    if (input->data == nullptr) {
        input->refused = true;
        input->errorNumber = ENOMEM;
        return;
    }
    for (;;) {
        if (input->size == capacity && !Grow(input, &capacity, capacity + 1)) {
            input->refused = true;
            input->errorNumber = ENOMEM;
            return;
        }
        const ssize_t got = read(STDIN_FILENO, input->data + input->size, capacity - input->size);
        if (got > 0) {
            input->size += static_cast<size_t>(got);
        } else if (got == 0) {
            return;
        } else if (errno != EINTR) {
            input->errorNumber = errno;
            return;
        }
    }
}

Outcome MeasureHeldInput(const HeldInput &input, Outcome (*measure)(const void *data, size_t size)) {
    if (input.refused) {
        Outcome outcome;
        outcome.status = Status::kReadError;
        outcome.errorNumber = input.errorNumber;
        return outcome;
    }
    Outcome outcome = measure(input.data, input.size);
    if (input.errorNumber == 0 || outcome.status == Status::kOpenFailed) return outcome;
    // What came before the failed read is measured, and the outcome says the rest is missing.
    outcome.status = Status::kReadError;
    outcome.errorNumber = input.errorNumber;
    outcome.info.flags |= SONGTIME_FLAG_READ_ERROR;
    if (outcome.check.size != 0) {
        SongFinding finding{};
        finding.size = sizeof finding;
        finding.kind = SONGTIME_FINDING_READ_ERROR;
        finding.offset = input.size;
        // Frames before it, the info frame included.
        constexpr uint32_t kInfoFrame = SONGTIME_FLAG_XING | SONGTIME_FLAG_INFO | SONGTIME_FLAG_VBRI;
        finding.frame = outcome.info.audioFrames + ((outcome.info.flags & kInfoFrame) != 0 ? 1 : 0);
        finding.damage = 1;
        outcome.findings.push_back(finding);
        ++outcome.check.damage;
        outcome.check.kinds |= 1u << SONGTIME_FINDING_READ_ERROR;
        outcome.check.verdict = SONGTIME_VERDICT_READ_ERROR;
    }
    return outcome;
}

}  // namespace songtime::cli
