// One file, or bytes held in memory, measured by each query: GetSongTime, GetSongInfo, CheckSong and their memory forms.
#ifndef SONGTIME_PROGRAMS_MEASURE_ONE_H
#define SONGTIME_PROGRAMS_MEASURE_ONE_H

#include <cstddef>

#include "outcome.h"

namespace songtime::cli {

// The historical measure of `path`. A file the library does not open (also
// one that is not regular: it never blocks on a FIFO nor reads a device) is
// kOpenFailed, with its type where it is not a regular file.
Outcome MeasureFile(const char *path);
// The exact measure (GetSongInfo).
Outcome MeasureFileExact(const char *path);
// The check (CheckSong): the exact measure of the same walk and the findings.
Outcome CheckFile(const char *path);

// The same three for `size` bytes at `data`, a whole file held in memory.
Outcome MeasureBytes(const void *data, size_t size);
Outcome MeasureBytesExact(const void *data, size_t size);
Outcome CheckBytes(const void *data, size_t size);

// Standard input, read to its end before any file is measured.
struct HeldInput {
    HeldInput() = default;
    HeldInput(const HeldInput &) = delete;
    HeldInput &operator=(const HeldInput &) = delete;
    ~HeldInput();

    unsigned char *data = nullptr;
    size_t size = 0;
    // A read failed (errno): the bytes before it are held. With `refused`,
    // ENOMEM: the input did not fit in memory, and nothing of it is measured.
    int errorNumber = 0;
    bool refused = false;
};

// Reads standard input to its end into `input`, in one block that grows
// until the input ends or memory is refused.
void ReadStandardInput(HeldInput *input);

// The outcome of measuring `input` with `measure` (one of the memory forms
// above): a failed read gives kReadError over the bytes before it (the check
// adds a read-error finding there, as CheckSong does for a file); input
// refused as too large gives kReadError with nothing measured.
Outcome MeasureHeldInput(const HeldInput &input, Outcome (*measure)(const void *data, size_t size));

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_MEASURE_ONE_H
