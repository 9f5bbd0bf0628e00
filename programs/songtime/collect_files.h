// Turns the paths on the command line into the list of files to measure, walking directories.
#ifndef SONGTIME_PROGRAMS_COLLECT_FILES_H
#define SONGTIME_PROGRAMS_COLLECT_FILES_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace songtime::cli {

// Where an entry of the run comes from.
enum class Origin : unsigned char {
    kNamed,          // a path on the command line or in a list: it always gets a record
    kFound,          // found in a directory: passed over when it is not a regular file
    kStandardInput,  // "-" on the command line: the bytes of standard input
};

// One entry of the run, in output order: a file to measure, or (when
// `problem` is set) a place the walk could not go, to be reported there.
struct Job {
    std::string path;
    std::string problem;
    Origin origin = Origin::kNamed;
};

// Every path in order. Of the first `commandLineCount` paths (the command
// line's; the rest come from a list), "-" stands for standard input. A path that names a directory (or a symbolic link to
// one) is walked recursively, entries in byte order, following symbolic
// links; it contributes the files whose names end in an MPEG audio extension,
// or every file when `allFiles` is set. Any other path is taken as it is,
// whatever its name or type: the measuring step finds out what it is.
// Directories that cannot be read and links back into an enclosing directory
// become problem entries. `onDirectoryRead` is told the running count of
// entries after each directory (for a progress line).
std::vector<Job> CollectFiles(const std::vector<std::string> &paths, size_t commandLineCount, bool allFiles,
                              const std::function<void(size_t)> &onDirectoryRead);

// True when `name` ends in .mp3, .mp2, .mp1, .mpa or .mpga, in any letter case.
bool HasAudioExtension(const std::string &name);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_COLLECT_FILES_H
