// WriteFileSafely: a temporary file beside the target, flushed, verified, then linked or renamed in; POSIX and Windows.
#include "replace_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "open_file.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <pthread.h>
#include <sys/random.h>
#include <sys/xattr.h>
#endif
#endif

namespace songtime {

// What the module needs of a FileWriter's insides.
struct WriterAccess {
    static void Start(FileWriter &writer, NativeFile out, NativeFile original, bool hasOriginal, uint64_t originalSize,
                      uint8_t *buffer, size_t capacity, bool countOnly) noexcept {
        writer.out_ = out;
        writer.original_ = original;
        writer.hasOriginal_ = hasOriginal;
        writer.originalSize_ = originalSize;
        writer.buffer_ = buffer;
        writer.capacity_ = capacity;
        writer.countOnly_ = countOnly;
    }
    static void SetHelper(FileWriter &writer, WriteHelper *helper) noexcept { writer.helper_ = helper; }
    // Writes out what the buffer holds; false if any write failed.
    static bool Finish(FileWriter &writer) noexcept { return !writer.Failed() && writer.DrainAll(); }
    static int ErrorNumber(const FileWriter &writer) noexcept { return writer.errorNumber_; }
    static WriteStage Stage(const FileWriter &writer) noexcept { return writer.stage_; }
};

namespace {

// The call's one block: the write buffer, and room for the names it makes.
constexpr size_t kWriteBufferBytes = 256 * 1024;
constexpr size_t kNameCapacity = 256;   // a file name and its NUL (NAME_MAX, or 255 UTF-16 units on Windows)
constexpr size_t kPathCapacity = 4096;  // a path (PATH_MAX; Windows: in UTF-16 units, for the long paths below)

// Temporary names: "." + BASE + kTemporaryMarker + PID + "-" + kRandomChars
// letters or digits. BASE is cut to fit a name's 255 bytes, so very long
// names that share their first kTemporaryBaseChars share temporary names.
constexpr char kTemporaryMarker[] = ".songtime-";
constexpr size_t kRandomChars = 8;
constexpr size_t kPidDigits = 10;
constexpr size_t kTemporaryBaseChars =
    kNameCapacity - 1 - (1 + (sizeof kTemporaryMarker - 1) + kPidDigits + 1 + kRandomChars);
constexpr char kRandomAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kTemporaryNameAttempts = 100;

template <class Char>
size_t Length(const Char *text) noexcept {
    size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// 64 bits that differ from call to call and process to process (names only, not secrets).
uint64_t MixBits(uint64_t x) noexcept {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t RandomBits(uint32_t pid) noexcept {
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = counter.fetch_add(1, std::memory_order_relaxed);
    bits ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    bits ^= static_cast<uint64_t>(pid) << 32;
    bits ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&bits));
#if defined(__linux__)
    uint64_t kernel = 0;
    if (getrandom(&kernel, sizeof kernel, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof kernel)) bits ^= kernel;
#endif
    return MixBits(bits);
}

// "." + BASE (cut) + ".songtime-" into `out`: its length.
template <class Char>
size_t TemporaryPrefix(const Char *base, Char *out) noexcept {
    size_t length = 0;
    out[length++] = '.';
    for (size_t i = 0; base[i] != 0 && i < kTemporaryBaseChars; ++i) out[length++] = base[i];
    for (size_t i = 0; kTemporaryMarker[i] != 0; ++i) out[length++] = static_cast<Char>(kTemporaryMarker[i]);
    out[length] = 0;
    return length;
}

// A fresh temporary name for `base` (at most kNameCapacity - 1 characters).
template <class Char>
void MakeTemporaryName(const Char *base, uint32_t pid, Char *out) noexcept {
    size_t length = TemporaryPrefix(base, out);
    char digits[kPidDigits + 1];
    const int count = std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(pid));
    for (int i = 0; i < count; ++i) out[length++] = static_cast<Char>(digits[i]);
    out[length++] = '-';
    uint64_t bits = RandomBits(pid);
    for (size_t i = 0; i < kRandomChars; ++i) {
        out[length++] = static_cast<Char>(kRandomAlphabet[bits % (sizeof kRandomAlphabet - 1)]);
        bits /= sizeof kRandomAlphabet - 1;
    }
    out[length] = 0;
}

// The name an unnamed temporary file of `base` takes for the moment before
// its rename (and, with another `salt`, the backup's extra link): the same
// for each name in every run, so that a run finds a leftover of a killed one
// at once instead of looking through the directory. Its process number is 0
// (no process): a live one is told by its lock alone, which is taken before
// the name exists; the letters are a hash of the whole name, so that names
// cut to the same first characters do not share it.
template <class Char>
void MakeFixedTemporaryName(const Char *base, uint32_t salt, Char *out) noexcept {
    size_t length = TemporaryPrefix(base, out);
    out[length++] = '0';
    out[length++] = '-';
    uint64_t hash = 0xCBF29CE484222325ull ^ salt;  // FNV-1a
    for (size_t i = 0; base[i] != 0; ++i) hash = (hash ^ static_cast<uint64_t>(base[i])) * 0x100000001B3ull;
    hash = MixBits(hash);
    for (size_t i = 0; i < kRandomChars; ++i) {
        out[length++] = static_cast<Char>(kRandomAlphabet[hash % (sizeof kRandomAlphabet - 1)]);
        hash /= sizeof kRandomAlphabet - 1;
    }
    out[length] = 0;
}

// Salts of the fixed names: the new file's, the backup link's.
constexpr uint32_t kFixedNameOfNewFile = 0;
constexpr uint32_t kFixedNameOfBackup = 1;

// The owner's process number if `name` is `prefix` + PID + "-" + the random letters.
template <class Char>
bool ParseTemporaryName(const Char *name, const Char *prefix, size_t prefixLength, uint32_t &pid) noexcept {
    for (size_t i = 0; i < prefixLength; ++i)
        if (name[i] != prefix[i]) return false;
    const Char *rest = name + prefixLength;
    uint64_t value = 0;
    size_t digits = 0;
    for (; rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
        if (digits == kPidDigits) return false;
        value = value * 10 + static_cast<uint64_t>(rest[digits] - '0');
    }
    if (digits == 0 || value > UINT32_MAX || rest[digits] != '-') return false;
    rest += digits + 1;
    for (size_t i = 0; i < kRandomChars; ++i) {
        const bool digit = rest[i] >= '0' && rest[i] <= '9';
        const bool letter = rest[i] >= 'a' && rest[i] <= 'z';
        if (!digit && !letter) return false;
    }
    if (rest[kRandomChars] != 0) return false;
    pid = static_cast<uint32_t>(value);
    return true;
}

WriteResult &Fail(WriteResult &result, WriteStage stage, int errorNumber) noexcept {
    result.outcome = WriteOutcome::kFailed;
    result.stage = stage;
    result.errorNumber = errorNumber != 0 ? errorNumber : EIO;
    return result;
}

WriteResult &Refuse(WriteResult &result, WriteStage stage, WriteRefusal refusal, int errorNumber) noexcept {
    result.outcome = WriteOutcome::kRefused;
    result.stage = stage;
    result.refusal = refusal;
    result.errorNumber = errorNumber != 0 ? errorNumber : ECANCELED;
    return result;
}

// The writer's failure, if it failed.
bool TakeWriterFailure(const FileWriter &writer, WriteResult &result) noexcept {
    if (!writer.Failed()) return false;
    Fail(result, WriterAccess::Stage(writer), WriterAccess::ErrorNumber(writer));
    return true;
}

bool SameFile(const FileIdentity &a, const FileIdentity &b) noexcept {
    return a.device == b.device && a.inode == b.inode;
}

bool SameContentMarks(const FileIdentity &a, const FileIdentity &b) noexcept {
    return SameFile(a, b) && a.size == b.size && a.mtimeNs == b.mtimeNs;
}

}  // namespace

// --- FileWriter ----------------------------------------------------------------

bool FileWriter::Fail(int errorNumber, WriteStage stage) noexcept {
    if (errorNumber_ == 0) {
        errorNumber_ = errorNumber != 0 ? errorNumber : EIO;
        stage_ = stage;
    }
    return false;
}

#if !defined(__linux__)
// Only Linux has the helper thread that takes the buffers.
bool FileWriter::Drain() noexcept {
    const size_t used = used_;
    used_ = 0;
    return used == 0 || Put(buffer_, used);
}

bool FileWriter::DrainAll() noexcept { return Drain(); }
#endif

bool FileWriter::Write(const void *bytes, size_t size) noexcept {
    if (Failed()) return false;
    if (size == 0) return true;
    if (bytes == nullptr) return Fail(EINVAL, WriteStage::kWrite);
    written_ += size;
    if (countOnly_) return true;
    const uint8_t *from = static_cast<const uint8_t *>(bytes);
    if (used_ + size <= capacity_) {
        std::memcpy(buffer_ + used_, from, size);
        used_ += size;
        return true;
    }
    // The buffer is filled up and written, then what is left goes straight
    // out if it is a buffer's worth or more.
    const size_t fill = capacity_ - used_;
    std::memcpy(buffer_ + used_, from, fill);
    used_ = capacity_;
    from += fill;
    size -= fill;
    if (size >= capacity_) return DrainAll() && Put(from, size);
    if (!Drain()) return false;
    std::memcpy(buffer_, from, size);
    used_ = size;
    return true;
}

// --- Messages ------------------------------------------------------------------

const char *WriteStageName(WriteStage stage) noexcept {
    switch (stage) {
        case WriteStage::kNone: return "done";
        case WriteStage::kPrepare: return "prepare";
        case WriteStage::kResolve: return "resolve path";
        case WriteStage::kOpenOriginal: return "open original";
        case WriteStage::kLock: return "lock";
        case WriteStage::kCreateTemporary: return "create temporary";
        case WriteStage::kProduce: return "produce";
        case WriteStage::kReadOriginal: return "read original";
        case WriteStage::kWrite: return "write";
        case WriteStage::kCopyAttributes: return "copy attributes";
        case WriteStage::kFlush: return "flush";
        case WriteStage::kVerify: return "verify";
        case WriteStage::kCheckUnchanged: return "check unchanged";
        case WriteStage::kBackup: return "backup";
        case WriteStage::kRename: return "rename";
        case WriteStage::kFlushDirectory: return "flush directory";
    }
    return "unknown stage";
}

namespace {

const char *RefusalText(WriteRefusal refusal) noexcept {
    switch (refusal) {
        case WriteRefusal::kNone: return nullptr;
        case WriteRefusal::kOutputExists: return "the output exists and is not overwritten";
        case WriteRefusal::kNotRegularFile: return "not a regular file";
        case WriteRefusal::kHardLinks: return "the file has other hard links, which a replacement would split off";
        case WriteRefusal::kLocked: return "another replacement of this file is under way";
        case WriteRefusal::kChanged: return "the file changed since it was read; nothing was replaced";
        case WriteRefusal::kVetoed: return "the written file did not pass the check; nothing was replaced";
    }
    return nullptr;
}

}  // namespace

size_t FormatWriteResult(const WriteResult &result, const char *path, char *line, size_t capacity) noexcept {
    const char *name = path != nullptr ? path : "(null)";
    const char *reason = RefusalText(result.refusal);
    const char *system = std::strerror(result.errorNumber);
    int length = 0;
    char empty[1];
    if (line == nullptr || capacity == 0) {
        line = empty;
        capacity = 1;
    }
    if (result.outcome == WriteOutcome::kWritten && result.errorNumber == 0) {
        length = std::snprintf(line, capacity, "%s: written", name);
    } else if (result.outcome == WriteOutcome::kUnchanged) {
        length = std::snprintf(line, capacity, "%s: dry run, nothing written", name);
    } else if (result.outcome == WriteOutcome::kWritten) {
        length = std::snprintf(line, capacity, "%s: written, but %s failed: %s (errno %d)", name,
                               WriteStageName(result.stage), system, result.errorNumber);
    } else if (reason != nullptr) {
        length = std::snprintf(line, capacity, "%s: %s: %s (%s, errno %d)", name, WriteStageName(result.stage), reason,
                               system, result.errorNumber);
    } else {
        length = std::snprintf(line, capacity, "%s: %s: %s (errno %d)", name, WriteStageName(result.stage), system,
                               result.errorNumber);
    }
    return length > 0 ? static_cast<size_t>(length) : 0;
}

bool IsTemporaryName(const PathChar *name, const PathChar *base) noexcept {
    if (name == nullptr || base == nullptr) return false;
    PathChar prefix[kNameCapacity];
    const size_t prefixLength = TemporaryPrefix(base, prefix);
    uint32_t pid = 0;
    return ParseTemporaryName(name, prefix, prefixLength, pid);
}

void FixedTemporaryName(const PathChar *base, PathChar *out) noexcept {
    if (base == nullptr || out == nullptr) return;
    MakeFixedTemporaryName(base, kFixedNameOfNewFile, out);
}

#if !defined(_WIN32)
// ================================ POSIX =========================================

namespace {

// How many links a chain of symbolic links may have (the kernel's own limit).
constexpr int kMaxLinkHops = 40;

// A range of the original that the helper thread reads into a buffer.
struct CopySegment {
    uint32_t at;     // where in the buffer
    uint32_t bytes;
    uint64_t offset;  // where in the original
};
constexpr size_t kSegmentsPerBuffer = 512;

struct Scratch {
    uint8_t buffer[kWriteBufferBytes];
#if defined(__linux__)
    uint8_t second[kWriteBufferBytes];  // the helper thread's: one is filled while the other is written
    CopySegment segments[2][kSegmentsPerBuffer];
#endif
    char name[kNameCapacity];             // the target's name in its directory, after the links
    char temporary[kNameCapacity];        // the temporary file's name, once it has one
    char backup[kNameCapacity];           // NAME + suffix
    char backupTemporary[kNameCapacity];  // a temporary name for the backup
    char directory[kPathCapacity];        // the directory's path (for a verifier's path on systems without /proc)
    char link[kPathCapacity];             // a symbolic link's text
    char part[kPathCapacity];             // the directory part of a path or a link
    char verifyPath[kPathCapacity];       // what the verifier gets as the written file's path
};

int64_t MtimeNs(const struct stat &info) noexcept {
#if defined(__APPLE__)
    return static_cast<int64_t>(info.st_mtimespec.tv_sec) * 1000000000 + info.st_mtimespec.tv_nsec;
#else
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#endif
}

FileIdentity IdentityOf(const struct stat &info) noexcept {
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    identity.mtimeNs = MtimeNs(info);
    identity.links = static_cast<uint32_t>(info.st_nlink);
    identity.known = true;
    return identity;
}

// fsync, again after a signal.
int FlushDescriptor(int fd) noexcept {
    while (fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Copies `text` (of `length` bytes) into `out` of `capacity`; ENAMETOOLONG if it does not fit.
int CopyText(const char *text, size_t length, char *out, size_t capacity) noexcept {
    if (length >= capacity) return ENAMETOOLONG;
    std::memcpy(out, text, length);
    out[length] = 0;
    return 0;
}

// Everything a call holds; its destructor closes every descriptor and
// removes the temporary file unless it was renamed in.
struct Job {
    Scratch *scratch = nullptr;
    int directory = -1;        // the target's directory
    int original = -1;         // in place: the target; new file: the source
    int temporary = -1;        // the new bytes
    int backupTemporary = -1;  // a copied backup on its way in
    int replaced = -1;         // new file with overwrite: the file at the path, locked
    bool temporaryHasName = false;
    bool backupTemporaryHasName = false;

    Job() = default;
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;
    ~Job() {
        const int reason = errno;
        if (temporaryHasName) unlinkat(directory, scratch->temporary, 0);
        if (backupTemporaryHasName) unlinkat(directory, scratch->backupTemporary, 0);
        if (backupTemporary >= 0) close(backupTemporary);
        if (replaced >= 0) close(replaced);
        if (temporary >= 0) close(temporary);
        if (original >= 0) close(original);
        if (directory >= 0) close(directory);
        delete scratch;
        errno = reason;
    }
};

// Opens the directory part of `path` (relative to `at`) and puts its last
// component in `name`. A path that ends in a slash, ".", ".." or "/" names a
// directory: EISDIR (or the errno that opening it as one gives).
int OpenParent(int at, const char *path, char *name, char *scratchPath, int &directory) noexcept {
    const size_t length = Length(path);
    if (length == 0) return ENOENT;
    size_t slash = length;
    while (slash > 0 && path[slash - 1] != '/') --slash;
    const char *last = path + slash;
    const size_t lastLength = length - slash;
    if (lastLength == 0 || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) {
        const int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return errno;
        close(fd);
        return EISDIR;
    }
    if (lastLength >= kNameCapacity) return ENAMETOOLONG;
    const char *directoryPath = ".";
    if (slash > 0) {
        // "/name": the root; "a/b/name": "a/b" (the slashes before the name stay: "a//name" works as "a/").
        const int failed = CopyText(path, slash == 1 ? 1 : slash - 1, scratchPath, kPathCapacity);
        if (failed != 0) return failed;
        directoryPath = scratchPath;
    }
    const int fd = openat(at, directoryPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    std::memcpy(name, last, lastLength + 1);
    if (directory >= 0) close(directory);
    directory = fd;
    return 0;
}

// The directory path of the next hop, for the verifier's path: a link's
// absolute directory replaces it, a relative one is appended.
void FollowDirectoryPath(char *directoryPath, const char *linkText, size_t directoryLength) noexcept {
    if (directoryLength == 0) return;
    if (linkText[0] == '/') {
        CopyText(linkText, directoryLength, directoryPath, kPathCapacity);
        return;
    }
    const size_t have = Length(directoryPath);
    if (have + 1 + directoryLength >= kPathCapacity) return;
    directoryPath[have] = '/';
    std::memcpy(directoryPath + have + 1, linkText, directoryLength);
    directoryPath[have + 1 + directoryLength] = 0;
}

// Opens the directory of `path` and finds its name there; with `follow`,
// through symbolic links until a name that is not one (or does not exist).
// `exists` and `info` (lstat of the final name) say what is there.
int Resolve(const char *path, bool follow, Job &job, bool &exists, struct stat &info) noexcept {
    Scratch &scratch = *job.scratch;
    int failed = OpenParent(AT_FDCWD, path, scratch.name, scratch.part, job.directory);
    if (failed != 0) return failed;
    {
        const size_t length = Length(path);
        size_t slash = length;
        while (slash > 0 && path[slash - 1] != '/') --slash;
        if (slash == 0) {
            std::strcpy(scratch.directory, ".");
        } else if (CopyText(path, slash == 1 ? 1 : slash - 1, scratch.directory, kPathCapacity) != 0) {
            scratch.directory[0] = 0;
        }
    }
    for (int hops = 0;; ++hops) {
        if (fstatat(job.directory, scratch.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return errno;
            exists = false;
            return 0;
        }
        exists = true;
        if (!follow || !S_ISLNK(info.st_mode)) return 0;
        if (hops == kMaxLinkHops) return ELOOP;
        const ssize_t got = readlinkat(job.directory, scratch.name, scratch.link, kPathCapacity);
        if (got < 0) return errno;
        if (static_cast<size_t>(got) >= kPathCapacity) return ENAMETOOLONG;
        scratch.link[got] = 0;
        size_t slash = static_cast<size_t>(got);
        while (slash > 0 && scratch.link[slash - 1] != '/') --slash;
        FollowDirectoryPath(scratch.directory, scratch.link, slash == 1 ? 1 : (slash > 0 ? slash - 1 : 0));
        const int at = scratch.link[0] == '/' ? AT_FDCWD : job.directory;
        failed = OpenParent(at, scratch.link, scratch.name, scratch.part, job.directory);
        if (failed != 0) return failed;
    }
}

// Opens `name` in `directory` for reading without blocking and keeps it only
// if it is a regular file (the conventions of OpenRegularFile).
int OpenOriginal(int directory, const char *name, int &fd, struct stat &info, WriteRefusal &refusal) noexcept {
    fd = openat(directory, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return errno;
    if (fstat(fd, &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) {
        refusal = WriteRefusal::kNotRegularFile;
        return S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFileErrno;
    }
    // Reads of a regular file block as on any regular file.
    if (fcntl(fd, F_SETFL, 0) != 0) return errno;
    return 0;
}

// A file system without locks (some network file systems) says so with one
// of these; the write goes on unlocked there.
bool LocksUnsupported(int errorNumber) noexcept {
    return errorNumber == ENOLCK || errorNumber == EINVAL || errorNumber == EOPNOTSUPP || errorNumber == ENOSYS;
}

// Whether the process that owns a temporary file may still be running.
bool ProcessMayBeAlive(uint32_t pid) noexcept {
    if (pid == static_cast<uint32_t>(getpid())) return true;  // another thread of this one
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Removes the stale temporary files of `name` in `directory`. A live writer
// holds an exclusive flock on its temporary file from the moment it is
// created (an unnamed one before it gets a name) until it is renamed in and
// closed; a temporary file that nobody holds a lock on, whose owner process
// is gone (or that is older than kStaleTemporarySeconds) is stale. A named
// temporary file is locked a moment after it is created, and in that moment
// its owner's process is alive, so it is kept.
//
// `ours` is the file this call holds locked (the original): a temporary name
// of it (a backup's link left by a killed run) is removed too.
bool RemoveIfStale(int directory, const char *entry, uint32_t pid, const struct stat *ours) noexcept {
    const int fd = openat(directory, entry, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat info;
    bool stale = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool mine = stale && ours != nullptr && info.st_dev == ours->st_dev && info.st_ino == ours->st_ino;
    if (stale && !mine && flock(fd, LOCK_EX | LOCK_NB) != 0 && !LocksUnsupported(errno)) stale = false;  // held: live
    const int64_t age = static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(info.st_mtime);
    if (stale && !mine && ProcessMayBeAlive(pid) && age < kStaleTemporarySeconds) stale = false;
    struct stat named;
    const bool removed = stale && fstatat(directory, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                         named.st_dev == info.st_dev && named.st_ino == info.st_ino &&
                         unlinkat(directory, entry, 0) == 0;
    close(fd);
    return removed;
}

uint32_t RemoveStaleIn(int directory, const char *name, const struct stat *ours) noexcept {
    char prefix[kNameCapacity];
    const size_t prefixLength = TemporaryPrefix(name, prefix);
    const int listed = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return 0;
    DIR *entries = fdopendir(listed);
    if (entries == nullptr) {
        close(listed);
        return 0;
    }
    uint32_t removed = 0;
    while (const struct dirent *entry = readdir(entries)) {
        uint32_t pid = 0;
        if (ParseTemporaryName(entry->d_name, prefix, prefixLength, pid) &&
            RemoveIfStale(directory, entry->d_name, pid, ours))
            ++removed;
    }
    closedir(entries);
    return removed;
}

// Links the unnamed file `fd` in under the fixed temporary name `name` (made
// with `salt`): a leftover of a killed run under that name is removed first.
// EWOULDBLOCK when a live write holds the name.
int LinkUnderFixedName(int fd, int directory, const char *base, uint32_t salt, char *name, const struct stat *ours,
                       uint32_t &removed) noexcept;

// Whether unnamed files can be given a name through /proc (linkat of an
// O_TMPFILE file needs it, or CAP_DAC_READ_SEARCH for AT_EMPTY_PATH).
bool ProcFdAvailable() noexcept {
#if defined(__linux__) && defined(O_TMPFILE)
    return access("/proc/self/fd", X_OK) == 0;
#else
    return false;
#endif
}

// Gives the unnamed file `fd` the name `name` in `directory`; EEXIST if taken.
int LinkUnnamed(int fd, int directory, const char *name) noexcept {
#if defined(__linux__)
    if (linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, directory, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
#else
    (void)fd;
    (void)directory;
    (void)name;
    return EOPNOTSUPP;
#endif
}

int LinkUnderFixedName(int fd, int directory, const char *base, uint32_t salt, char *name, const struct stat *ours,
                       uint32_t &removed) noexcept {
    MakeFixedTemporaryName(base, salt, name);
    int failed = LinkUnnamed(fd, directory, name);
    if (failed != EEXIST) return failed;
    if (!RemoveIfStale(directory, name, 0, ours)) return EWOULDBLOCK;
    ++removed;
    return LinkUnnamed(fd, directory, name);
}

// Creates the temporary file in `directory`: unnamed where the file system
// has O_TMPFILE (nothing to remove after a crash), else named after `base`.
// The file is locked before anyone else can see it (named: a moment after
// its creation, see RemoveStaleIn).
int CreateTemporary(int directory, const char *base, mode_t mode, bool allowUnnamed, int &fd, char *name, bool &hasName,
                    bool &unnamed) noexcept {
    unnamed = false;
#if defined(__linux__) && defined(O_TMPFILE)
    if (allowUnnamed && ProcFdAvailable()) {
        fd = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            unnamed = true;
            if (flock(fd, LOCK_EX) != 0 && !LocksUnsupported(errno)) return errno;
            return 0;
        }
        // Kernels and file systems without unnamed files say so in one of
        // these ways; anything else (EACCES, EROFS, ENOSPC, EDQUOT) is the
        // answer a named file would get too.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
    }
#else
    (void)allowUnnamed;
#endif
    const uint32_t pid = static_cast<uint32_t>(getpid());
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        MakeTemporaryName(base, pid, name);
        fd = openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
        if (fd >= 0) {
            hasName = true;
            if (flock(fd, LOCK_EX) != 0 && !LocksUnsupported(errno)) return errno;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// The original's extended attributes onto `to`, and those it lacks removed
// (an access ACL inherited from the directory, say). False when any could
// not be read or written (not permitted, not supported by the target).
bool CopyExtendedAttributes(int from, int to, uint8_t *buffer, size_t capacity) noexcept {
#if defined(__linux__)
    // The kernel's own bounds: a list of names and a value are at most 64 KiB each.
    constexpr size_t kListBytes = 64 * 1024;
    constexpr size_t kValueBytes = 64 * 1024;
    static_assert(2 * kListBytes + kValueBytes <= kWriteBufferBytes, "the buffer holds two lists and a value");
    if (capacity < 2 * kListBytes + kValueBytes) return false;
    char *names = reinterpret_cast<char *>(buffer);
    char *ownNames = names + kListBytes;
    char *value = ownNames + kListBytes;
    bool complete = true;
    ssize_t listed = flistxattr(from, names, kListBytes);
    if (listed < 0) {
        if (errno != ENOTSUP && errno != ENODATA) complete = false;
        listed = 0;
    }
    ssize_t ownListed = flistxattr(to, ownNames, kListBytes);
    if (ownListed < 0) ownListed = 0;
    for (ssize_t at = 0; at < ownListed; at += static_cast<ssize_t>(Length(ownNames + at)) + 1) {
        bool inOriginal = false;
        for (ssize_t i = 0; i < listed && !inOriginal; i += static_cast<ssize_t>(Length(names + i)) + 1)
            inOriginal = std::strcmp(names + i, ownNames + at) == 0;
        if (!inOriginal && fremovexattr(to, ownNames + at) != 0) complete = false;
    }
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(Length(names + at)) + 1) {
        const ssize_t size = fgetxattr(from, names + at, value, kValueBytes);
        if (size < 0 || fsetxattr(to, names + at, value, static_cast<size_t>(size), 0) != 0) complete = false;
    }
    return complete;
#else
    (void)from;
    (void)to;
    (void)buffer;
    (void)capacity;
    return true;
#endif
}

// The original's owner, group, extended attributes, mode and (with
// `keepTimes`) access and modification times onto the temporary file, in the
// order that keeps each: the owner first (a change of owner clears set-user-ID
// bits and file capabilities), the mode after the attributes (an access ACL
// sets the group bits).
int CopyAttributes(int from, const struct stat &original, int to, bool keepTimes, Scratch &scratch,
                   WriteResult &result) noexcept {
    struct stat own;
    if (fstat(to, &own) != 0) return errno;
    if (own.st_uid != original.st_uid || own.st_gid != original.st_gid) {
        if (fchown(to, original.st_uid, original.st_gid) != 0) {
            // Not root: the owner stays the writer's; the group carries over
            // if the writer belongs to it.
            result.ownerKept = own.st_uid == original.st_uid;
            if (fchown(to, static_cast<uid_t>(-1), original.st_gid) != 0)
                result.groupKept = own.st_gid == original.st_gid;
        }
    }
    result.attributesKept = CopyExtendedAttributes(from, to, scratch.buffer, sizeof scratch.buffer);
    if (fchmod(to, original.st_mode & 07777) != 0) return errno;
    if (keepTimes) {
        struct timespec times[2];
#if defined(__APPLE__)
        times[0] = original.st_atimespec;
        times[1] = original.st_mtimespec;
#else
        times[0] = original.st_atim;
        times[1] = original.st_mtim;
#endif
        if (futimens(to, times) != 0) return errno;
    }
    return 0;
}

// The name `verifyPath` gives the verifier for the temporary file.
void NameForVerifier(const Job &job, bool unnamed) noexcept {
    Scratch &scratch = *job.scratch;
#if defined(__linux__)
    (void)unnamed;
    std::snprintf(scratch.verifyPath, sizeof scratch.verifyPath, "/proc/self/fd/%d", job.temporary);
#else
    if (unnamed || scratch.directory[0] == 0) {
        scratch.verifyPath[0] = 0;
    } else {
        std::snprintf(scratch.verifyPath, sizeof scratch.verifyPath, "%s/%s", scratch.directory, scratch.temporary);
    }
#endif
}

// The original still what it was when opened, and still at its name (and,
// through the caller's path, still the file the path leads to).
bool StillUnchanged(int fd, const FileIdentity &opened, int directory, const char *name, const char *path) noexcept {
    struct stat now;
    if (fstat(fd, &now) != 0 || !SameContentMarks(IdentityOf(now), opened)) return false;
    struct stat named;
    if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(IdentityOf(named), opened))
        return false;
    struct stat followed;
    return stat(path, &followed) == 0 && SameFile(IdentityOf(followed), opened);
}

// Renames `from` over `to` in `directory`, or (noReplace) gives the file the
// name `to` only if it is free: EEXIST otherwise.
int RenameInto(int directory, const char *from, const char *to, bool noReplace) noexcept {
    if (!noReplace) return renameat(directory, from, directory, to) == 0 ? 0 : errno;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // A second name, then the first removed: the file is complete under
    // both, and a crash in between leaves a temporary name to clean up.
    if (linkat(directory, from, directory, to, 0) != 0) return errno;
    unlinkat(directory, from, 0);
    return 0;
}

// The original kept as NAME + suffix: a hard link where the file system has
// them, else a copy with the original's attributes and times. An existing
// backup is replaced (through a temporary name, so it is never missing).
int MakeBackup(Job &job, const struct stat &original, const char *suffix, bool allowUnnamed,
               WriteResult &result) noexcept {
    Scratch &scratch = *job.scratch;
    const size_t nameLength = Length(scratch.name);
    const size_t suffixLength = Length(suffix);
    if (suffixLength == 0) return EINVAL;
    if (nameLength + suffixLength >= kNameCapacity) return ENAMETOOLONG;
    std::memcpy(scratch.backup, scratch.name, nameLength);
    std::memcpy(scratch.backup + nameLength, suffix, suffixLength + 1);

    if (linkat(job.directory, scratch.name, job.directory, scratch.backup, 0) == 0) {
        result.backup = BackupKind::kHardLink;
        return 0;
    }
    if (errno == EEXIST) {
        // A second name for the original under the backup's fixed temporary
        // name, then renamed over the old backup. A leftover under that name
        // is another run's (removed if stale), or this original's own.
        MakeFixedTemporaryName(scratch.name, kFixedNameOfBackup, scratch.backupTemporary);
        int linked = linkat(job.directory, scratch.name, job.directory, scratch.backupTemporary, 0) == 0 ? 0 : errno;
        if (linked == EEXIST) {
            if (!RemoveIfStale(job.directory, scratch.backupTemporary, 0, &original)) return EWOULDBLOCK;
            ++result.staleRemoved;
            linked = linkat(job.directory, scratch.name, job.directory, scratch.backupTemporary, 0) == 0 ? 0 : errno;
        }
        if (linked == 0) {
            job.backupTemporaryHasName = true;
            if (renameat(job.directory, scratch.backupTemporary, job.directory, scratch.backup) != 0) return errno;
            job.backupTemporaryHasName = false;
            result.backup = BackupKind::kHardLink;
            return 0;
        }
        errno = linked;
    }
    // No hard links here (or not this many): a copy.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != EXDEV && errno != ENOSYS) return errno;
    bool unnamed = false;
    int failed = CreateTemporary(job.directory, scratch.name, 0600, allowUnnamed, job.backupTemporary,
                                 scratch.backupTemporary, job.backupTemporaryHasName, unnamed);
    if (failed != 0) return failed;
    FileWriter copy;
    WriterAccess::Start(copy, job.backupTemporary, job.original, true, static_cast<uint64_t>(original.st_size),
                        scratch.buffer, sizeof scratch.buffer, false);
    if (!copy.CopyOriginal(0, static_cast<uint64_t>(original.st_size)) || !WriterAccess::Finish(copy))
        return WriterAccess::ErrorNumber(copy);
    WriteResult ignored;
    failed = CopyAttributes(job.original, original, job.backupTemporary, true, scratch, ignored);
    if (failed == 0) failed = FlushDescriptor(job.backupTemporary);
    if (failed != 0) return failed;
    if (unnamed) {
        failed = LinkUnderFixedName(job.backupTemporary, job.directory, scratch.name, kFixedNameOfBackup,
                                    scratch.backupTemporary, &original, result.staleRemoved);
        if (failed != 0) return failed;
        job.backupTemporaryHasName = true;
    }
    if (renameat(job.directory, scratch.backupTemporary, job.directory, scratch.backup) != 0) return errno;
    job.backupTemporaryHasName = false;
    result.backup = BackupKind::kCopy;
    return 0;
}

bool MatchesExpected(const FileIdentity &expected, const FileIdentity &opened) noexcept {
    return !expected.known || SameContentMarks(expected, opened);
}

}  // namespace

bool ReadFileIdentity(NativeFile file, FileIdentity &identity) noexcept {
    struct stat info;
    if (fstat(file, &info) != 0) return false;
    identity = IdentityOf(info);
    return true;
}

// The kernel is asked to start writing back each few MiB as they are
// written, so that the flush before the rename finds little left to do.
constexpr uint64_t kWritebackBytes = 8u << 20;

// Ranges of the original shorter than this are read into the writer's buffer
// and written with the rest: a kernel copy call per range of tens of KiB
// (the runs of frames between junk runs), each ending inside a page, costs
// several times the read.
constexpr uint64_t kKernelCopyBytes = 4u << 20;

#if defined(__linux__)
// The helper thread of a write (Linux). The producer's short ranges of the
// original are not read on the calling thread: they are noted in one of two
// buffers, which the helper fills (pread) while the calling thread writes the
// other, so that the copy costs the caller its writes alone. Besides, the
// helper starts the writeback of each 8 MiB written (sync_file_range, whose
// submission of the pages would cost the caller's thread), and, when the
// original is to be deleted by the replacement and the producer reads it
// once, in order, drops the pages of it already read (posix_fadvise
// DONTNEED: the work the kernel would otherwise do when the replaced file's
// last descriptor closes, inside the call). Then it flushes the temporary
// file (fsync) while the calling thread runs the verifier. It is started for
// each write that makes a file, blocks every signal, calls nothing but the
// kernel, and is joined before the call returns; where it cannot be started,
// the calling thread does all of it, in the order read, write, flush, verify.
class WriteHelper {
public:
    WriteHelper() = default;
    WriteHelper(const WriteHelper &) = delete;
    WriteHelper &operator=(const WriteHelper &) = delete;
    ~WriteHelper() {
        if (!running_) return;
        pthread_mutex_lock(&mutex_);
        stop_ = true;
        pthread_cond_signal(&wake_);
        pthread_mutex_unlock(&mutex_);
        pthread_join(thread_, nullptr);
    }

    // The two buffers: `first` (the writer's own) and `second`. With a
    // `flusher`, the writeback and the flush are left to it.
    bool Start(int out, int original, bool dropOriginal, uint8_t *first, uint8_t *second,
               CopySegment (*segments)[kSegmentsPerBuffer], WriteHelper *flusher) noexcept {
        out_ = out;
        original_ = original;
        drop_ = dropOriginal;
        flusher_ = flusher;
        for (int i = 0; i < 2; ++i) {
            slots_[i].data = i == 0 ? first : second;
            slots_[i].segments = segments[i];
        }
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        // It calls the kernel and nothing else: a small stack will do.
        size_t stack = kHelperStackBytes;
        if (stack < static_cast<size_t>(PTHREAD_STACK_MIN)) stack = static_cast<size_t>(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attributes, stack);
        // No signal of the host's is ever delivered to it.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        running_ = pthread_create(&thread_, &attributes, &WriteHelper::Run, this) == 0;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        pthread_attr_destroy(&attributes);
        return running_;
    }
    bool Running() const noexcept { return running_; }

    // The writer's progress: the bytes handed to the temporary file, and the
    // end of what it has read of the original itself.
    void Progress(uint64_t written, uint64_t read) noexcept {
        if (flusher_ != nullptr) {
            flusher_->Progress(written, 0);
            written = 0;
        }
        pthread_mutex_lock(&mutex_);
        written_ = written;
        if (read > read_) read_ = read;
        pthread_cond_signal(&wake_);
        pthread_mutex_unlock(&mutex_);
    }

    // The calling thread's side of the buffers.
    bool SegmentsFull() const noexcept { return slots_[current_].count == kSegmentsPerBuffer; }
    void Note(uint32_t at, uint32_t bytes, uint64_t offset) noexcept {
        Slot &slot = slots_[current_];
        slot.segments[slot.count++] = CopySegment{at, bytes, offset};
    }
    // The writer's buffer is full: handed on to be filled, the older one
    // written out, and that one the writer's buffer now.
    bool Rotate(FileWriter &writer) noexcept {
        Slot &sealed = slots_[current_];
        if (writer.used_ > 0) {
            pthread_mutex_lock(&mutex_);
            sealed.used = writer.used_;
            sealed.order = ++sealedCount_;
            sealed.state = sealed.count > 0 ? kFilling : kFilled;
            pthread_cond_signal(&wake_);
            pthread_mutex_unlock(&mutex_);
        }
        const int other = 1 - current_;
        if (!WriteOut(writer, other)) return false;
        current_ = other;
        slots_[other].count = 0;
        writer.buffer_ = slots_[other].data;
        writer.used_ = 0;
        return true;
    }
    // Everything handed on or still in the writer's buffer, written out.
    bool WriteAll(FileWriter &writer) noexcept { return Rotate(writer) && WriteOut(writer, 1 - current_); }

    // The fsync of the temporary file, started now (the file complete, its
    // attributes set); FlushResult waits for it: 0 or its errno.
    void BeginFlush() noexcept {
        if (flusher_ != nullptr) return flusher_->BeginFlush();
        pthread_mutex_lock(&mutex_);
        flushAsked_ = true;
        pthread_cond_signal(&wake_);
        pthread_mutex_unlock(&mutex_);
    }
    int FlushResult() noexcept {
        if (flusher_ != nullptr) return flusher_->FlushResult();
        pthread_mutex_lock(&mutex_);
        while (!flushed_) pthread_cond_wait(&done_, &mutex_);
        const int failed = flushError_;
        pthread_mutex_unlock(&mutex_);
        return failed;
    }

private:
    static constexpr size_t kHelperStackBytes = 256 * 1024;
    enum SlotState : uint8_t { kFree, kFilling, kFilled };
    struct Slot {
        uint8_t *data = nullptr;
        CopySegment *segments = nullptr;
        size_t count = 0;  // segments noted
        size_t used = 0;   // bytes, once handed on
        uint64_t order = 0;
        SlotState state = kFree;
        int error = 0;  // a read failed: its errno (kChangedErrno: the original got shorter)
    };

    // A buffer handed on, once filled, written to the file.
    bool WriteOut(FileWriter &writer, int index) noexcept {
        Slot &slot = slots_[index];
        pthread_mutex_lock(&mutex_);
        while (slot.state == kFilling) pthread_cond_wait(&done_, &mutex_);
        const bool filled = slot.state == kFilled;
        const int error = slot.error;
        slot.state = kFree;
        slot.error = 0;
        pthread_mutex_unlock(&mutex_);
        if (!filled) return true;
        if (error != 0) return writer.Fail(error, WriteStage::kReadOriginal);
        return writer.Put(slot.data, slot.used);
    }

    static void *Run(void *self) noexcept {
        static_cast<WriteHelper *>(self)->Loop();
        return nullptr;
    }

    // The segments of a buffer read in: 0, or the errno of the failed read.
    int Fill(const Slot &slot, uint64_t &readTo) noexcept {
        for (size_t i = 0; i < slot.count; ++i) {
            const CopySegment &segment = slot.segments[i];
            size_t got = 0;
            while (got < segment.bytes) {
                const ssize_t read = pread(original_, slot.data + segment.at + got, segment.bytes - got,
                                           static_cast<off_t>(segment.offset + got));
                if (read < 0) {
                    if (errno == EINTR) continue;
                    return errno != 0 ? errno : EIO;
                }
                if (read == 0) return kChangedErrno;  // the original got shorter
                got += static_cast<size_t>(read);
            }
            if (segment.offset + segment.bytes > readTo) readTo = segment.offset + segment.bytes;
        }
        return 0;
    }

    // The older buffer waiting to be filled, or -1 (under the lock).
    int NextToFill() const noexcept {
        int next = -1;
        for (int i = 0; i < 2; ++i)
            if (slots_[i].state == kFilling && (next < 0 || slots_[i].order < slots_[next].order)) next = i;
        return next;
    }

    void Loop() noexcept {
        uint64_t started = 0;  // the writeback asked for up to here
        uint64_t dropped = 0;  // the original's pages dropped up to here
        uint64_t filled = 0;   // the end of what the fills read
        pthread_mutex_lock(&mutex_);
        for (;;) {
            int fill = NextToFill();
            while (!stop_ && !flushAsked_ && fill < 0 && written_ == started && read_ <= dropped &&
                   filled <= dropped) {
                pthread_cond_wait(&wake_, &mutex_);
                fill = NextToFill();
            }
            if (fill >= 0) {
                // Read first: the calling thread may be waiting for it.
                pthread_mutex_unlock(&mutex_);
                const int failed = Fill(slots_[fill], filled);
                pthread_mutex_lock(&mutex_);
                slots_[fill].error = failed;
                slots_[fill].state = kFilled;
                pthread_cond_broadcast(&done_);
                continue;
            }
            const uint64_t written = written_;
            const uint64_t read = read_ > filled ? read_ : filled;
            const bool flush = flushAsked_;
            const bool stop = stop_;
            pthread_mutex_unlock(&mutex_);
            if (flush) {
                const int failed = FlushDescriptor(out_);
                pthread_mutex_lock(&mutex_);
                flushError_ = failed;
                flushed_ = true;
                pthread_cond_broadcast(&done_);
                break;
            }
            if (stop) {
                pthread_mutex_lock(&mutex_);
                break;
            }
            if (written > started) {
                sync_file_range(out_, static_cast<off_t>(started), static_cast<off_t>(written - started),
                                SYNC_FILE_RANGE_WRITE);
                started = written;
            }
            if (read > dropped) {
                if (drop_)
                    posix_fadvise(original_, static_cast<off_t>(dropped), static_cast<off_t>(read - dropped),
                                  POSIX_FADV_DONTNEED);
                dropped = read;
            }
            pthread_mutex_lock(&mutex_);
        }
        pthread_mutex_unlock(&mutex_);
    }

    pthread_t thread_{};
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
    pthread_cond_t done_ = PTHREAD_COND_INITIALIZER;
    int out_ = -1;
    int original_ = -1;
    bool drop_ = false;
    bool running_ = false;
    WriteHelper *flusher_ = nullptr;  // a second helper that starts the writeback and flushes
    Slot slots_[2];
    int current_ = 0;  // the writer's buffer (the calling thread's alone)
    uint64_t sealedCount_ = 0;
    uint64_t written_ = 0;
    uint64_t read_ = 0;
    bool flushAsked_ = false;
    bool flushed_ = false;
    bool stop_ = false;
    int flushError_ = 0;
};

bool FileWriter::Drain() noexcept {
    if (helper_ != nullptr) return helper_->Rotate(*this);
    const size_t used = used_;
    used_ = 0;
    return used == 0 || Put(buffer_, used);
}

bool FileWriter::DrainAll() noexcept {
    if (helper_ != nullptr) return helper_->WriteAll(*this);
    return Drain();
}
#else
// Elsewhere the calling thread does it all.
class WriteHelper {
public:
    bool Start(int, int, bool, uint8_t *, uint8_t *, void *, WriteHelper *) noexcept { return false; }
    bool Running() const noexcept { return false; }
    void Progress(uint64_t, uint64_t) noexcept {}
    bool SegmentsFull() const noexcept { return false; }
    void Note(uint32_t, uint32_t, uint64_t) noexcept {}
    void BeginFlush() noexcept {}
    int FlushResult() noexcept { return 0; }
};
#endif

void FileWriter::StartWriteback() noexcept {
#if defined(__linux__)
    if (inFile_ - writebackFrom_ < kWritebackBytes) return;
    if (helper_ != nullptr) {
        helper_->Progress(inFile_, originalRead_);
    } else {
        sync_file_range(out_, static_cast<off_t>(writebackFrom_), static_cast<off_t>(inFile_ - writebackFrom_),
                        SYNC_FILE_RANGE_WRITE);
    }
    writebackFrom_ = inFile_;
#endif
}

void FileWriter::NoteRead(uint64_t end) noexcept {
    if (end > originalRead_) originalRead_ = end;
}

bool FileWriter::Put(const uint8_t *bytes, size_t size) noexcept {
    while (size > 0) {
        const size_t piece = size > kWritebackBytes ? kWritebackBytes : size;
        const ssize_t put = write(out_, bytes, piece);
        if (put < 0) {
            if (errno == EINTR) continue;
            return Fail(errno, WriteStage::kWrite);
        }
        if (put == 0) return Fail(EIO, WriteStage::kWrite);
        bytes += put;
        size -= static_cast<size_t>(put);
        inFile_ += static_cast<uint64_t>(put);
        StartWriteback();
    }
    return true;
}

int64_t FileWriter::ReadOriginal(uint64_t offset, void *buffer, size_t size) noexcept {
    if (Failed()) return -1;
    if (!hasOriginal_ || (buffer == nullptr && size > 0)) {
        Fail(hasOriginal_ ? EINVAL : EBADF, WriteStage::kReadOriginal);
        return -1;
    }
    uint8_t *to = static_cast<uint8_t *>(buffer);
    size_t got = 0;
    while (got < size) {
        const ssize_t read = pread(original_, to + got, size - got, static_cast<off_t>(offset + got));
        if (read < 0) {
            if (errno == EINTR) continue;
            Fail(errno, WriteStage::kReadOriginal);
            return -1;
        }
        if (read == 0) break;
        got += static_cast<size_t>(read);
    }
    NoteRead(offset + got);
    return static_cast<int64_t>(got);
}

bool FileWriter::CopyOriginal(uint64_t offset, uint64_t length) noexcept {
    if (Failed()) return false;
    if (!hasOriginal_) return Fail(EBADF, WriteStage::kReadOriginal);
    if (offset > originalSize_ || length > originalSize_ - offset) return Fail(EINVAL, WriteStage::kReadOriginal);
    if (length == 0) return true;
    written_ += length;
    if (countOnly_) return true;
    off_t from = static_cast<off_t>(offset);
    if (length < kKernelCopyBytes) {
        // Read into the buffer, after the bytes it holds (by the helper
        // thread, while the other buffer is written, where there is one).
        while (length > 0) {
            if ((used_ == capacity_ || (helper_ != nullptr && helper_->SegmentsFull())) && !Drain()) return false;
            const size_t room = capacity_ - used_;
            const size_t chunk = length < room ? static_cast<size_t>(length) : room;
            if (helper_ != nullptr) {
                helper_->Note(static_cast<uint32_t>(used_), static_cast<uint32_t>(chunk), static_cast<uint64_t>(from));
                used_ += chunk;
                from += static_cast<off_t>(chunk);
                length -= chunk;
                continue;
            }
            const ssize_t read = pread(original_, buffer_ + used_, chunk, from);
            if (read < 0) {
                if (errno == EINTR) continue;
                return Fail(errno, WriteStage::kReadOriginal);
            }
            if (read == 0) return Fail(kChangedErrno, WriteStage::kReadOriginal);  // the original got shorter
            used_ += static_cast<size_t>(read);
            from += read;
            length -= static_cast<uint64_t>(read);
            NoteRead(static_cast<uint64_t>(from));
        }
        return true;
    }
    if (!DrainAll()) return false;
#if defined(__linux__)
    // The kernel copies from file to file (on some file systems by sharing
    // the blocks); a pair of files it cannot copy between says so at once.
    while (kernelCopy_ && length > 0) {
        const size_t chunk = length > kWritebackBytes ? kWritebackBytes : static_cast<size_t>(length);
        const ssize_t copied = copy_file_range(original_, &from, out_, nullptr, chunk, 0);
        if (copied > 0) {
            length -= static_cast<uint64_t>(copied);
            inFile_ += static_cast<uint64_t>(copied);
            NoteRead(static_cast<uint64_t>(from));
            StartWriteback();
            continue;
        }
        if (copied == 0) return Fail(kChangedErrno, WriteStage::kReadOriginal);  // the original got shorter
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
            errno == ETXTBSY || errno == EPERM) {
            kernelCopy_ = false;
            break;
        }
        return Fail(errno, WriteStage::kWrite);
    }
#endif
    while (length > 0) {
        const size_t chunk = length > capacity_ ? capacity_ : static_cast<size_t>(length);
        const ssize_t read = pread(original_, buffer_, chunk, from);
        if (read < 0) {
            if (errno == EINTR) continue;
            return Fail(errno, WriteStage::kReadOriginal);
        }
        if (read == 0) return Fail(kChangedErrno, WriteStage::kReadOriginal);
        from += read;
        length -= static_cast<uint64_t>(read);
        NoteRead(static_cast<uint64_t>(from));
        if (!Put(buffer_, static_cast<size_t>(read))) return false;
    }
    return true;
}

uint32_t RemoveStaleTemporaries(const PathArg &target) noexcept {
    if (target.narrow == nullptr) return 0;
    Job job;
    job.scratch = new (std::nothrow) Scratch;
    if (job.scratch == nullptr) return 0;
    bool exists = false;
    struct stat info;
    if (Resolve(target.narrow, true, job, exists, info) != 0) return 0;
    return RemoveStaleIn(job.directory, job.scratch->name, nullptr);
}

namespace {

WriteResult WriteThroughTemporary(const PathArg &target, const WriteOptions &options,
                                  const WriteCallbacks &callbacks) noexcept {
    WriteResult result;
    if (target.narrow == nullptr || callbacks.produce == nullptr ||
        (options.inPlace && options.source.narrow != nullptr))
        return Fail(result, WriteStage::kPrepare, EINVAL);
    Job job;
    job.scratch = new (std::nothrow) Scratch;
    if (job.scratch == nullptr) return Fail(result, WriteStage::kPrepare, ENOMEM);
    Scratch &scratch = *job.scratch;

    // Where the bytes go.
    bool exists = false;
    struct stat targetInfo;
    int failed = Resolve(target.narrow, options.inPlace || options.overwrite, job, exists, targetInfo);
    if (failed == EISDIR) return Refuse(result, WriteStage::kResolve, WriteRefusal::kNotRegularFile, EISDIR);
    if (failed != 0) return Fail(result, WriteStage::kResolve, failed);

    // What they are made from: the original (in place) or the source.
    struct stat originalInfo;
    FileIdentity opened;
    const bool hasOriginal = options.inPlace || options.source.narrow != nullptr;
    if (options.inPlace) {
        if (!exists) return Fail(result, WriteStage::kOpenOriginal, ENOENT);
        WriteRefusal refusal = WriteRefusal::kNone;
        failed = OpenOriginal(job.directory, scratch.name, job.original, originalInfo, refusal);
        if (refusal != WriteRefusal::kNone) return Refuse(result, WriteStage::kOpenOriginal, refusal, failed);
        if (failed != 0) return Fail(result, WriteStage::kOpenOriginal, failed);
        opened = IdentityOf(originalInfo);
        if (originalInfo.st_nlink > 1 && options.hardLinks == HardLinkPolicy::kRefuse)
            return Refuse(result, WriteStage::kOpenOriginal, WriteRefusal::kHardLinks, EMLINK);
        if (!options.dryRun) {
            if (flock(job.original, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK) return Refuse(result, WriteStage::kLock, WriteRefusal::kLocked, EWOULDBLOCK);
                if (!LocksUnsupported(errno)) return Fail(result, WriteStage::kLock, errno);
            }
            // A replacement that finished between the open and the lock
            // renamed another file in: the one opened is no longer the file.
            struct stat named;
            if (fstatat(job.directory, scratch.name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                !SameFile(IdentityOf(named), opened))
                return Refuse(result, WriteStage::kLock, WriteRefusal::kChanged, kChangedErrno);
        }
    } else {
        if (exists && !options.overwrite)
            return Refuse(result, WriteStage::kResolve, WriteRefusal::kOutputExists, EEXIST);
        if (exists && !S_ISREG(targetInfo.st_mode))
            return Refuse(result, WriteStage::kResolve, WriteRefusal::kNotRegularFile,
                          S_ISDIR(targetInfo.st_mode) ? EISDIR : kNotRegularFileErrno);
        if (exists && !options.dryRun) {
            // The file about to be replaced is locked as in place, so that
            // two replacements of one file never run at once.
            WriteRefusal refusal = WriteRefusal::kNone;
            failed = OpenOriginal(job.directory, scratch.name, job.replaced, targetInfo, refusal);
            if (refusal != WriteRefusal::kNone) return Refuse(result, WriteStage::kOpenOriginal, refusal, failed);
            if (failed != 0) return Fail(result, WriteStage::kOpenOriginal, failed);
            if (flock(job.replaced, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK) return Refuse(result, WriteStage::kLock, WriteRefusal::kLocked, EWOULDBLOCK);
                if (!LocksUnsupported(errno)) return Fail(result, WriteStage::kLock, errno);
            }
        }
        if (hasOriginal) {
            // The source, opened as OpenRegularFile opens a file, under a
            // shared lock: an in-place replacement of it refuses meanwhile.
            WriteRefusal refusal = WriteRefusal::kNone;
            job.original = open(options.source.narrow, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            failed = job.original < 0 ? errno : 0;
            if (failed == 0 && fstat(job.original, &originalInfo) != 0) failed = errno;
            if (failed == 0 && !S_ISREG(originalInfo.st_mode)) {
                refusal = WriteRefusal::kNotRegularFile;
                failed = S_ISDIR(originalInfo.st_mode) ? EISDIR : kNotRegularFileErrno;
            }
            if (failed == 0 && fcntl(job.original, F_SETFL, 0) != 0) failed = errno;
            if (refusal != WriteRefusal::kNone) return Refuse(result, WriteStage::kOpenOriginal, refusal, failed);
            if (failed != 0) return Fail(result, WriteStage::kOpenOriginal, failed);
            opened = IdentityOf(originalInfo);
            // A source that is the output itself is a write in place.
            if (exists && SameFile(opened, IdentityOf(targetInfo)))
                return Fail(result, WriteStage::kOpenOriginal, EINVAL);
            if (!options.dryRun && flock(job.original, LOCK_SH | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK) return Refuse(result, WriteStage::kLock, WriteRefusal::kLocked, EWOULDBLOCK);
                if (!LocksUnsupported(errno)) return Fail(result, WriteStage::kLock, errno);
            }
        }
    }
    if (hasOriginal && !MatchesExpected(options.expected, opened))
        return Refuse(result, WriteStage::kCheckUnchanged, WriteRefusal::kChanged, kChangedErrno);

    if (options.dryRun) {
        // Only what can be asked without writing: may a file be created here?
        if (faccessat(job.directory, ".", W_OK, AT_EACCESS) != 0)
            return Fail(result, WriteStage::kCreateTemporary, errno);
        FileWriter counter;
        WriterAccess::Start(counter, -1, job.original, hasOriginal, hasOriginal ? opened.size : 0, nullptr, 0, true);
        const int refused = callbacks.produce(callbacks.context, counter);
        result.bytes = counter.BytesWritten();
        if (TakeWriterFailure(counter, result)) return result;
        if (refused != 0) return Fail(result, WriteStage::kProduce, refused);
        result.outcome = WriteOutcome::kUnchanged;
        return result;
    }

    // The new bytes, in a file of their own. A named one means the file
    // system may hold named leftovers of killed runs: they are looked for
    // through the directory (an unnamed file's run finds its own kind of
    // leftover, under a fixed name, when it links its file in).
    const bool replaces = options.inPlace || exists;
    const struct stat *ours = hasOriginal ? &originalInfo : nullptr;
    bool unnamed = false;
    failed = CreateTemporary(job.directory, scratch.name, options.inPlace ? 0600 : 0666, !options.namedTemporary,
                             job.temporary, scratch.temporary, job.temporaryHasName, unnamed);
    result.unnamedTemporary = unnamed;
    if (failed != 0) return Fail(result, WriteStage::kCreateTemporary, failed);
    if (!unnamed) result.staleRemoved += RemoveStaleIn(job.directory, scratch.name, ours);
    FileWriter writer;
    WriterAccess::Start(writer, job.temporary, job.original, hasOriginal, hasOriginal ? opened.size : 0, scratch.buffer,
                        sizeof scratch.buffer, false);
#if defined(__linux__)
    // A hint: a file system without it (or without the room) says so at the writes.
    const bool reserved = options.sizeHint > 0 &&
                          fallocate(job.temporary, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(options.sizeHint)) == 0;
#endif
    // Declared after `job`, so joined before its descriptors close. The
    // pages of an original that the rename deletes may go as it is copied.
    // Two helpers: one reads, the other starts the writeback and flushes;
    // where the second cannot be started the first does it all. Only for a
    // file of several MiB (as expected, or as the original is): for a small
    // one, starting them costs more than they save.
#if defined(__linux__)
    WriteHelper flusher;
#endif
    WriteHelper helper;
#if defined(__linux__)
    const uint64_t expected = options.sizeHint != 0 ? options.sizeHint : hasOriginal ? opened.size : 0;
    const bool dropOriginal = options.inPlace && options.readsOriginalOnce && options.backupSuffix == nullptr &&
                              originalInfo.st_nlink == 1;
    if (expected >= kWritebackBytes) {
        const bool flushes = flusher.Start(job.temporary, -1, false, nullptr, nullptr, scratch.segments, nullptr);
        if (helper.Start(job.temporary, job.original, dropOriginal, scratch.buffer, scratch.second, scratch.segments,
                         flushes ? &flusher : nullptr))
            WriterAccess::SetHelper(writer, &helper);
    }
#endif
    const int gaveUp = callbacks.produce(callbacks.context, writer);
    result.bytes = writer.BytesWritten();
    if (TakeWriterFailure(writer, result)) return result;
    if (gaveUp != 0) return Fail(result, WriteStage::kProduce, gaveUp);
    if (!WriterAccess::Finish(writer)) {
        TakeWriterFailure(writer, result);
        return result;
    }
#if defined(__linux__)
    // Fewer bytes than reserved: the blocks past the end given back.
    if (reserved && result.bytes < options.sizeHint && ftruncate(job.temporary, static_cast<off_t>(result.bytes)) != 0)
        return Fail(result, WriteStage::kWrite, errno);
#endif
    if (options.inPlace) {
        failed = CopyAttributes(job.original, originalInfo, job.temporary, options.keepMtime, scratch, result);
        if (failed != 0) return Fail(result, WriteStage::kCopyAttributes, failed);
    }
    // The flush, and the caller's check of what is there: on the helper
    // thread and this one side by side where there is a helper (the check
    // reads the bytes the flush writes; the rename waits for both), else
    // one after the other.
    const bool alongside = helper.Running();
    if (alongside) {
        helper.BeginFlush();
    } else {
        failed = FlushDescriptor(job.temporary);
        if (failed != 0) return Fail(result, WriteStage::kFlush, failed);
    }
    int vetoed = 0;
    if (callbacks.verify != nullptr) {
        NameForVerifier(job, unnamed);
        const WrittenFile written{job.temporary, scratch.verifyPath, result.bytes};
        vetoed = callbacks.verify(callbacks.context, written);
    }
    if (alongside) {
        failed = helper.FlushResult();
        if (failed != 0) return Fail(result, WriteStage::kFlush, failed);
    }
    if (vetoed != 0) return Refuse(result, WriteStage::kVerify, WriteRefusal::kVetoed, vetoed);

    // The original (or the source) as it was when opened, still there.
    if (options.inPlace && !StillUnchanged(job.original, opened, job.directory, scratch.name, target.narrow))
        return Refuse(result, WriteStage::kCheckUnchanged, WriteRefusal::kChanged, kChangedErrno);
    if (!options.inPlace && hasOriginal) {
        struct stat now;
        if (fstat(job.original, &now) != 0 || !SameContentMarks(IdentityOf(now), opened))
            return Refuse(result, WriteStage::kCheckUnchanged, WriteRefusal::kChanged, kChangedErrno);
    }

    if (options.inPlace && options.backupSuffix != nullptr) {
        failed = MakeBackup(job, originalInfo, options.backupSuffix, !options.namedTemporary, result);
        if (failed != 0) return Fail(result, WriteStage::kBackup, failed);
    }

    // The one step that changes what the path holds.
    if (unnamed) {
        if (!replaces) {
            failed = LinkUnnamed(job.temporary, job.directory, scratch.name);
            if (failed == EEXIST) return Refuse(result, WriteStage::kRename, WriteRefusal::kOutputExists, EEXIST);
            if (failed != 0) return Fail(result, WriteStage::kRename, failed);
        } else {
            // A name first (rename works on names), then the rename: a crash
            // between the two leaves the fixed temporary name for the next run.
            failed = LinkUnderFixedName(job.temporary, job.directory, scratch.name, kFixedNameOfNewFile,
                                        scratch.temporary, ours, result.staleRemoved);
            if (failed == EWOULDBLOCK) return Refuse(result, WriteStage::kRename, WriteRefusal::kLocked, EWOULDBLOCK);
            if (failed != 0) return Fail(result, WriteStage::kRename, failed);
            job.temporaryHasName = true;
        }
    }
    if (job.temporaryHasName) {
        failed = RenameInto(job.directory, scratch.temporary, scratch.name, !replaces);
        if (failed == EEXIST && !replaces)
            return Refuse(result, WriteStage::kRename, WriteRefusal::kOutputExists, EEXIST);
        if (failed != 0) return Fail(result, WriteStage::kRename, failed);
        job.temporaryHasName = false;
    }
    result.outcome = WriteOutcome::kWritten;
    result.stage = WriteStage::kNone;
    failed = FlushDescriptor(job.directory);
    // A directory that cannot be flushed (EINVAL: some file systems have no
    // such operation) is not an error of the write.
    if (failed != 0 && failed != EINVAL && failed != EROFS) {
        result.stage = WriteStage::kFlushDirectory;
        result.errorNumber = failed;
    }
    return result;
}

}  // namespace

#else
// ================================ Windows =======================================

namespace {

// The longest path Windows has, in UTF-16 units (with the \\?\ prefix).
constexpr size_t kWidePathCapacity = 32768;

struct Scratch {
    uint8_t buffer[kWriteBufferBytes];
    wchar_t target[kWidePathCapacity];           // the target's full path, after its links
    wchar_t temporary[kWidePathCapacity];        // the temporary file's full path
    wchar_t backup[kWidePathCapacity];           // the backup's path; also a narrow path made wide
    wchar_t backupTemporary[kWidePathCapacity];  // a temporary path for the backup; a search pattern
};

// errno for a Windows error, as the C runtime maps them (and EWOULDBLOCK for a held lock).
int ErrnoOf(DWORD error) noexcept {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NETWORK_ACCESS_DENIED: return EACCES;
        case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_TOO_MANY_LINKS: return EMLINK;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION: return ENOTSUP;
        case ERROR_HANDLE_EOF: return kChangedErrno;
        default: return EIO;
    }
}

WriteResult &FailWindows(WriteResult &result, WriteStage stage, DWORD error) noexcept {
    result.systemError = error;
    return Fail(result, stage, ErrnoOf(error));
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION &info) noexcept {
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.mtimeNs = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                            info.ftLastWriteTime.dwLowDateTime);
    identity.links = info.nNumberOfLinks;
    identity.known = true;
    return identity;
}

// The path as UTF-16: the wide one as it is, a narrow one converted from the
// code page the file functions use. Null with errno set when it cannot be.
const wchar_t *WidePath(const PathArg &path, wchar_t *buffer, size_t capacity) noexcept {
    if (path.wide != nullptr) return path.wide;
    if (path.narrow == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    if (MultiByteToWideChar(codePage, 0, path.narrow, -1, buffer, static_cast<int>(capacity)) == 0) {
        errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EINVAL;
        return nullptr;
    }
    return buffer;
}

// The full path of `path` into `out`; 0 or an errno.
int FullPath(const wchar_t *path, wchar_t *out) noexcept {
    if (path[0] == 0) return ENOENT;
    const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(kWidePathCapacity), out, nullptr);
    if (length == 0) return ErrnoOf(GetLastError());
    if (length >= kWidePathCapacity) return ENAMETOOLONG;
    return 0;
}

// Where the name starts in a full path (after its last separator).
size_t NameStart(const wchar_t *path) noexcept {
    size_t start = 0;
    for (size_t i = 0; path[i] != 0; ++i)
        if (path[i] == L'\\' || path[i] == L'/') start = i + 1;
    return start;
}

// `directory` (a full path's first `directoryLength` units, with its
// separator) followed by `name`, into `out`.
int JoinPath(const wchar_t *directory, size_t directoryLength, const wchar_t *name, wchar_t *out) noexcept {
    const size_t nameLength = Length(name);
    if (directoryLength + nameLength >= kWidePathCapacity) return ENAMETOOLONG;
    std::memmove(out, directory, directoryLength * sizeof(wchar_t));
    std::memcpy(out + directoryLength, name, (nameLength + 1) * sizeof(wchar_t));
    return 0;
}

// A fresh temporary path beside `target` (in `out`).
int MakeTemporaryPath(const wchar_t *target, wchar_t *out) noexcept {
    const size_t start = NameStart(target);
    wchar_t name[kNameCapacity];
    MakeTemporaryName(target + start, static_cast<uint32_t>(GetCurrentProcessId()), name);
    return JoinPath(target, start, name, out);
}

// The original, opened to be read by this call and by anyone else, and to be
// renamed over or deleted by others (which the identity check then sees).
HANDLE OpenForReading(const wchar_t *path) noexcept {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opens the original (or the source) and refuses anything but a disk file,
// as OpenRegularFile does. 0, or an errno with `refusal` set for the wrong kind of file.
int OpenOriginal(const wchar_t *path, HANDLE &handle, BY_HANDLE_FILE_INFORMATION &info, WriteRefusal &refusal,
                 DWORD &error) noexcept {
    handle = OpenForReading(path);
    if (handle == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        const DWORD attributes = GetFileAttributesW(path);
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            refusal = WriteRefusal::kNotRegularFile;
            return EISDIR;
        }
        return ErrnoOf(error);
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        refusal = WriteRefusal::kNotRegularFile;
        return kNotRegularFileErrno;
    }
    if (!GetFileInformationByHandle(handle, &info)) {
        error = GetLastError();
        return ErrnoOf(error);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refusal = WriteRefusal::kNotRegularFile;
        return EISDIR;
    }
    return 0;
}

// The lock: one byte far past any file's end, so that it keeps no reader
// out (a byte-range lock on Windows blocks other handles' reads of its range).
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

bool LockExclusively(HANDLE handle, DWORD &error) noexcept {
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
    error = GetLastError();
    return false;
}

// Whether process `pid` may still be running.
bool ProcessMayBeAlive(uint32_t pid) noexcept {
    if (pid == GetCurrentProcessId()) return true;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}

// The stale temporary files of `target`: a live writer keeps its temporary
// file open without sharing deletion, so DeleteFileW fails on it; one whose
// owner process is gone (or that is older than kStaleTemporarySeconds) and
// that nobody holds open is removed.
uint32_t RemoveStaleBeside(const wchar_t *target, wchar_t *pattern) noexcept {
    const size_t start = NameStart(target);
    wchar_t prefix[kNameCapacity];
    const size_t prefixLength = TemporaryPrefix(target + start, prefix);
    if (JoinPath(target, start, prefix, pattern) != 0) return 0;
    const size_t patternLength = Length(pattern);
    if (patternLength + 2 >= kWidePathCapacity) return 0;
    pattern[patternLength] = L'*';
    pattern[patternLength + 1] = 0;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    const uint64_t now = (static_cast<uint64_t>(nowTime.dwHighDateTime) << 32) | nowTime.dwLowDateTime;
    constexpr uint64_t kTicksPerSecond = 10000000;
    uint32_t removed = 0;
    do {
        uint32_t pid = 0;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (!ParseTemporaryName(found.cFileName, prefix, prefixLength, pid)) continue;
        const uint64_t written =
            (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
        const bool old =
            now > written && (now - written) / kTicksPerSecond >= static_cast<uint64_t>(kStaleTemporarySeconds);
        if (ProcessMayBeAlive(pid) && !old) continue;
        // The pattern's directory part, then the name found.
        if (JoinPath(target, start, found.cFileName, pattern) == 0 && DeleteFileW(pattern)) ++removed;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return removed;
}

struct Job {
    Scratch *scratch = nullptr;
    HANDLE original = INVALID_HANDLE_VALUE;
    HANDLE temporary = INVALID_HANDLE_VALUE;
    bool locked = false;
    bool temporaryExists = false;
    bool backupTemporaryExists = false;

    Job() = default;
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;
    void CloseTemporary() noexcept {
        if (temporary != INVALID_HANDLE_VALUE) CloseHandle(temporary);
        temporary = INVALID_HANDLE_VALUE;
    }
    void CloseOriginal() noexcept {
        if (locked) {
            OVERLAPPED at{};
            at.Offset = kLockOffsetLow;
            at.OffsetHigh = kLockOffsetHigh;
            UnlockFileEx(original, 0, 1, 0, &at);
            locked = false;
        }
        if (original != INVALID_HANDLE_VALUE) CloseHandle(original);
        original = INVALID_HANDLE_VALUE;
    }
    ~Job() {
        const int reason = errno;
        CloseTemporary();
        if (temporaryExists) DeleteFileW(scratch->temporary);
        if (backupTemporaryExists) DeleteFileW(scratch->backupTemporary);
        CloseOriginal();
        delete scratch;
        errno = reason;
    }
};

// Creates the temporary file beside the target: readable by others (a
// verifier opening it by name), never deletable while this call holds it.
int CreateTemporary(Job &job, DWORD &error) noexcept {
    Scratch &scratch = *job.scratch;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const int failed = MakeTemporaryPath(scratch.target, scratch.temporary);
        if (failed != 0) return failed;
        job.temporary = CreateFileW(scratch.temporary, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (job.temporary != INVALID_HANDLE_VALUE) {
            job.temporaryExists = true;
            return 0;
        }
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return ErrnoOf(error);
    }
    return EEXIST;
}

// The original's attributes (read-only, hidden, system, archive, not
// indexed) and, with keepMtime, its last write time onto the temporary file.
bool CopyAttributes(const BY_HANDLE_FILE_INFORMATION &original, HANDLE to, bool keepMtime) noexcept {
    constexpr DWORD kCarried = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = original.dwFileAttributes & kCarried;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    basic.CreationTime.LowPart = original.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(original.ftCreationTime.dwHighDateTime);
    if (keepMtime) {
        basic.LastWriteTime.LowPart = original.ftLastWriteTime.dwLowDateTime;
        basic.LastWriteTime.HighPart = static_cast<LONG>(original.ftLastWriteTime.dwHighDateTime);
        basic.LastAccessTime.LowPart = original.ftLastAccessTime.dwLowDateTime;
        basic.LastAccessTime.HighPart = static_cast<LONG>(original.ftLastAccessTime.dwHighDateTime);
    }
    return SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic) != 0;
}

// The original at `target` still the file opened, unchanged.
bool StillUnchanged(HANDLE original, const FileIdentity &opened, const wchar_t *target) noexcept {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(original, &info) || !SameContentMarks(IdentityOf(info), opened)) return false;
    const HANDLE named = CreateFileW(target, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool same = GetFileInformationByHandle(named, &info) && SameFile(IdentityOf(info), opened);
    CloseHandle(named);
    return same;
}

// The original kept as TARGET + suffix: a hard link, else a copy; an
// existing backup is replaced by a rename, so that it is never missing.
int MakeBackup(Job &job, const char *suffix, WriteResult &result, DWORD &error) noexcept {
    Scratch &scratch = *job.scratch;
    const size_t targetLength = Length(scratch.target);
    const size_t suffixLength = Length(suffix);
    if (suffixLength == 0) return EINVAL;
    if (targetLength + suffixLength >= kWidePathCapacity) return ENAMETOOLONG;
    std::memcpy(scratch.backup, scratch.target, targetLength * sizeof(wchar_t));
    for (size_t i = 0; i <= suffixLength; ++i) scratch.backup[targetLength + i] = static_cast<unsigned char>(suffix[i]);
    int failed = MakeTemporaryPath(scratch.target, scratch.backupTemporary);
    if (failed != 0) return failed;
    if (CreateHardLinkW(scratch.backupTemporary, scratch.target, nullptr)) {
        result.backup = BackupKind::kHardLink;
    } else if (CopyFileW(scratch.target, scratch.backupTemporary, TRUE)) {
        result.backup = BackupKind::kCopy;
    } else {
        error = GetLastError();
        return ErrnoOf(error);
    }
    job.backupTemporaryExists = true;
    if (!MoveFileExW(scratch.backupTemporary, scratch.backup, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        result.backup = BackupKind::kNone;
        return ErrnoOf(error);
    }
    job.backupTemporaryExists = false;
    return 0;
}

}  // namespace

bool ReadFileIdentity(NativeFile file, FileIdentity &identity) noexcept {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(static_cast<HANDLE>(file), &info)) {
        errno = ErrnoOf(GetLastError());
        return false;
    }
    identity = IdentityOf(info);
    return true;
}

bool FileWriter::Put(const uint8_t *bytes, size_t size) noexcept {
    constexpr size_t kMostPerCall = 1u << 30;
    while (size > 0) {
        const DWORD want = static_cast<DWORD>(size > kMostPerCall ? kMostPerCall : size);
        DWORD put = 0;
        if (!WriteFile(static_cast<HANDLE>(out_), bytes, want, &put, nullptr))
            return Fail(ErrnoOf(GetLastError()), WriteStage::kWrite);
        if (put == 0) return Fail(EIO, WriteStage::kWrite);
        bytes += put;
        size -= put;
    }
    return true;
}

namespace {

// Up to `size` bytes of `file` at `offset`; the count, or -1 with `error` set.
int64_t ReadAt(HANDLE file, uint64_t offset, uint8_t *to, size_t size, DWORD &error) noexcept {
    constexpr size_t kMostPerCall = 1u << 30;
    size_t got = 0;
    while (got < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + got);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        const DWORD want = static_cast<DWORD>(size - got > kMostPerCall ? kMostPerCall : size - got);
        DWORD read = 0;
        if (!ReadFile(file, to + got, want, &read, &at)) {
            error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (read == 0) break;
        got += read;
    }
    return static_cast<int64_t>(got);
}

}  // namespace

int64_t FileWriter::ReadOriginal(uint64_t offset, void *buffer, size_t size) noexcept {
    if (Failed()) return -1;
    if (!hasOriginal_ || (buffer == nullptr && size > 0)) {
        Fail(hasOriginal_ ? EINVAL : EBADF, WriteStage::kReadOriginal);
        return -1;
    }
    DWORD error = 0;
    const int64_t got = ReadAt(static_cast<HANDLE>(original_), offset, static_cast<uint8_t *>(buffer), size, error);
    if (got < 0) Fail(ErrnoOf(error), WriteStage::kReadOriginal);
    return got;
}

bool FileWriter::CopyOriginal(uint64_t offset, uint64_t length) noexcept {
    if (Failed()) return false;
    if (!hasOriginal_) return Fail(EBADF, WriteStage::kReadOriginal);
    if (offset > originalSize_ || length > originalSize_ - offset) return Fail(EINVAL, WriteStage::kReadOriginal);
    if (length == 0) return true;
    written_ += length;
    if (countOnly_) return true;
    if (!Drain()) return false;
    while (length > 0) {
        const size_t chunk = length > capacity_ ? capacity_ : static_cast<size_t>(length);
        DWORD error = 0;
        const int64_t read = ReadAt(static_cast<HANDLE>(original_), offset, buffer_, chunk, error);
        if (read < 0) return Fail(ErrnoOf(error), WriteStage::kReadOriginal);
        if (read == 0) return Fail(kChangedErrno, WriteStage::kReadOriginal);
        if (!Put(buffer_, static_cast<size_t>(read))) return false;
        offset += static_cast<uint64_t>(read);
        length -= static_cast<uint64_t>(read);
    }
    return true;
}

uint32_t RemoveStaleTemporaries(const PathArg &target) noexcept {
    Job job;
    job.scratch = new (std::nothrow) Scratch;
    if (job.scratch == nullptr) return 0;
    const wchar_t *path = WidePath(target, job.scratch->backup, kWidePathCapacity);
    if (path == nullptr || FullPath(path, job.scratch->target) != 0) return 0;
    // Through the links, as a write does.
    const HANDLE original = OpenForReading(job.scratch->target);
    if (original != INVALID_HANDLE_VALUE) {
        const DWORD length = GetFinalPathNameByHandleW(original, job.scratch->temporary,
                                                       static_cast<DWORD>(kWidePathCapacity), FILE_NAME_NORMALIZED);
        if (length > 0 && length < kWidePathCapacity)
            std::memcpy(job.scratch->target, job.scratch->temporary, (length + 1) * sizeof(wchar_t));
        CloseHandle(original);
    }
    return RemoveStaleBeside(job.scratch->target, job.scratch->backupTemporary);
}

namespace {

WriteResult WriteThroughTemporary(const PathArg &target, const WriteOptions &options,
                                  const WriteCallbacks &callbacks) noexcept {
    WriteResult result;
    const bool hasSource = options.source.narrow != nullptr || options.source.wide != nullptr;
    if ((target.narrow == nullptr && target.wide == nullptr) || callbacks.produce == nullptr ||
        (options.inPlace && hasSource))
        return Fail(result, WriteStage::kPrepare, EINVAL);
    Job job;
    job.scratch = new (std::nothrow) Scratch;
    if (job.scratch == nullptr) return Fail(result, WriteStage::kPrepare, ENOMEM);
    Scratch &scratch = *job.scratch;

    const wchar_t *path = WidePath(target, scratch.backup, kWidePathCapacity);
    if (path == nullptr) return Fail(result, WriteStage::kResolve, errno);
    int failed = FullPath(path, scratch.target);
    if (failed != 0) return Fail(result, WriteStage::kResolve, failed);
    const size_t nameStart = NameStart(scratch.target);
    if (scratch.target[nameStart] == 0)
        return Refuse(result, WriteStage::kResolve, WriteRefusal::kNotRegularFile, EISDIR);

    BY_HANDLE_FILE_INFORMATION originalInfo{};
    FileIdentity opened;
    const bool hasOriginal = options.inPlace || hasSource;
    bool exists = false;
    DWORD error = 0;
    if (options.inPlace) {
        WriteRefusal refusal = WriteRefusal::kNone;
        failed = OpenOriginal(scratch.target, job.original, originalInfo, refusal, error);
        if (refusal != WriteRefusal::kNone) return Refuse(result, WriteStage::kOpenOriginal, refusal, failed);
        if (failed != 0) {
            result.systemError = error;
            return Fail(result, WriteStage::kOpenOriginal, failed);
        }
        exists = true;
        opened = IdentityOf(originalInfo);
        // Through symbolic links and junctions: the file itself is replaced, beside itself.
        const DWORD length = GetFinalPathNameByHandleW(job.original, scratch.temporary,
                                                       static_cast<DWORD>(kWidePathCapacity), FILE_NAME_NORMALIZED);
        if (length > 0 && length < kWidePathCapacity)
            std::memcpy(scratch.target, scratch.temporary, (length + 1) * sizeof(wchar_t));
        if (originalInfo.nNumberOfLinks > 1 && options.hardLinks == HardLinkPolicy::kRefuse)
            return Refuse(result, WriteStage::kOpenOriginal, WriteRefusal::kHardLinks, EMLINK);
        if (!options.dryRun) {
            if (!LockExclusively(job.original, error)) {
                result.systemError = error;
                if (error == ERROR_LOCK_VIOLATION)
                    return Refuse(result, WriteStage::kLock, WriteRefusal::kLocked, EWOULDBLOCK);
                return Fail(result, WriteStage::kLock, ErrnoOf(error));
            }
            job.locked = true;
        }
    } else {
        const DWORD attributes = GetFileAttributesW(scratch.target);
        exists = attributes != INVALID_FILE_ATTRIBUTES;
        if (exists && !options.overwrite)
            return Refuse(result, WriteStage::kResolve, WriteRefusal::kOutputExists, EEXIST);
        if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return Refuse(result, WriteStage::kResolve, WriteRefusal::kNotRegularFile, EISDIR);
        if (hasSource) {
            const wchar_t *source = WidePath(options.source, scratch.backupTemporary, kWidePathCapacity);
            if (source == nullptr) return Fail(result, WriteStage::kOpenOriginal, errno);
            WriteRefusal refusal = WriteRefusal::kNone;
            failed = OpenOriginal(source, job.original, originalInfo, refusal, error);
            if (refusal != WriteRefusal::kNone) return Refuse(result, WriteStage::kOpenOriginal, refusal, failed);
            if (failed != 0) {
                result.systemError = error;
                return Fail(result, WriteStage::kOpenOriginal, failed);
            }
            opened = IdentityOf(originalInfo);
        }
    }
    if (hasOriginal && options.expected.known && !SameContentMarks(options.expected, opened))
        return Refuse(result, WriteStage::kCheckUnchanged, WriteRefusal::kChanged, kChangedErrno);

    if (options.dryRun) {
        FileWriter counter;
        WriterAccess::Start(counter, INVALID_HANDLE_VALUE, job.original, hasOriginal, hasOriginal ? opened.size : 0,
                            nullptr, 0, true);
        const int refused = callbacks.produce(callbacks.context, counter);
        result.bytes = counter.BytesWritten();
        if (TakeWriterFailure(counter, result)) return result;
        if (refused != 0) return Fail(result, WriteStage::kProduce, refused);
        result.outcome = WriteOutcome::kUnchanged;
        return result;
    }

    result.staleRemoved = RemoveStaleBeside(scratch.target, scratch.backupTemporary);
    failed = CreateTemporary(job, error);
    if (failed != 0) {
        result.systemError = error;
        return Fail(result, WriteStage::kCreateTemporary, failed);
    }
    FileWriter writer;
    WriterAccess::Start(writer, job.temporary, job.original, hasOriginal, hasOriginal ? opened.size : 0, scratch.buffer,
                        sizeof scratch.buffer, false);
    const int gaveUp = callbacks.produce(callbacks.context, writer);
    result.bytes = writer.BytesWritten();
    if (TakeWriterFailure(writer, result)) return result;
    if (gaveUp != 0) return Fail(result, WriteStage::kProduce, gaveUp);
    if (!WriterAccess::Finish(writer)) {
        TakeWriterFailure(writer, result);
        return result;
    }
    if (options.inPlace && !CopyAttributes(originalInfo, job.temporary, options.keepMtime))
        return FailWindows(result, WriteStage::kCopyAttributes, GetLastError());
    if (!FlushFileBuffers(job.temporary)) return FailWindows(result, WriteStage::kFlush, GetLastError());

    if (callbacks.verify != nullptr) {
        const WrittenFile written{job.temporary, scratch.temporary, result.bytes};
        const int vetoed = callbacks.verify(callbacks.context, written);
        if (vetoed != 0) return Refuse(result, WriteStage::kVerify, WriteRefusal::kVetoed, vetoed);
    }
    if (options.inPlace && !StillUnchanged(job.original, opened, scratch.target))
        return Refuse(result, WriteStage::kCheckUnchanged, WriteRefusal::kChanged, kChangedErrno);
    if (!options.inPlace && hasOriginal) {
        BY_HANDLE_FILE_INFORMATION now;
        if (!GetFileInformationByHandle(job.original, &now) || !SameContentMarks(IdentityOf(now), opened))
            return Refuse(result, WriteStage::kCheckUnchanged, WriteRefusal::kChanged, kChangedErrno);
    }
    if (options.inPlace && options.backupSuffix != nullptr) {
        failed = MakeBackup(job, options.backupSuffix, result, error);
        if (failed != 0) {
            result.systemError = error;
            return Fail(result, WriteStage::kBackup, failed);
        }
    }

    // A file with open handles cannot be renamed over (nor the temporary
    // file renamed while this call holds it without sharing deletion): both
    // are closed first. The lock ends here, a moment before the rename.
    job.CloseTemporary();
    job.CloseOriginal();
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (options.inPlace || exists ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(scratch.temporary, scratch.target, flags)) {
        error = GetLastError();
        if (!(options.inPlace || exists) && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
            result.systemError = error;
            return Refuse(result, WriteStage::kRename, WriteRefusal::kOutputExists, EEXIST);
        }
        return FailWindows(result, WriteStage::kRename, error);
    }
    job.temporaryExists = false;
    result.outcome = WriteOutcome::kWritten;
    result.stage = WriteStage::kNone;
    return result;
}

}  // namespace

#endif  // _WIN32

// errno is the caller's again whatever the write did to it.
WriteResult WriteFileSafely(const PathArg &target, const WriteOptions &options,
                            const WriteCallbacks &callbacks) noexcept {
    const int savedErrno = errno;
    const WriteResult result = WriteThroughTemporary(target, options, callbacks);
    errno = savedErrno;
    return result;
}

}  // namespace songtime
