// Reads the names --files-from gives: one per line, or NUL-separated with -0, from a file or standard input.
#ifndef SONGTIME_PROGRAMS_PATH_LIST_H
#define SONGTIME_PROGRAMS_PATH_LIST_H

#include <string>
#include <vector>

namespace songtime::cli {

// The name that stands for standard input.
constexpr const char kStandardInputName[] = "-";

// Appends the names in `source` (a file, or kStandardInputName) to `paths`:
// separated by newlines, or by NUL bytes when `nulSeparated` is set. A last
// name needs no separator after it; empty names are passed over (a blank line,
// two NULs in a row). With newlines, a name cannot hold one, and a carriage
// return before a newline stays part of the name (as every other byte does);
// a NUL byte, which no path can hold, makes the list an error (it was written
// for -0). Returns false with `error` set to a message that names the list
// (and the line), when the list cannot be opened or read or holds a NUL.
bool ReadPathList(const std::string &source, bool nulSeparated, std::vector<std::string> *paths,
                  std::string *error);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_PATH_LIST_H
