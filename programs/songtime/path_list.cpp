// --files-from: names read in large blocks and split at the separator, so a million names cost one pass.
#include "path_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace songtime::cli {
namespace {

// Cuts a stream of raw bytes into names and appends the non-empty ones to the caller's vector. A
// name may span two blocks, so ReadPathList gathers it in one string that outlives each read(),
// and AddName moves that string out and empties it at each separator.
constexpr size_t kReadBlockBytes = 1 << 16;

void AddName(std::string *name, std::vector<std::string> *paths) {
    if (!name->empty()) paths->push_back(std::move(*name));
    // A moved-from string has an unspecified value, so it is emptied before the next name is
    // appended.
    name->clear();
}

}  // namespace

bool ReadPathList(const std::string &source, bool nulSeparated, std::vector<std::string> *paths,
                  std::string *error) {
    const bool standardInput = source == kStandardInputName;
    const int fd = standardInput ? STDIN_FILENO : open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    const char separator = nulSeparated ? '\0' : '\n';
    std::string name;
    char block[kReadBlockBytes];
    bool ok = true;
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = std::strerror(errno);
            ok = false;
            break;
        }
        if (got == 0) break;
        const char *at = block;
        const char *end = block + got;
        while (at < end) {
            const char *stop = static_cast<const char *>(std::memchr(at, separator, static_cast<size_t>(end - at)));
            if (stop == nullptr) {
                // No separator in the rest of the block: the name goes on in the next one.
                name.append(at, end);
                break;
            }
            name.append(at, stop);
            AddName(&name, paths);
            at = stop + 1;
        }
    }
    // Input such as "a\nb" leaves "b" here; after a final separator the string is empty and
    // nothing is added.
    AddName(&name, paths);
    if (!standardInput) close(fd);
    return ok;
}

}  // namespace songtime::cli
