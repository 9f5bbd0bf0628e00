// The repair of a file with its bytes going somewhere other than a host's writer: the seam between RepairSong's walk and WriteFileSafely.
#ifndef SONGTIME_REPAIR_SONG_H
#define SONGTIME_REPAIR_SONG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "songtime.h"

namespace songtime {

// Where the repaired bytes go: bytes of the repair's own (the rewritten info
// frame, a piece of the input it read) and ranges of the input copied as
// they are. False stops the copy.
class RepairOutput {
public:
    virtual bool Put(const void *data, size_t bytes) noexcept = 0;
    virtual bool CopyInput(uint64_t offset, uint64_t bytes) noexcept = 0;

protected:
    ~RepairOutput() = default;
};

// The copy of the repaired file, ready once the plan is made: Run writes the
// whole file into `out` and returns SONGTIME_MEASURED, SONGTIME_WRITE_FAILED
// (`out` said stop) or SONGTIME_READ_ERROR (the input no longer walks as it
// did). It may be run more than once (a dry run, then the write).
class RepairCopy {
public:
    virtual int32_t Run(RepairOutput &out) noexcept = 0;
    // Whether Run reads the input once, in order (but for a tag or two
    // moved), rather than walking it again for each window of the plan.
    virtual bool ReadsInputOnce() const noexcept = 0;

protected:
    ~RepairCopy() = default;
};

// The host of a repair of a file: told of the file as the first walk opens
// it (before a byte is read), then, when the repair writes, handed the copy
// once. Write returns true when the repaired bytes are where they belong.
class RepairFileHost {
public:
    virtual void Opened(std::FILE *file) noexcept = 0;
    virtual bool Write(const SongRepair &report, RepairCopy &copy) noexcept = 0;

protected:
    ~RepairFileHost() = default;
};

// RepairSong on `path` (options from `repair`, whose size the caller checked)
// with the bytes going through `host`. A Write that returns false makes the
// outcome SONGTIME_REPAIR_FAILED and the result SONGTIME_WRITE_FAILED.
int32_t RepairFileThrough(const char *path, SongRepair *repair, RepairFileHost &host, SongFindingCallback removed,
                          void *context) noexcept;
#if defined(_WIN32)
int32_t RepairFileThrough(const wchar_t *path, SongRepair *repair, RepairFileHost &host, SongFindingCallback removed,
                          void *context) noexcept;
#endif

}  // namespace songtime

#endif  // SONGTIME_REPAIR_SONG_H
