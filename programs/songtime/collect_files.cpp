// The directory walk: sorted entries, symbolic links followed, loops and unreadable directories reported.
#include "collect_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "path_list.h"

namespace songtime::cli {
namespace {

constexpr const char *kAudioExtensions[] = {".mp3", ".mp2", ".mp1", ".mpa", ".mpga"};

struct DirectoryId {
    dev_t device;
    ino_t inode;
    bool operator==(const DirectoryId &other) const { return device == other.device && inode == other.inode; }
};

struct Entry {
    std::string name;
    unsigned char type;  // d_type: DT_REG, DT_DIR, DT_LNK, ... or DT_UNKNOWN
};

std::string JoinPath(const std::string &directory, const std::string &name) {
    if (!directory.empty() && directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// Only the main thread walks (the workers have not started), so strerror's
// buffer is not shared.
std::string ErrorText(int errorNumber) { return std::strerror(errorNumber); }

class Walker {
public:
    Walker(bool allFiles, std::vector<Job> *jobs, const std::function<void(size_t)> &onDirectoryRead)
        : allFiles_(allFiles), jobs_(*jobs), onDirectoryRead_(onDirectoryRead) {}

    void WalkRoot(const std::string &path, const struct stat &info) {
        ancestors_.assign(1, DirectoryId{info.st_dev, info.st_ino});
        WalkDirectory(path);
    }

private:
    bool IsCandidate(const std::string &name) const { return allFiles_ || HasAudioExtension(name); }

    void Report(const std::string &path, std::string problem) {
        jobs_.push_back(Job{path, std::move(problem), Origin::kFound});
    }

    // Reads every entry first and closes the directory before going down, so
    // the depth of the tree never costs more than one open directory.
    bool ReadEntries(const std::string &path, std::vector<Entry> *entries) {
        DIR *directory = opendir(path.c_str());
        if (directory == nullptr) {
            Report(path, "cannot read directory: " + ErrorText(errno));
            return false;
        }
        for (;;) {
            errno = 0;
            const dirent *entry = readdir(directory);
            if (entry == nullptr) {
                if (errno != 0) Report(path, "cannot read directory to its end: " + ErrorText(errno));
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            entries->push_back(Entry{entry->d_name, entry->d_type});
        }
        closedir(directory);
        // Byte order, so the output is the same on every machine and locale.
        std::sort(entries->begin(), entries->end(),
                  [](const Entry &a, const Entry &b) { return a.name < b.name; });
        return true;
    }

    void WalkDirectory(const std::string &path) {
        std::vector<Entry> entries;
        if (!ReadEntries(path, &entries)) return;
        seen_ += entries.size();
        if (onDirectoryRead_) onDirectoryRead_(seen_);
        for (const Entry &entry : entries) {
            const std::string child = JoinPath(path, entry.name);
            // Regular files and special files are known from the entry alone;
            // directories, links and unknown types need a stat (which follows links).
            if (entry.type != DT_DIR && entry.type != DT_LNK && entry.type != DT_UNKNOWN) {
                if (IsCandidate(entry.name)) jobs_.push_back(Job{child, {}, Origin::kFound});
                continue;
            }
            struct stat info;
            if (stat(child.c_str(), &info) != 0) {
                if (entry.type == DT_DIR)
                    Report(child, "cannot read directory: " + ErrorText(errno));
                else if (IsCandidate(entry.name))
                    jobs_.push_back(Job{child, {}, Origin::kFound});  // a dangling link: the measuring step reports it
                continue;
            }
            if (!S_ISDIR(info.st_mode)) {
                if (IsCandidate(entry.name)) jobs_.push_back(Job{child, {}, Origin::kFound});
                continue;
            }
            const DirectoryId id{info.st_dev, info.st_ino};
            if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
                Report(child, entry.type == DT_LNK ? "symbolic link loop (leads back to an enclosing directory), passed over"
                                                   : "directory loop (leads back to an enclosing directory), passed over");
                continue;
            }
            ancestors_.push_back(id);
            WalkDirectory(child);
            ancestors_.pop_back();
        }
    }

    bool allFiles_;
    std::vector<Job> &jobs_;
    const std::function<void(size_t)> &onDirectoryRead_;
    // The directories from the root of this walk down to the current one.
    std::vector<DirectoryId> ancestors_;
    size_t seen_ = 0;
};

}  // namespace

bool HasAudioExtension(const std::string &name) {
    for (const char *extension : kAudioExtensions) {
        const size_t length = std::strlen(extension);
        if (name.size() < length) continue;
        bool same = true;
        for (size_t i = 0; i < length && same; ++i) {
            const char c = name[name.size() - length + i];
            const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            same = lower == extension[i];
        }
        if (same) return true;
    }
    return false;
}

std::vector<Job> CollectFiles(const std::vector<std::string> &paths, size_t commandLineCount, bool allFiles,
                              const std::function<void(size_t)> &onDirectoryRead) {
    std::vector<Job> jobs;
    Walker walker(allFiles, &jobs, onDirectoryRead);
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string &path = paths[i];
        struct stat info;
        if (i < commandLineCount && path == kStandardInputName)
            jobs.push_back(Job{path, {}, Origin::kStandardInput});
        else if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            walker.WalkRoot(path, info);
        else
            jobs.push_back(Job{path, {}, Origin::kNamed});
    }
    return jobs;
}

}  // namespace songtime::cli
