// The file-based fuzz targets' one file per process, rewritten for every input and removed at exit.
#ifndef SONGTIME_FUZZ_SCRATCH_FILE_H
#define SONGTIME_FUZZ_SCRATCH_FILE_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace songtime::fuzz {

// A file named `prefix`-XXXXXX in $TMPDIR (or /tmp). Any failure to make or
// write it aborts: the target cannot go on without it.
class ScratchFile {
public:
    explicit ScratchFile(const char *prefix) {
        const char *dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + prefix + "-XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0) {
            std::perror("mkstemp");
            std::abort();
        }
        close(fd);
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    // Replaces the file's bytes with `size` bytes at `data`; returns its path.
    const char *Write(const uint8_t *data, size_t size) const {
        std::FILE *out = std::fopen(path_.c_str(), "wb");
        if (out == nullptr || (size != 0 && std::fwrite(data, 1, size, out) != size) || std::fclose(out) != 0) {
            std::perror(path_.c_str());
            std::abort();
        }
        return path_.c_str();
    }

private:
    std::string path_;
};

}  // namespace songtime::fuzz

#endif  // SONGTIME_FUZZ_SCRATCH_FILE_H
