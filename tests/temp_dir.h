// A temporary directory for test files, removed with everything in it when the test ends.
#ifndef SONGTIME_TESTS_TEMP_DIR_H
#define SONGTIME_TESTS_TEMP_DIR_H

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace songtime::test {

// Creates a uniquely named directory on construction, keeps its path in path_ for Write and Path
// to build on, and deletes the tree on destruction, so returned paths are useful only while the
// object lives.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "songtime-test-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so afterwards `pattern` holds the real name.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy's destructor would delete the directory while the other object still used it.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Writes `bytes` to a file named `name` and returns its path.
    std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) const {
        const std::string file = (path_ / name).string();
        std::FILE *out = std::fopen(file.c_str(), "wb");
        if (out == nullptr) throw std::runtime_error("cannot create " + file);
        // Empty input skips fwrite, as data() may then be null, and still leaves a zero-byte file.
        const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), out);
        // fclose comes first so the file is closed even after a short write; it also flushes, so a
        // full disk may show only here.
        if (std::fclose(out) != 0 || written != bytes.size()) throw std::runtime_error("cannot write " + file);
        return file;
    }

    // Creates nothing, so it can name a file that does not exist.
    std::string Path(const std::string &name) const { return (path_ / name).string(); }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_TEMP_DIR_H
