// RepairSongToFile and RepairSongToFileW: the repair's walk as the producer of WriteFileSafely, its verifier a check of the written file.
#define SONGTIME_BUILDING
#include "songtime.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#endif

#include "entry_point.h"
#include "repair_song.h"
#include "replace_file.h"

// Repairs a song on disk, either in place or into a second file, and reports both the repair and
// the write. RepairToFile checks the arguments and hands a FileHost to RepairFileThrough, which
// calls back twice at most: Opened on the first open of the input, then Write if there is
// something to write. Write turns the file options into WriteOptions and runs WriteFileSafely with
// two callbacks, one producing the bytes through WriterOutput and one checking the finished file.
// The identity taken in Opened is what Write later passes on as the expected original, so that
// order matters. The write's result gathers in a local SongFileWrite that is copied to the caller
// at the end.
static_assert(offsetof(SongFileWrite, outcome) == 4 && offsetof(SongFileWrite, refusal) == 8 &&
                  offsetof(SongFileWrite, stage) == 12 && offsetof(SongFileWrite, error) == 16 &&
                  offsetof(SongFileWrite, flags) == 20 && sizeof(SongFileWrite) == 24,
              "SongFileWrite layout");

namespace songtime {
namespace {

// The smallest `size` a caller's SongFileWrite may state, and exactly the number of bytes written
// back to it, so a larger struct keeps its tail untouched.
constexpr uint32_t kSongFileWriteSize = 24;
// Every option bit that is accepted; RepairToFile rejects a call with a bit outside this mask.
constexpr uint32_t kFileOptions = SONGTIME_FILE_IN_PLACE | SONGTIME_FILE_OVERWRITE | SONGTIME_FILE_BACKUP |
                                  SONGTIME_FILE_KEEP_MTIME | SONGTIME_FILE_BREAK_LINKS | SONGTIME_FILE_DRY_RUN;

// The stage numbers of the header are WriteStage's.
static_assert(static_cast<uint32_t>(WriteStage::kPrepare) == SONGTIME_STAGE_PREPARE &&
                  static_cast<uint32_t>(WriteStage::kOpenOriginal) == SONGTIME_STAGE_OPEN_ORIGINAL &&
                  static_cast<uint32_t>(WriteStage::kProduce) == SONGTIME_STAGE_PRODUCE &&
                  static_cast<uint32_t>(WriteStage::kVerify) == SONGTIME_STAGE_VERIFY &&
                  static_cast<uint32_t>(WriteStage::kRename) == SONGTIME_STAGE_RENAME &&
                  static_cast<uint32_t>(WriteStage::kFlushDirectory) == SONGTIME_STAGE_FLUSH_DIRECTORY,
              "stage numbers");

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new refusal. Without its own case it would come out as 0, the same number as no refusal.
uint32_t RefusalNumber(WriteRefusal refusal) noexcept {
    switch (refusal) {
        case WriteRefusal::kNone: return 0;
        case WriteRefusal::kOutputExists: return SONGTIME_REFUSED_OUTPUT_EXISTS;
        case WriteRefusal::kNotRegularFile: return SONGTIME_REFUSED_NOT_REGULAR;
        case WriteRefusal::kHardLinks: return SONGTIME_REFUSED_HARD_LINKS;
        case WriteRefusal::kLocked: return SONGTIME_REFUSED_LOCKED;
        case WriteRefusal::kChanged: return SONGTIME_REFUSED_CHANGED;
        case WriteRefusal::kVetoed: return SONGTIME_REFUSED_NOT_VERIFIED;
    }
    return 0;
}

// The repaired bytes into the temporary file: the repair's own through the
// writer's buffer, the ranges kept copied from the original (the writer reads
// the short ones, the runs of frames between junk runs, into its buffer, and
// has the kernel copy the long ones).
class WriterOutput final : public RepairOutput {
public:
    // Keeps only a reference to the writer, so the object must not outlive the producer call that
    // makes it.
    explicit WriterOutput(FileWriter &writer) noexcept : writer_(writer) {}
    bool Put(const void *data, size_t bytes) noexcept override { return writer_.Write(data, bytes); }
    bool CopyInput(uint64_t offset, uint64_t bytes) noexcept override { return writer_.CopyOriginal(offset, bytes); }

private:
    FileWriter &writer_;
};

// The written file, by the name WriteFileSafely gives its verifier.
#if defined(_WIN32)
int32_t CheckWritten(const wchar_t *path, SongCheck *check, SongInfo *info) noexcept {
    return CheckSongW(path, check, info, nullptr, nullptr);
}
#else
int32_t CheckWritten(const char *path, SongCheck *check, SongInfo *info) noexcept {
    return CheckSong(path, check, info, nullptr, nullptr);
}
#endif

// Lives for one repair. It owns neither the paths, the suffix nor `out`, all of which must last
// until RepairFileThrough returns.
template <class Char>
class FileHost final : public RepairFileHost {
public:
    FileHost(const Char *path, const Char *output, const char *backupSuffix, uint32_t fileOptions,
             SongFileWrite &out) noexcept
        : path_(path), output_(output), backupSuffix_(backupSuffix), fileOptions_(fileOptions), out_(out) {}

    void Opened(std::FILE *file) noexcept override {
#if defined(_WIN32)
        // The native handle still belongs to the FILE, which the repair's walk goes on to read and
        // close, so it must not be closed here.
        NativeFile native = reinterpret_cast<NativeFile>(_get_osfhandle(_fileno(file)));
#else
        NativeFile native = fileno(file);
#endif
        // Reading the identity may change errno, so the value found on entry is put back before
        // the walk goes on.
        const int saved = errno;
        identity_.known = ReadFileIdentity(native, identity_);
        errno = saved;
    }

    bool Write(const SongRepair &report, RepairCopy &copy) noexcept override {
        const bool inPlace = (fileOptions_ & SONGTIME_FILE_IN_PLACE) != 0;
        WriteOptions options;
        options.inPlace = inPlace;
        // Overwriting counts only with a separate output, while keeping the time, breaking links
        // and the backup count only in place. A flag given for the other mode is ignored, not
        // refused.
        options.overwrite = !inPlace && (fileOptions_ & SONGTIME_FILE_OVERWRITE) != 0;
        options.keepMtime = inPlace && (fileOptions_ & SONGTIME_FILE_KEEP_MTIME) != 0;
        options.hardLinks = inPlace && (fileOptions_ & SONGTIME_FILE_BREAK_LINKS) != 0 ? HardLinkPolicy::kBreakLink
                                                                                         : HardLinkPolicy::kRefuse;
        if (inPlace && (fileOptions_ & SONGTIME_FILE_BACKUP) != 0)
            options.backupSuffix = backupSuffix_ != nullptr ? backupSuffix_ : kDefaultBackupSuffix;
        options.dryRun = (fileOptions_ & SONGTIME_FILE_DRY_RUN) != 0;
        // In place, the target is itself the original. With a separate output the writer has to be
        // told where the input is.
        if (!inPlace) options.source = PathArg(path_);
        options.expected = identity_;
        // False when the plan has more pieces than one block holds, because the copy then walks
        // the input again for each further window.
        options.readsOriginalOnce = copy.ReadsInputOnce();
        options.sizeHint = report.outputBytes;

        const uint32_t outcome = report.outcome;
        const uint32_t damageKinds = report.damageKinds;
        const uint32_t framesKept = report.framesKept;
        const uint64_t outputBytes = report.outputBytes;
        auto produce = [&copy](FileWriter &writer) -> int {
            WriterOutput output(writer);
            const int32_t written = copy.Run(output);
            if (written == SONGTIME_MEASURED || writer.Failed()) return 0;  // the writer's failure is reported as its own
            return kChangedErrno;  // the input no longer walks as it did
        };
        // This repair skips the check of the planned output made for the other entry points, so
        // this is where the result is compared with the report. The lambda refers to locals of
        // Write, which stay alive until WriteFileSafely returns.
        auto verify = [&](const WrittenFile &file) -> int {
            // The size is compared first because it costs nothing, while the check below has to
            // read the file.
            if (file.size != outputBytes) return EIO;
            SongCheck check{};
            check.size = sizeof check;
            SongInfo info{};
            info.size = sizeof info;
            if (CheckWritten(file.path, &check, &info) != SONGTIME_MEASURED) return EIO;
            if (info.audioFrames != framesKept) return EIO;
            // Sets bits 1 up to the last damage kind and leaves bit 0 clear. If the last kind were
            // 3, this would be (2 << 3) - 2 = 14, bits 1, 2 and 3.
            constexpr uint32_t kDamageBits = (2u << SONGTIME_FINDING_LAST_DAMAGE) - 2u;
            if (outcome == SONGTIME_REPAIR_REPAIRED && check.verdict != SONGTIME_VERDICT_OK) return EIO;
            // Damage the report already names may remain. With 6 named, a finding of 4 passes,
            // since 4 & ~6 is 0, but a finding of 8 within the damage bits fails.
            if ((check.kinds & kDamageBits & ~damageKinds) != 0) return EIO;
            return 0;
        };
        const Char *target = inPlace ? path_ : output_;
        const WriteResult result = WriteFileSafely(PathArg(target), options, std::move(produce), std::move(verify));

        switch (result.outcome) {
            case WriteOutcome::kWritten: out_.outcome = SONGTIME_FILE_WRITTEN; break;
            case WriteOutcome::kUnchanged: out_.outcome = SONGTIME_FILE_UNCHANGED; break;
            case WriteOutcome::kRefused: out_.outcome = SONGTIME_FILE_REFUSED; break;
            case WriteOutcome::kFailed: out_.outcome = SONGTIME_FILE_FAILED; break;
        }
        out_.refusal = RefusalNumber(result.refusal);
        out_.stage = static_cast<uint32_t>(result.stage);
        out_.error = result.errorNumber;
        out_.flags = 0;
        // Backup flags are set whatever the outcome, so a backup that was made is reported even if
        // a later step failed.
        if (result.backup == BackupKind::kHardLink) out_.flags |= SONGTIME_WROTE_BACKUP_LINK;
        if (result.backup == BackupKind::kCopy) out_.flags |= SONGTIME_WROTE_BACKUP_COPY;
        // The three loss flags are set only after a written in-place repair. In other cases their
        // absence does not say that owner, group or attributes were kept.
        if (result.outcome == WriteOutcome::kWritten && inPlace) {
            if (!result.ownerKept) out_.flags |= SONGTIME_WROTE_OWNER_LOST;
            if (!result.groupKept) out_.flags |= SONGTIME_WROTE_GROUP_LOST;
            if (!result.attributesKept) out_.flags |= SONGTIME_WROTE_XATTRS_LOST;
        }
        written_ = result.outcome == WriteOutcome::kWritten;
        // Unchanged counts as success here but leaves written_ false. RepairToFile uses that
        // difference to correct the report's flags.
        return result.outcome == WriteOutcome::kWritten || result.outcome == WriteOutcome::kUnchanged;
    }

    bool written() const noexcept { return written_; }

private:
    const Char *path_;
    const Char *output_;
    const char *backupSuffix_;
    uint32_t fileOptions_;
    SongFileWrite &out_;
    FileIdentity identity_;
    bool written_ = false;
};

template <class Char>
int32_t RepairToFile(const Char *path, const Char *output, const char *backupSuffix, uint32_t fileOptions,
                     SongRepair *repair, SongFileWrite *write, SongFindingCallback removed, void *context) noexcept {
    uint32_t writeSize = 0;
    uint32_t repairSize = 0;
    if (path == nullptr || repair == nullptr || write == nullptr) return SONGTIME_BAD_ARGUMENT;
    // The sizes are copied out with memcpy, as ReadCaller does, and checked before anything else
    // in the structs is used.
    std::memcpy(&writeSize, &write->size, sizeof writeSize);
    std::memcpy(&repairSize, &repair->size, sizeof repairSize);
    if (writeSize < kSongFileWriteSize || repairSize < sizeof(SongRepair) || (fileOptions & ~kFileOptions) != 0)
        return SONGTIME_BAD_ARGUMENT;
    const bool inPlace = (fileOptions & SONGTIME_FILE_IN_PLACE) != 0;
    // Exactly one target must be given: in place with an output path is refused, and so is neither
    // of the two.
    if (inPlace == (output != nullptr)) return SONGTIME_BAD_ARGUMENT;

    SongFileWrite done{};
    done.size = writeSize;
    // Stands as the answer when Write is never called, for example when the input cannot be opened
    // or needs no change.
    done.outcome = SONGTIME_FILE_UNCHANGED;
    FileHost<Char> host(path, output, backupSuffix, fileOptions, done);
    int32_t result = RepairFileThrough(path, repair, host, removed, context);
    // Repair sets the written flag whenever Write returns true, which includes the unchanged
    // outcome, so it is taken back in the caller's struct.
    if (result == SONGTIME_MEASURED && !host.written()) {
        // A dry run: SONGTIME_REPAIRED_WRITTEN says the bytes are on disk.
        uint32_t flags = 0;
        std::memcpy(&flags, &repair->flags, sizeof flags);
        flags &= ~SONGTIME_REPAIRED_WRITTEN;
        std::memcpy(&repair->flags, &flags, sizeof flags);
    }
    // Reached on failure too, so the caller can read the stage and error. Only the argument errors
    // above leave `write` untouched.
    std::memcpy(write, &done, kSongFileWriteSize);
    return result;
}

}  // namespace
}  // namespace songtime

extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL RepairSongToFile(const char *path, const char *output,
                                                                             const char *backupSuffix,
                                                                             uint32_t fileOptions, SongRepair *repair,
                                                                             SongFileWrite *write,
                                                                             SongFindingCallback removed,
                                                                             void *context) {
    return songtime::RepairToFile(path, output, backupSuffix, fileOptions, repair, write, removed, context);
}

#if defined(_WIN32)
extern "C" SONGTIME_API SONGTIME_ENTRY int32_t SONGTIME_CALL RepairSongToFileW(const wchar_t *path,
                                                                              const wchar_t *output,
                                                                              const wchar_t *backupSuffix,
                                                                              uint32_t fileOptions, SongRepair *repair,
                                                                              SongFileWrite *write,
                                                                              SongFindingCallback removed,
                                                                              void *context) {
    // The backup suffix is ASCII (the writer adds it to the name as bytes).
    char suffix[64];
    // Stays null when no suffix is given, which lets FileHost choose the default one.
    const char *narrow = nullptr;
    if (backupSuffix != nullptr) {
        size_t i = 0;
        for (; backupSuffix[i] != 0; ++i) {
            // The test runs before the character is stored and keeps one place for the terminator:
            // 63 characters fit, and a 64th is refused at i = 63. Characters above 0x7f are
            // refused, since the cast to char would not preserve them.
            if (i + 1 >= sizeof suffix || backupSuffix[i] > 0x7f) return SONGTIME_BAD_ARGUMENT;
            suffix[i] = static_cast<char>(backupSuffix[i]);
        }
        suffix[i] = 0;
        narrow = suffix;
    }
    // `narrow` points into this function's buffer, which is enough because the host is finished
    // with it when the call returns.
    return songtime::RepairToFile(path, output, narrow, fileOptions, repair, write, removed, context);
}
#endif
