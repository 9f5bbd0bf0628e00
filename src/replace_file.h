// WriteFileSafely: the one place the library writes a user's file: a new file, or an atomic replacement in place.
#ifndef SONGTIME_REPLACE_FILE_H
#define SONGTIME_REPLACE_FILE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace songtime {

// How a write ends. Whatever the outcome but kWritten, the path holds what it
// held before the call and no temporary file of the call is left.
enum class WriteOutcome : uint8_t {
    kWritten,    // the path holds the complete new bytes
    kUnchanged,  // a dry run: nothing was written, created or removed
    kRefused,    // a condition of the file or the caller's checks said no (see WriteRefusal)
    kFailed,     // a system call failed (errorNumber, stage)
};

// The step a write stopped at (or, after kWritten, the step whose failure is
// reported although the new bytes are in place: kFlushDirectory).
enum class WriteStage : uint8_t {
    kNone,             // no step failed
    kPrepare,          // arguments, the call's buffer
    kResolve,          // the path: its directory, symbolic links
    kOpenOriginal,     // the file to replace (or the source), its type, its links
    kLock,             // the lock on the file to replace
    kCreateTemporary,  // the temporary file beside the target
    kProduce,          // the producer gave up (the errno it returned)
    kReadOriginal,     // a read of the original for the producer
    kWrite,            // a write of the new bytes
    kCopyAttributes,   // owner, group, mode, extended attributes, times of the temporary file
    kFlush,            // fsync (FlushFileBuffers) of the temporary file
    kVerify,           // the caller's check of the temporary file
    kCheckUnchanged,   // the original compared with what it was when it was opened
    kBackup,           // the backup of the original
    kRename,           // the temporary file given the target's name
    kFlushDirectory,   // fsync of the directory after the rename
};

// Why a write was refused (outcome kRefused), each with its own errno.
enum class WriteRefusal : uint8_t {
    kNone,
    kOutputExists,    // a new file's path exists and overwrite was not asked (EEXIST)
    kNotRegularFile,  // a directory (EISDIR), a FIFO, device or socket (EINVAL): only regular files are written
    kHardLinks,       // the file to replace has more names than one (EMLINK)
    kLocked,          // another replacement of the file is under way (EWOULDBLOCK)
    kChanged,         // the file changed since it was read, or since it was opened (kChangedErrno)
    kVetoed,          // the caller's check said no (the errno it returned)
};

// The errno of WriteRefusal::kChanged: "stale", what was read no longer
// stands. (The Windows runtime has no ESTALE: there it is EBUSY.)
#if defined(ESTALE)
constexpr int kChangedErrno = ESTALE;
#else
constexpr int kChangedErrno = EBUSY;
#endif

// What WriteFileSafely does with a file that has several names (st_nlink > 1).
enum class HardLinkPolicy : uint8_t {
    kRefuse,     // refuse it (WriteRefusal::kHardLinks): the default
    kBreakLink,  // replace this name only; the other names keep the old bytes
};

// How the backup of a replaced file was made.
enum class BackupKind : uint8_t { kNone, kHardLink, kCopy };

// The backup suffix a host offers by default (GNU's "simple" backups: `song.mp3~`).
constexpr char kDefaultBackupSuffix[] = "~";

// A temporary file left by a run that died is removed by a later run once its
// owner process is gone; one whose owner process cannot be told apart from a
// live one (its process number reused, another machine's process) once it is
// older than this.
constexpr int64_t kStaleTemporarySeconds = 3600;

// What a file was when a caller read it: a write refuses to replace it if any
// of these differ (a file rewritten keeps its inode but changes its size or its
// modification time; a file replaced by another gets another inode).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;  // Windows: the file index
    uint64_t size = 0;
    int64_t mtimeNs = 0;  // Windows: the last write time in 100 ns units
    uint32_t links = 0;
    bool known = false;  // false: nothing to compare with
};

#if defined(_WIN32)
using NativeFile = void *;  // HANDLE
using PathChar = wchar_t;
#else
using NativeFile = int;
using PathChar = char;
#endif

// The identity of an open file (POSIX: its descriptor; Windows: its HANDLE).
// False with errno set when it cannot be read.
bool ReadFileIdentity(NativeFile file, FileIdentity &identity) noexcept;

// A path as a host holds it. On Windows a narrow path is in the ANSI code
// page, as the library's other `char` entry points take it.
struct PathArg {
    const char *narrow = nullptr;
#if defined(_WIN32)
    const wchar_t *wide = nullptr;
    PathArg(const wchar_t *path) noexcept : wide(path) {}
#endif
    PathArg(const char *path) noexcept : narrow(path) {}
};

struct WriteOptions {
    // false: write a new file at the target path; true: replace the file at
    // the target path (through symbolic links: the link stays a link).
    bool inPlace = false;
    // New file: replace an existing regular file at the path (atomically, as
    // in place, but with a fresh file's mode and owner) instead of refusing.
    bool overwrite = false;
    // In place: the new file gets the original's modification time.
    bool keepMtime = false;
    HardLinkPolicy hardLinks = HardLinkPolicy::kRefuse;
    // In place: keep the original as PATH + backupSuffix (a hard link where
    // the file system allows it, else a copy); null: no backup. An existing
    // backup of that name is replaced.
    const char *backupSuffix = nullptr;
    // Resolve, open, check and run the producer into a writer that only
    // counts; create, write, lock and remove nothing.
    bool dryRun = false;
    // Use a named temporary file even where the file system offers an
    // unnamed one (O_TMPFILE); for tests, and for file systems known to
    // mishandle unnamed files.
    bool namedTemporary = false;
    // New file: the file the producer reads from (FileWriter::CopyOriginal);
    // in place the original is the target itself. Null: none.
    PathArg source = static_cast<const char *>(nullptr);
    // In place: the producer reads each part of the original once, in
    // order (a few parts again at most), so that the pages of it already
    // copied may be dropped from the cache as the copy goes, when the
    // replacement is to delete the original (no backup, one name).
    bool readsOriginalOnce = false;
    // The bytes the producer is expected to write (0: not known). Where the
    // file system can (Linux fallocate, the file's size unchanged), the
    // temporary file gets its blocks for them before a byte is written,
    // which spares the writes and the writeback their allocation piece by
    // piece; those past what was written in the end are given back.
    uint64_t sizeHint = 0;
    // The identity of the original as the caller read it (ReadFileIdentity
    // on the descriptor it read through): when it is known, a file that no
    // longer matches it is refused (WriteRefusal::kChanged).
    FileIdentity expected;
};

class WriteHelper;

// What a producer writes through: its own bytes, buffered, and byte ranges of
// the original copied as they are (copy_file_range where the kernel has it).
// Every call after the first failure returns false and does nothing; the
// first failure's errno and stage are kept and reported by WriteFileSafely.
class FileWriter {
public:
    // Appends `size` bytes.
    bool Write(const void *bytes, size_t size) noexcept;
    // Appends `length` bytes of the original from `offset`. An original that
    // ends before the range fails with kChangedErrno (stage kReadOriginal).
    bool CopyOriginal(uint64_t offset, uint64_t length) noexcept;
    // Reads up to `size` bytes of the original at `offset` into the caller's
    // buffer: the count (0 at its end), or -1 (the writer has failed).
    int64_t ReadOriginal(uint64_t offset, void *buffer, size_t size) noexcept;

    bool HasOriginal() const noexcept { return hasOriginal_; }
    uint64_t OriginalSize() const noexcept { return originalSize_; }
    // Bytes appended so far (in a dry run, those that would have been).
    uint64_t BytesWritten() const noexcept { return written_; }
    bool Failed() const noexcept { return errorNumber_ != 0; }

private:
    friend struct WriterAccess;
    friend class WriteHelper;
    bool Fail(int errorNumber, WriteStage stage) noexcept;
    // The buffer is full: written out (or, with a helper, handed on to be
    // filled while the other buffer is written). DrainAll writes everything.
    bool Drain() noexcept;
    bool DrainAll() noexcept;
    bool Put(const uint8_t *bytes, size_t size) noexcept;
    void StartWriteback() noexcept;
    void NoteRead(uint64_t end) noexcept;

    WriteHelper *helper_ = nullptr;  // the call's helper thread, if it has one (Linux)
    NativeFile out_{};
    NativeFile original_{};
    uint8_t *buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t used_ = 0;
    uint64_t written_ = 0;
    uint64_t inFile_ = 0;         // bytes handed to the file
    uint64_t writebackFrom_ = 0;  // where the writeback not yet started begins
    uint64_t originalRead_ = 0;   // the end of the last range of the original read or copied
    uint64_t originalSize_ = 0;
    int errorNumber_ = 0;
    WriteStage stage_ = WriteStage::kNone;
    bool hasOriginal_ = false;
    bool countOnly_ = false;
    bool kernelCopy_ = true;  // copy_file_range not yet refused by this pair of files
};

// The temporary file as the verifier sees it: complete, and flushed or being
// flushed (on Linux the fsync runs on a helper thread while the verifier
// reads; the rename waits for both, and a failed flush fails the write).
struct WrittenFile {
    NativeFile file;       // open for reading and writing; the verifier must not write
    const PathChar *path;  // a name that opens the same file (Linux: /proc/self/fd/N)
    uint64_t size;
};

// The producer writes the new bytes and returns 0, or an errno to give up
// with (outcome kFailed, stage kProduce). The verifier checks the
// written file and returns 0 to let it replace the target, or an errno to
// veto (WriteRefusal::kVetoed, stage kVerify). Either runs once, on the
// calling thread; a null verifier accepts everything.
struct WriteCallbacks {
    int (*produce)(void *context, FileWriter &writer) = nullptr;
    int (*verify)(void *context, const WrittenFile &file) = nullptr;
    void *context = nullptr;
};

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::kFailed;
    WriteStage stage = WriteStage::kNone;
    WriteRefusal refusal = WriteRefusal::kNone;
    int errorNumber = 0;        // 0 when written cleanly
    uint32_t systemError = 0;   // Windows: GetLastError() of the failed call
    uint64_t bytes = 0;         // bytes written (a dry run: that would be)
    uint32_t staleRemoved = 0;  // temporary files of dead runs removed
    BackupKind backup = BackupKind::kNone;
    bool unnamedTemporary = false;  // the bytes went to an O_TMPFILE file
    bool ownerKept = true;          // in place: the original's owner carried over (false: not permitted)
    bool groupKept = true;          // in place: its group carried over
    bool attributesKept = true;     // in place: every extended attribute carried over
};

// Writes the bytes `callbacks.produce` makes to `target`, as `options` say:
//
// New file (the default): the bytes go to a temporary file in the target's
// directory, are flushed and verified (side by side on Linux, see
// WrittenFile), and the file is then linked in under
// the target's name (O_TMPFILE + linkat, or renameat2 RENAME_NOREPLACE): an
// existing path is refused (kOutputExists) unless `overwrite` (then the file
// there is locked and replaced as in place, with a new file's mode), and at
// no instant does the path hold part of the bytes.
//
// In place: the target (through its symbolic links) is opened without
// blocking and refused unless a regular file with one name; it is locked
// (flock LOCK_EX|LOCK_NB on its descriptor: a second replacement refuses with
// kLocked); the bytes go to a temporary file beside it (see
// RemoveStaleTemporaries and FixedTemporaryName for what killed runs leave
// and who removes it), which gets the original's owner, group,
// mode and extended attributes (as far as permitted) and, with keepMtime, its
// modification time; the file is flushed, verified, the original compared
// with what it was when opened (device, inode, size, modification time),
// the backup made, and the temporary file renamed over the original; the
// directory is flushed last.
//
// Any failure leaves the path as it was and removes the temporary file. The
// call is thread-safe, allocates one block (about 545 KiB on Linux, 270 KiB
// on other POSIX systems, 512 KiB on Windows, whose paths run to 32,767
// UTF-16 units) and, while it looks for stale temporary files, the C
// library's directory stream; it closes every descriptor it opens, never
// blocks on a FIFO, and is noexcept. errno is as it was on return.
//
// On Linux a write that makes a file starts two helper threads (256 KiB of
// stack each, every signal blocked, nothing but system calls): one reads the
// short ranges of the original into one half of the buffer while the calling
// thread writes the other (and drops the pages of an original the rename
// deletes, with readsOriginalOnce), the other starts the writeback as the
// bytes come and flushes the file while the verifier runs. Both are joined
// before the call returns; where one cannot be started the other does its
// work, and where neither can, the calling thread does it all, as elsewhere.
WriteResult WriteFileSafely(const PathArg &target, const WriteOptions &options,
                            const WriteCallbacks &callbacks) noexcept;

// The same with any callables: `produce(FileWriter &) -> int` and
// `verify(const WrittenFile &) -> int` (or nullptr).
template <class Produce, class Verify>
WriteResult WriteFileSafely(const PathArg &target, const WriteOptions &options, Produce &&produce,
                            Verify &&verify) noexcept {
    struct Both {
        Produce *produce;
        Verify *verify;
    } both{&produce, &verify};
    WriteCallbacks callbacks;
    callbacks.context = &both;
    callbacks.produce = [](void *context, FileWriter &writer) -> int {
        return (*static_cast<Both *>(context)->produce)(writer);
    };
    if constexpr (!std::is_same_v<std::decay_t<Verify>, std::nullptr_t>) {
        callbacks.verify = [](void *context, const WrittenFile &file) -> int {
            return (*static_cast<Both *>(context)->verify)(file);
        };
    }
    return WriteFileSafely(target, options, callbacks);
}

// Removes the temporary files that runs writing `target` left behind and
// whose owners are gone (see kStaleTemporarySeconds), looking through the
// target's directory: what a write through a named temporary file does
// before it writes. The number removed.
uint32_t RemoveStaleTemporaries(const PathArg &target) noexcept;

// Whether `name` (a file name, no directory) is the name of a temporary file
// that a write of a file named `base` makes: `.BASE.songtime-PID-XXXXXXXX`.
bool IsTemporaryName(const PathChar *name, const PathChar *base) noexcept;

// The fixed name an unnamed temporary file of a file named `base` has in the
// moment between getting a name and its rename, `.BASE.songtime-0-XXXXXXXX`
// (the letters a hash of the name), where a run killed in that moment leaves
// it and the next run finds it at once. `out` holds 256 characters.
void FixedTemporaryName(const PathChar *base, PathChar *out) noexcept;

// The stage's name as an error message says it ("create temporary", "flush", ...).
const char *WriteStageName(WriteStage stage) noexcept;

// One line for a host to print: "PATH: STAGE: WHY", with the refusal's
// reason or the errno's text. Truncated to `capacity` bytes (NUL included);
// the length it wanted.
size_t FormatWriteResult(const WriteResult &result, const char *path, char *line, size_t capacity) noexcept;

}  // namespace songtime

#endif  // SONGTIME_REPLACE_FILE_H
