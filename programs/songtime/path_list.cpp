// --files-from: names read in large blocks and split at the separator, so a million names cost one pass.
#include "path_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "path_text.h"

namespace songtime::cli {
namespace {

constexpr size_t kReadBlockBytes = 1 << 16;

// Empty names are dropped here, so blank lines and doubled separators need no test in the caller.
// The clear puts the moved-from string back into a known empty state, ready for the next name.
void AddName(std::string *name, std::vector<std::string> *paths) {
    if (!name->empty()) paths->push_back(std::move(*name));
    name->clear();
}

std::string ListName(const std::string &source) {
    return source == kStandardInputName ? "the list on standard input" : "the list " + EscapeForTerminal(source);
}

}  // namespace

bool ReadPathList(const std::string &source, bool nulSeparated, std::vector<std::string> *paths,
                  std::string *error) {
    const bool standardInput = source == kStandardInputName;
    const int fd = standardInput ? STDIN_FILENO : open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = ListName(source) + " could not be opened: " + std::strerror(errno);
        return false;
    }
    const char separator = nulSeparated ? '\0' : '\n';
    std::string name;
    // Newlines before the current block, for the line a NUL is on.
    size_t lines = 0;
    char block[kReadBlockBytes];
    bool ok = true;
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0) {
            // A signal interrupted the read before any byte arrived, so nothing is lost by trying
            // again.
            if (errno == EINTR) continue;
            *error = ListName(source) + " could not be read: " + std::strerror(errno);
            ok = false;
            break;
        }
        if (got == 0) break;
        const char *at = block;
        const char *end = block + got;
        if (!nulSeparated) {
            // The whole block is searched before it is split, so no name from a block with a NUL
            // is added; names from earlier blocks stay in `paths`.
            if (const char *nul = static_cast<const char *>(std::memchr(block, '\0', static_cast<size_t>(got)))) {
                // With 10 newlines in earlier blocks and 2 before the NUL in this one, the line is
                // 10 + 2 + 1 = 13.
                const size_t line = lines + static_cast<size_t>(std::count(at, nul, '\n')) + 1;
                *error = ListName(source) + ", line " + std::to_string(line) +
                         ": a name holds a NUL byte, which no path can; for names that end in NUL bytes "
                         "(find -print0), give -0 (--null)";
                ok = false;
                break;
            }
            lines += static_cast<size_t>(std::count(at, end, '\n'));
        }
        while (at < end) {
            const char *stop = static_cast<const char *>(std::memchr(at, separator, static_cast<size_t>(end - at)));
            // The name runs past the block, so its start is kept: "ab" here and "c\n" in the next
            // block give "abc".
            if (stop == nullptr) {
                name.append(at, end);
                break;
            }
            name.append(at, stop);
            AddName(&name, paths);
            at = stop + 1;
        }
    }
    // Adds a last name that has no separator after it; after a final separator `name` is empty and
    // nothing is added.
    AddName(&name, paths);
    if (!standardInput) close(fd);
    return ok;
}

}  // namespace songtime::cli
