// Fuzz target: GetSongTime on a real file holding the input, against the walk of the same bytes in memory.
#include "songtime.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "byte_source.h"
#include "memory_walk.h"
#include "walk_frames.h"
#include "window.h"

namespace {

// One file per process, rewritten for every input and removed at exit.
class ScratchFile {
public:
    ScratchFile() {
        const char *dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/songtime-fuzz-XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0) {
            std::perror("mkstemp");
            std::abort();
        }
        close(fd);
    }
    ~ScratchFile() { std::remove(path_.c_str()); }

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const ScratchFile file;
    const char *path = file.Write(data, size);
    int32_t ms = -1;
    const int32_t ticks = GetSongTime(path, &ms);
    const int32_t want = songtime::test::WalkReadAhead(data, size);
    if (ticks != want || ms != ticks / 90) {
        std::fprintf(stderr, "file %d ticks %d ms, memory %d ticks\n", ticks, ms, want);
        std::abort();
    }
    return 0;
}
