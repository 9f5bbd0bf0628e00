// RepairSongToFile: a new file, in place, backups, times, links, dry runs, refusals, full and read-only disks, a
// file changed meanwhile, concurrent repairs, kill -9.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "check_cases.h"
#include "repair_check.h"
#include "songtime.h"
#include "temp_dir.h"

namespace songtime {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;

// Builds the case list on the first call and keeps it until the process ends, so the references
// returned here, and pointers made from them, stay valid between tests. An unknown name throws, so
// a misspelt case cannot pass as an empty file.
const Bytes &CaseBytes(const std::string &name) {
    static const std::vector<test::CheckCase> cases = test::CheckCases();
    for (const test::CheckCase &c : cases)
        if (c.name == name) return c.bytes;
    throw std::runtime_error("no case " + name);
}

// A damaged file (junk between frames), a clean one, and one whose only
// damage no rewrite undoes (a frame whose CRC fails).
const Bytes &Damaged() { return CaseBytes("junk-between"); }
const Bytes &Clean() { return CaseBytes("clean"); }
const Bytes &OnlyCrcFailed() { return CaseBytes("frame-crc-10"); }

// What the memory repair makes of `bytes`: the bytes a file repair must hold.
Bytes RepairedBytes(const Bytes &bytes) {
    const test::Repaired r = test::RepairBytes(bytes);
    // The bytes serve as an expectation only when the memory repair was complete; a partial or
    // failed one is reported here, before the caller compares a file with them.
    EXPECT_EQ(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
    return r.bytes;
}

// Gives an empty vector for a file that cannot be opened, the same as for an empty file, so a
// missing output shows up as a mismatch against the expected bytes.
Bytes ReadAll(const std::string &path) {
    Bytes bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    uint8_t block[1 << 16];
    // A read may return less than a block, so only the bytes it got are appended. End of file (0)
    // and an error (-1) both end the loop.
    for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) bytes.insert(bytes.end(), block, block + got);
    close(fd);
    return bytes;
}

// Creates the file or overwrites it in place: truncating keeps the inode of an existing file, and
// the mode counts only when the file is new. Returns the path, so that a call can initialise a
// variable.
std::string Put(const std::string &path, const Bytes &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    // One write has to take the whole buffer; a short write fails the expectation and is not
    // continued.
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
    close(fd);
    return path;
}

// Lists what a directory holds, dot files included, so that a temporary file left behind shows in
// the comparison. A directory that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string &directory) {
    std::vector<std::string> names;
    DIR *entries = opendir(directory.c_str());
    if (entries == nullptr) return names;
    while (const dirent *entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(entries);
    // readdir promises no order; sorting lets callers compare with a fixed list, which they must
    // write in sorted order too.
    std::sort(names.begin(), names.end());
    return names;
}

// With `follow` false it describes a symbolic link itself, not its target. The result of the call
// is not checked: when it fails, the struct stays zeroed.
struct stat StatOf(const std::string &path, bool follow = true) {
    struct stat info {};
    if (follow) {
        stat(path.c_str(), &info);
    } else {
        lstat(path.c_str(), &info);
    }
    return info;
}

// Joins seconds and nanoseconds into one number, so that times compare exactly: 1000000000 s and
// 123456789 ns give 1000000000123456789, which fits in 64 bits.
int64_t MtimeNs(const struct stat &info) {
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Sets the file's times to a day in 2001, so that a rewrite shows.
void SetOldTimes(const std::string &path) {
    // Access time first, then modification time. The nanoseconds are not zero, so a time carried
    // over in whole seconds or microseconds would not compare equal.
    const timespec times[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Everything one call gives back: its return value, the two reports it fills, and the removals
// gathered by the callback while it runs.
struct FileRepair {
    int32_t result = 0;
    SongRepair repair{};
    SongFileWrite write{};
    std::vector<SongFinding> removals;
};

// The context must point to a FileRepair, which is what Run passes by default. The finding is
// copied, so it does not matter how long the library keeps it.
void SONGTIME_CALL KeepRemoval(void *context, const SongFinding *finding) {
    static_cast<FileRepair *>(context)->removals.push_back(*finding);
}

// Makes the call behind most of these tests. A caller that passes its own context must also pass a
// callback that understands it, because KeepRemoval casts the context to a FileRepair.
FileRepair Run(const std::string &path, const char *output, uint32_t fileOptions, const char *suffix = nullptr,
               SongFindingCallback removed = KeepRemoval, void *context = nullptr) {
    FileRepair r;
    // Both sizes are set before the call: they tell the library which struct the caller has, and
    // BadArguments expects sizes that are too small to be turned down.
    r.repair.size = sizeof r.repair;
    r.write.size = sizeof r.write;
    r.result = RepairSongToFile(path.c_str(), output, suffix, fileOptions, &r.repair, &r.write, removed,
                                context != nullptr ? context : &r);
    return r;
}

// Passes a null output, since naming an output together with the in-place option is a bad
// argument. `more` adds further options to the in-place one.
FileRepair InPlace(const std::string &path, uint32_t more = 0, const char *suffix = nullptr) {
    return Run(path, nullptr, SONGTIME_FILE_IN_PLACE | more, suffix);
}

// The in-place bit is not set here, so an output path is required; `more` carries options such as
// overwrite or dry run.
FileRepair ToNew(const std::string &path, const std::string &output, uint32_t more = 0) {
    return Run(path, output.c_str(), more);
}

// Holds for a complete repair that reached the disk. The return value, the repair report and the
// write report must all agree, with no refusal and no error left over.
void ExpectWritten(const FileRepair &r) {
    EXPECT_EQ(r.result, SONGTIME_MEASURED);
    EXPECT_EQ(r.repair.outcome, SONGTIME_REPAIR_REPAIRED);
    EXPECT_TRUE(r.repair.flags & SONGTIME_REPAIRED_WRITTEN);
    EXPECT_EQ(r.write.outcome, SONGTIME_FILE_WRITTEN);
    EXPECT_EQ(r.write.refusal, 0u);
    EXPECT_EQ(r.write.error, 0);
    EXPECT_EQ(r.write.size, sizeof(SongFileWrite));
}

// A refusal is a decision not to write, told apart from SONGTIME_FILE_FAILED by the write outcome
// and by a refusal code. The return value and the repair outcome still say that the write failed.
void ExpectRefused(const FileRepair &r, uint32_t refusal, int error) {
    EXPECT_EQ(r.result, SONGTIME_WRITE_FAILED);
    EXPECT_EQ(r.repair.outcome, SONGTIME_REPAIR_FAILED);
    EXPECT_FALSE(r.repair.flags & SONGTIME_REPAIRED_WRITTEN);
    EXPECT_EQ(r.write.outcome, SONGTIME_FILE_REFUSED);
    EXPECT_EQ(r.write.refusal, refusal);
    EXPECT_EQ(r.write.error, error);
    // The stage names the step that stopped the write. Zero is what the tests expect when there
    // was nothing to write, so it would be wrong here.
    EXPECT_NE(r.write.stage, 0u);
}

TEST(RepairSongToFile, NewFileHoldsTheRepairAndTheInputIsOnlyRead) {
    TempDir dir;
    const std::string in = dir.Write("in.mp3", Damaged());
    // With the input's time set far back, a write to it would move the time to now and be caught
    // below.
    SetOldTimes(in);
    const struct stat before = StatOf(in);
    const FileRepair r = ToNew(in, dir.Path("out.mp3"));
    ExpectWritten(r);
    // The expected bytes come from the memory repair, so the file route and the memory route are
    // checked against each other.
    EXPECT_EQ(ReadAll(dir.Path("out.mp3")), RepairedBytes(Damaged()));
    EXPECT_EQ(r.repair.outputBytes, ReadAll(dir.Path("out.mp3")).size());
    ASSERT_EQ(r.removals.size(), 1u);
    EXPECT_EQ(r.removals[0].kind, SONGTIME_FINDING_JUNK_BETWEEN_FRAMES);
    EXPECT_EQ(ReadAll(in), Damaged());
    EXPECT_EQ(MtimeNs(StatOf(in)), MtimeNs(before));
    EXPECT_EQ(StatOf(in).st_ino, before.st_ino);
    // The exact listing also shows that no temporary file stays beside the output.
    EXPECT_EQ(Names(dir.path().string()), (std::vector<std::string>{"in.mp3", "out.mp3"}));
}

TEST(RepairSongToFile, ExistingOutputIsRefusedUnlessOverwriteIsAsked) {
    TempDir dir;
    const std::string in = dir.Write("in.mp3", Damaged());
    // Three bytes that no repair of this input gives, so that the refused call can be seen to
    // leave them alone.
    const Bytes other = {1, 2, 3};
    const std::string out = dir.Write("out.mp3", other);
    ExpectRefused(ToNew(in, out), SONGTIME_REFUSED_OUTPUT_EXISTS, EEXIST);
    EXPECT_EQ(ReadAll(out), other);
    // A directory is refused even with overwrite.
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    // Overwrite covers regular files; for a directory the reason changes from "exists" to "not
    // regular", with EISDIR.
    const FileRepair onDirectory = ToNew(in, dir.Path("sub"), SONGTIME_FILE_OVERWRITE);
    ExpectRefused(onDirectory, SONGTIME_REFUSED_NOT_REGULAR, EISDIR);
    ExpectWritten(ToNew(in, out, SONGTIME_FILE_OVERWRITE));
    EXPECT_EQ(ReadAll(out), RepairedBytes(Damaged()));
    // The input as the output is a write in place: refused, the input intact.
    const FileRepair self = ToNew(in, in, SONGTIME_FILE_OVERWRITE);
    // This one is not checked with ExpectRefused: the outcome is SONGTIME_FILE_FAILED with EINVAL,
    // not a refusal with a code. Overwrite is set, so the existing-output refusal is not what
    // stops it.
    EXPECT_EQ(self.result, SONGTIME_WRITE_FAILED);
    EXPECT_EQ(self.write.outcome, SONGTIME_FILE_FAILED);
    EXPECT_EQ(self.write.error, EINVAL);
    EXPECT_EQ(ReadAll(in), Damaged());
    EXPECT_EQ(Names(dir.path().string()), (std::vector<std::string>{"in.mp3", "out.mp3", "sub"}));
}

TEST(RepairSongToFile, InPlaceKeepsTheModeAndMakesBackupsAndTimesAsAsked) {
    TempDir dir;
    const Bytes repaired = RepairedBytes(Damaged());
    // One row for each combination of options; the last two fields are what the row expects. A
    // null suffix with the backup option gives the name ending in "~", and a suffix alone makes no
    // backup.
    struct Case {
        const char *what;
        uint32_t options;
        const char *suffix;
        const char *backup;  // the backup's name, or null
        bool keepsMtime;
    };
    const Case cases[] = {
        {"plain", 0, nullptr, nullptr, false},
        {"backup", SONGTIME_FILE_BACKUP, nullptr, "song.mp3~", false},
        {"backup .orig", SONGTIME_FILE_BACKUP, ".orig", "song.mp3.orig", false},
        {"keep mtime", SONGTIME_FILE_KEEP_MTIME, nullptr, nullptr, true},
        {"a suffix without the backup option", 0, ".orig", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a directory of its own, so the listing at the end holds this row's files
        // and no earlier backup.
        TempDir here;
        const std::string file = here.Write("song.mp3", Damaged());
        // A mode unlike the usual 0644, so that a replacement created with default rights would be
        // noticed.
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        SetOldTimes(file);
        const struct stat before = StatOf(file);
        const FileRepair r = InPlace(file, c.options, c.suffix);
        ExpectWritten(r);
        EXPECT_EQ(ReadAll(file), repaired);
        const struct stat after = StatOf(file);
        // A new inode shows that the path was given another file and that the old one was not
        // overwritten. This is what lets a backup keep the old file whole.
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        // Compares two truths, so both directions are tested: the time must be kept when asked
        // for, and must have moved from 2001 when not.
        EXPECT_EQ(MtimeNs(after) == MtimeNs(before), c.keepsMtime);
        std::vector<std::string> names = {"song.mp3"};
        if (c.backup != nullptr) {
            names.push_back(c.backup);
            EXPECT_EQ(ReadAll(here.Path(c.backup)), Damaged());
            // The backup has the inode the song had before: it is a second name for the old file,
            // not a copy, which matches the link flag expected next.
            EXPECT_EQ(StatOf(here.Path(c.backup)).st_ino, before.st_ino);
            EXPECT_EQ(r.write.flags & (SONGTIME_WROTE_BACKUP_LINK | SONGTIME_WROTE_BACKUP_COPY),
                      SONGTIME_WROTE_BACKUP_LINK);
        } else {
            EXPECT_EQ(r.write.flags & (SONGTIME_WROTE_BACKUP_LINK | SONGTIME_WROTE_BACKUP_COPY), 0u);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(Names(here.path().string()), names);
        // Repairing the repaired file changes nothing.
        const FileRepair again = InPlace(file, c.options, c.suffix);
        EXPECT_EQ(again.repair.outcome, SONGTIME_REPAIR_NOTHING_TO_REPAIR);
        EXPECT_EQ(again.write.outcome, SONGTIME_FILE_UNCHANGED);
        // The same inode after a second run, even with the backup option still set, shows that the
        // file was not replaced by an equal one.
        EXPECT_EQ(StatOf(file).st_ino, after.st_ino);
    }
}

// Nothing to repair (or nothing a rewrite undoes): not opened for writing,
// the same bytes, inode and times, no file created, no backup.
TEST(RepairSongToFile, NothingToRepairWritesNothing) {
    struct Case {
        const char *what;
        // Points into the list CaseBytes keeps, so the bytes outlive the table.
        const Bytes *bytes;
        uint32_t outcome;
    };
    const Case cases[] = {
        {"clean", &Clean(), SONGTIME_REPAIR_NOTHING_TO_REPAIR},
        {"a frame whose CRC fails", &OnlyCrcFailed(), SONGTIME_REPAIR_PARTIAL},
    };
    for (const Case &c : cases) {
        for (const bool inPlace : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (inPlace ? ", in place" : ", new file"));
            TempDir dir;
            const std::string file = dir.Write("song.mp3", *c.bytes);
            SetOldTimes(file);
            const struct stat before = StatOf(file);
            const std::string out = dir.Path("out.mp3");
            // The in-place run asks for a backup on purpose: one made before finding out that
            // nothing needs writing would appear in the listing.
            const FileRepair r = inPlace ? InPlace(file, SONGTIME_FILE_BACKUP) : ToNew(file, out);
            EXPECT_EQ(r.result, SONGTIME_MEASURED);
            // The two cases differ only here. The failed CRC is still damage, so its outcome is
            // partial and not "nothing to repair", yet the file is left alone in both.
            EXPECT_EQ(r.repair.outcome, c.outcome);
            EXPECT_FALSE(r.repair.flags & SONGTIME_REPAIRED_WRITTEN);
            EXPECT_EQ(r.write.outcome, SONGTIME_FILE_UNCHANGED);
            EXPECT_EQ(r.write.stage, 0u);
            EXPECT_EQ(ReadAll(file), *c.bytes);
            const struct stat after = StatOf(file);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(MtimeNs(after), MtimeNs(before));
            // The change time cannot be set through utimensat, so it would give away even a write
            // that put the modification time back, or a link made and removed again.
            EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
            EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
            EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"song.mp3"});
        }
    }
}

TEST(RepairSongToFile, FailuresBeforeWritingCreateNothing) {
    TempDir dir;
    // No audio, a missing file, a directory: the repair's own result, nothing written.
    const std::string empty = dir.Write("empty.mp3", Bytes(1000, 0));
    // A thousand zero bytes can be opened and read but hold no audio, so the result differs from
    // the two open failures below.
    FileRepair r = InPlace(empty);
    EXPECT_EQ(r.result, SONGTIME_NO_AUDIO);
    EXPECT_EQ(r.write.outcome, SONGTIME_FILE_UNCHANGED);
    r = ToNew(dir.Path("missing.mp3"), dir.Path("out.mp3"));
    EXPECT_EQ(r.result, SONGTIME_OPEN_FAILED);
    EXPECT_EQ(r.write.outcome, SONGTIME_FILE_UNCHANGED);
    // A directory exists, yet it gives the same result as a missing path: it is turned down as an
    // input before any write step, hence no refusal code.
    r = InPlace(dir.path().string());
    EXPECT_EQ(r.result, SONGTIME_OPEN_FAILED);
    EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"empty.mp3"});
}

// Starts from arguments that would be accepted and spoils one thing per call, so each rejection
// has a single cause.
TEST(RepairSongToFile, BadArguments) {
    TempDir dir;
    const std::string in = dir.Write("in.mp3", Damaged());
    const std::string out = dir.Path("out.mp3");
    SongRepair repair{};
    repair.size = sizeof repair;
    SongFileWrite write{};
    write.size = sizeof write;
    EXPECT_EQ(RepairSongToFile(nullptr, out.c_str(), nullptr, 0, &repair, &write, nullptr, nullptr),
              SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(RepairSongToFile(in.c_str(), out.c_str(), nullptr, 0, nullptr, &write, nullptr, nullptr),
              SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(RepairSongToFile(in.c_str(), out.c_str(), nullptr, 0, &repair, nullptr, nullptr, nullptr),
              SONGTIME_BAD_ARGUMENT);
    // In place with an output; a new file without one; unknown options.
    EXPECT_EQ(RepairSongToFile(in.c_str(), out.c_str(), nullptr, SONGTIME_FILE_IN_PLACE, &repair, &write, nullptr,
                               nullptr),
              SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(RepairSongToFile(in.c_str(), nullptr, nullptr, 0, &repair, &write, nullptr, nullptr),
              SONGTIME_BAD_ARGUMENT);
    EXPECT_EQ(RepairSongToFile(in.c_str(), out.c_str(), nullptr, 0x40, &repair, &write, nullptr, nullptr),
              SONGTIME_BAD_ARGUMENT);
    SongFileWrite small{};
    // Stands for a caller whose struct is too short for the report; the call must turn it down and
    // not write past its end. The same goes for the repair report below.
    small.size = 20;
    EXPECT_EQ(RepairSongToFile(in.c_str(), out.c_str(), nullptr, 0, &repair, &small, nullptr, nullptr),
              SONGTIME_BAD_ARGUMENT);
    SongRepair old{};
    old.size = 100;
    EXPECT_EQ(RepairSongToFile(in.c_str(), out.c_str(), nullptr, 0, &old, &write, nullptr, nullptr),
              SONGTIME_BAD_ARGUMENT);
    // None of the calls above may have created the output, although most of them named a valid
    // one.
    EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"in.mp3"});
    EXPECT_EQ(ReadAll(in), Damaged());
}

TEST(RepairSongToFile, SymbolicLinkStaysALinkAndItsTargetIsRepaired) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("music").c_str(), 0755), 0);
    const std::string target = dir.Write("music/song.mp3", Damaged());
    const std::string link = dir.Path("link.mp3");
    // The target is relative, so it is resolved from the directory that holds the link, not from
    // the working directory of the test.
    ASSERT_EQ(symlink("music/song.mp3", link.c_str()), 0);
    ExpectWritten(InPlace(link, SONGTIME_FILE_BACKUP));
    // Looks at the link itself; following it would describe the song and hide a link that was
    // replaced by a regular file.
    EXPECT_TRUE(S_ISLNK(StatOf(link, false).st_mode));
    EXPECT_EQ(ReadAll(target), RepairedBytes(Damaged()));
    EXPECT_EQ(ReadAll(dir.Path("music/song.mp3~")), Damaged());
    // The backup belongs beside the target: the directory of the link gains nothing, and the one
    // below holds the song and its backup.
    EXPECT_EQ(Names(dir.path().string()), (std::vector<std::string>{"link.mp3", "music"}));
    EXPECT_EQ(Names(dir.Path("music")), (std::vector<std::string>{"song.mp3", "song.mp3~"}));
}

TEST(RepairSongToFile, HardLinksAreRefusedUnlessBreakingThemIsAsked) {
    TempDir dir;
    const std::string file = dir.Write("song.mp3", Damaged());
    const std::string other = dir.Path("other.mp3");
    ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
    // Replacing the file gives this path a new inode while the other name keeps the old bytes. The
    // two would part silently, so this has to be asked for.
    ExpectRefused(InPlace(file), SONGTIME_REFUSED_HARD_LINKS, EMLINK);
    EXPECT_EQ(ReadAll(file), Damaged());
    EXPECT_EQ(StatOf(file).st_nlink, 2u);
    ExpectWritten(InPlace(file, SONGTIME_FILE_BREAK_LINKS));
    EXPECT_EQ(ReadAll(file), RepairedBytes(Damaged()));
    EXPECT_EQ(ReadAll(other), Damaged());
    // The old inode lost one of its two names when the path moved to the new file: the count goes
    // from 2 to 1.
    EXPECT_EQ(StatOf(other).st_nlink, 1u);
    // A new file from a file with links is no replacement: nothing refused.
    ASSERT_EQ(link(other.c_str(), dir.Path("third.mp3").c_str()), 0);
    // `other` still holds the damaged bytes and has two names again, yet neither is replaced, so
    // no option is needed.
    ExpectWritten(ToNew(other, dir.Path("out.mp3")));
}

TEST(RepairSongToFile, DryRunPlansAndWritesNothing) {
    TempDir dir;
    const std::string file = dir.Write("song.mp3", Damaged());
    SetOldTimes(file);
    const struct stat before = StatOf(file);
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "new file");
        const FileRepair r = inPlace ? InPlace(file, SONGTIME_FILE_DRY_RUN | SONGTIME_FILE_BACKUP)
                                     : ToNew(file, dir.Path("out.mp3"), SONGTIME_FILE_DRY_RUN);
        EXPECT_EQ(r.result, SONGTIME_MEASURED);
        EXPECT_EQ(r.repair.outcome, SONGTIME_REPAIR_REPAIRED);
        EXPECT_FALSE(r.repair.flags & SONGTIME_REPAIRED_WRITTEN);
        // The report describes the plan as if it were carried out: removals, output size and
        // outcome are filled in, and only the written flag stays clear.
        EXPECT_TRUE(r.repair.flags & SONGTIME_REPAIRED_REMOVED);
        EXPECT_EQ(r.repair.outputBytes, RepairedBytes(Damaged()).size());
        EXPECT_EQ(r.removals.size(), 1u);
        EXPECT_EQ(r.write.outcome, SONGTIME_FILE_UNCHANGED);
        EXPECT_EQ(ReadAll(file), Damaged());
        EXPECT_EQ(MtimeNs(StatOf(file)), MtimeNs(before));
        EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"song.mp3"});
    }
    // A dry run still says what would refuse.
    const std::string other = dir.Path("other.mp3");
    // Made after the loop, because a second name for the input would have turned the in-place dry
    // run above into a refusal.
    ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
    ExpectRefused(InPlace(file, SONGTIME_FILE_DRY_RUN), SONGTIME_REFUSED_HARD_LINKS, EMLINK);
    // The output is another name of the input, but overwrite was not asked for, so the reason
    // reported is that it exists.
    ExpectRefused(ToNew(file, other, SONGTIME_FILE_DRY_RUN), SONGTIME_REFUSED_OUTPUT_EXISTS, EEXIST);
    EXPECT_EQ(ReadAll(file), Damaged());
}

// The file is edited while it is repaired (from the removal callback, after
// the walk has read it): nothing replaced, the edit kept, nothing left.
TEST(RepairSongToFile, FileChangedDuringTheRepairIsNotReplaced) {
    // An edit is a plain function pointer, made from a lambda without captures. It returns void
    // because the ASSERT macros inside need that.
    struct Edit {
        const char *what;
        void (*edit)(const std::string &path);
    };
    const Edit edits[] = {
        {"appended to",
         [](const std::string &path) {
             // Grows the file by three bytes, so the size alone gives this edit away.
             const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_EQ(write(fd, "TAG", 3), 3);
             close(fd);
         }},
        {"rewritten at the same size",
         [](const std::string &path) {
             const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
             // Overwrites one byte at ten frame lengths plus 5. The size and the inode stay as
             // they were, so noticing it takes more than comparing those.
             ASSERT_EQ(pwrite(fd, "\x21", 1, 10 * test::kL3Frame.frameLength + 5), 1);
             close(fd);
         }},
        {"replaced by another file",
         [](const std::string &path) {
             // The same bytes under the same name but in another file, so comparing contents would
             // not show it. The rename also uses up the ".new" name, which keeps the listing at
             // one entry.
             Put(path + ".new", Damaged());
             ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
         }},
    };
    for (const Edit &e : edits) {
        for (const bool inPlace : {true, false}) {
            SCOPED_TRACE(std::string(e.what) + (inPlace ? ", in place" : ", new file"));
            TempDir dir;
            const std::string file = dir.Write("song.mp3", Damaged());
            SetOldTimes(file);
            // The callback gets a single pointer, so the edit, the path and the place for the
            // removals travel together in this struct.
            struct Context {
                const Edit *edit;
                std::string path;
                FileRepair *r;
            };
            FileRepair r;
            Context context{&e, file, &r};
            r.repair.size = sizeof r.repair;
            r.write.size = sizeof r.write;
            // Without captures, so that it converts to the C callback type. It edits once per
            // removal, and this input has one removal, as the first test checks.
            const auto editing = [](void *c, const SongFinding *finding) {
                auto &ctx = *static_cast<Context *>(c);
                ctx.r->removals.push_back(*finding);
                ctx.edit->edit(ctx.path);
            };
            const std::string out = dir.Path("out.mp3");
            r.result = RepairSongToFile(file.c_str(), inPlace ? nullptr : out.c_str(), nullptr,
                                        inPlace ? SONGTIME_FILE_IN_PLACE : 0, &r.repair, &r.write, editing, &context);
            // Expected for a new file too: the output would have been made from bytes that are no
            // longer the input's.
            ExpectRefused(r, SONGTIME_REFUSED_CHANGED, ESTALE);
            const Bytes now = ReadAll(file);
            // Each edit leaves different bytes, so the check common to all three is that the
            // repaired ones did not take their place.
            EXPECT_NE(now, RepairedBytes(Damaged()));
            EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"song.mp3"});
        }
    }
}

TEST(RepairSongToFile, ASecondRepairOfTheFileRefuses) {
    TempDir dir;
    const std::string file = dir.Write("song.mp3", Damaged());
    // The lock another repair holds.
    const int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file description, not to the process, so this lock stands in the
    // way of the repair's own open of the file even within one process.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const FileRepair r = InPlace(file);
    ExpectRefused(r, SONGTIME_REFUSED_LOCKED, EWOULDBLOCK);
    EXPECT_EQ(r.write.stage, SONGTIME_STAGE_LOCK);
    EXPECT_EQ(ReadAll(file), Damaged());
    // Closing the descriptor releases the lock; without it, the threads below would all be
    // refused.
    close(held);
    EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"song.mp3"});

    // Repairs of one file at once from many threads: one writes it, each
    // other one refuses (locked, or the file changed under it) or, starting
    // after it, finds nothing to repair; the file is the repaired one.
    const Bytes repaired = RepairedBytes(Damaged());
    for (int round = 0; round < 20; ++round) {
        // Puts the damaged bytes back for this round, since the round before left the file
        // repaired.
        Put(file, Damaged());
        constexpr int kThreads = 6;
        FileRepair results[kThreads];
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // A starting gate: each thread counts itself in and then waits until all six have,
                // so that the repairs overlap as much as possible.
                ready++;
                while (ready < kThreads) std::this_thread::yield();
                results[i] = InPlace(file);
            });
        // Each thread fills its own element and the results are read after the joins, so they need
        // no lock.
        for (std::thread &t : threads) t.join();
        int written = 0;
        for (const FileRepair &each : results) {
            if (each.write.outcome == SONGTIME_FILE_WRITTEN) {
                ++written;
            } else if (each.write.outcome == SONGTIME_FILE_REFUSED) {
                EXPECT_TRUE(each.write.refusal == SONGTIME_REFUSED_LOCKED || each.write.refusal == SONGTIME_REFUSED_CHANGED)
                    << each.write.refusal;
            } else {
                EXPECT_EQ(each.write.outcome, SONGTIME_FILE_UNCHANGED);
                // An unchanged file has two accepted reasons: a thread came late and found the
                // song repaired, or its read of the input failed.
                EXPECT_TRUE(each.result == SONGTIME_READ_ERROR ||
                            each.repair.outcome == SONGTIME_REPAIR_NOTHING_TO_REPAIR)
                    << each.result << " " << each.repair.outcome;
            }
        }
        EXPECT_GE(written, 1);
        // An assertion that ends the test, so that the round number printed is the first one that
        // went wrong.
        ASSERT_EQ(ReadAll(file), repaired) << "round " << round;
        ASSERT_EQ(Names(dir.path().string()), std::vector<std::string>{"song.mp3"});
    }
}

// --- Full and read-only file systems -------------------------------------------

class RepairOnSmallFileSystem : public ::testing::Test {
protected:
    // Mounts a file system of 1 MiB inside the temporary directory, to get real out-of-space and
    // read-only errors. Where mounting is not permitted the test is skipped, not failed.
    void SetUp() override {
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        mountPoint_ = dir_.Path("small");
        ASSERT_EQ(mkdir(mountPoint_.c_str(), 0755), 0);
        if (mount("songtime-test", mountPoint_.c_str(), "tmpfs", 0, "size=1m,mode=0777") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "): needs root";
        mounted_ = true;
    }
    void TearDown() override {
        // TearDown runs after a skip as well, hence the flag. It also runs before the members are
        // destroyed, so the mount is detached before `dir_` goes.
        if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    std::string Path(const std::string &name) const { return mountPoint_ + "/" + name; }

    TempDir dir_;
    std::string mountPoint_;
    bool mounted_ = false;
};

// A damaged file of about `bytes`: runs of frames with junk between them.
Bytes LargeDamaged(size_t bytes) {
    // Adds whole rounds of 100 frames and one junk run until the size is reached, then one more
    // run of frames, so that the last junk also lies between frames. The result is larger than
    // asked for.
    const Bytes frames = test::Audio(test::kL3Frame, 100);
    const Bytes junk = test::Junk(300).bytes();
    Bytes out;
    out.reserve(bytes + frames.size());
    while (out.size() < bytes) {
        out.insert(out.end(), frames.begin(), frames.end());
        out.insert(out.end(), junk.begin(), junk.end());
    }
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
}

TEST_F(RepairOnSmallFileSystem, OutOfSpaceOrReadOnlyLeavesTheOriginalAndNothingElse) {
    // The original takes at least 600 KiB of the 1024, which leaves at most 424 KiB: too little
    // for a repair that drops only the short junk runs.
    const Bytes big = LargeDamaged(600 * 1024);
    const std::string file = Put(Path("song.mp3"), big);
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "new file");
        const FileRepair r = inPlace ? InPlace(file) : ToNew(file, Path("out.mp3"));
        EXPECT_EQ(r.result, SONGTIME_WRITE_FAILED);
        EXPECT_EQ(r.repair.outcome, SONGTIME_REPAIR_FAILED);
        EXPECT_EQ(r.write.outcome, SONGTIME_FILE_FAILED);
        EXPECT_EQ(r.write.error, ENOSPC);
        // The space may run out during a write or not be reported until the data is flushed, so
        // either stage is accepted.
        EXPECT_TRUE(r.write.stage == SONGTIME_STAGE_WRITE || r.write.stage == SONGTIME_STAGE_FLUSH) << r.write.stage;
        EXPECT_EQ(ReadAll(file), big);
        EXPECT_EQ(Names(mountPoint_), std::vector<std::string>{"song.mp3"});
    }
    // A small file fits; then, read-only, nothing does.
    const std::string small = Put(Path("small.mp3"), Damaged());
    // Remounts the same file system read-only, so the two songs already on it stay and can be
    // read.
    ASSERT_EQ(mount(nullptr, mountPoint_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
    for (const bool inPlace : {true, false}) {
        const FileRepair r = inPlace ? InPlace(small) : ToNew(small, Path("out.mp3"));
        EXPECT_EQ(r.write.outcome, SONGTIME_FILE_FAILED);
        // Now the first step that needs to write already fails, before any repaired byte goes out.
        EXPECT_EQ(r.write.stage, SONGTIME_STAGE_CREATE_TEMPORARY);
        EXPECT_EQ(r.write.error, EROFS);
    }
    EXPECT_EQ(ReadAll(small), Damaged());
    EXPECT_EQ(Names(mountPoint_), (std::vector<std::string>{"small.mp3", "song.mp3"}));
}

TEST(RepairSongToFile, DirectoryWithoutWriteRights) {
    // Root is not held back by permission bits, and only root can switch to another user, so the
    // test needs root in order to give it up.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.Path("locked").c_str(), 0755), 0);
    const std::string file = dir.Write("locked/song.mp3", Damaged());
    // The song itself may be written by anyone, so the failure below can only come from the
    // directory.
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    // Taken away after the song is in place. Without write rights on the directory no temporary
    // file can be created in it.
    ASSERT_EQ(chmod(dir.Path("locked").c_str(), 0555), 0);
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    // Giving up root cannot be undone, so a child does it and makes the two calls; the parent
    // keeps its rights and checks the reports.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        // The user goes last: once it has changed, the process may no longer set its groups.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        SongFileWrite writes[2];
        writes[0] = InPlace(file).write;
        writes[1] = ToNew(file, dir.Path("locked/new.mp3")).write;
        // The reports go to the parent as raw bytes, which works because both ends are the same
        // program. _exit leaves without running the parent's destructors or the rest of the tests
        // in the child.
        _exit(write(channel[1], writes, sizeof writes) == static_cast<ssize_t>(sizeof writes) ? 0 : 3);
    }
    // With its own write end closed, the parent's read returns at end of file if the child dies
    // early, instead of waiting forever.
    close(channel[1]);
    SongFileWrite writes[2];
    const bool got = read(channel[0], writes, sizeof writes) == static_cast<ssize_t>(sizeof writes);
    close(channel[0]);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(got);
    for (const SongFileWrite &w : writes) {
        EXPECT_EQ(w.outcome, SONGTIME_FILE_FAILED);
        EXPECT_EQ(w.stage, SONGTIME_STAGE_CREATE_TEMPORARY);
        EXPECT_EQ(w.error, EACCES);
    }
    EXPECT_EQ(ReadAll(file), Damaged());
    EXPECT_EQ(Names(dir.Path("locked")), std::vector<std::string>{"song.mp3"});
}

// --- kill -9 --------------------------------------------------------------------

uint64_t Hash(const Bytes &bytes) {
    // Mixes in one byte at a time, xor and then multiply, so the order of the bytes counts. The
    // product wraps at 64 bits, which is well defined for unsigned numbers.
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// A child repairs a large damaged file in place and is killed at a random
// instant, again and again: the path always holds the original or the
// complete repair, and the next repair finds what a killed one left.
TEST(RepairSongToFile, KilledAtAnyInstantTheFileIsOriginalOrRepaired) {
    constexpr int kKills = 20;
    TempDir dir;
    // 64 MiB, so that a repair lasts long enough for a kill to land in the middle of it.
    const Bytes original = LargeDamaged(64u << 20);
    const Bytes repaired = RepairedBytes(original);
    // The index is the meaning: 0 is the original, 1 the repaired file, as `holds` returns them.
    const uint64_t hashes[2] = {Hash(original), Hash(repaired)};
    const std::string file = dir.Write("big.mp3", original);
    // Returns the child's pid to the parent. The child repairs the file and leaves through _exit,
    // so it does not return into the test.
    auto repair = [&]() -> pid_t {
        const pid_t child = fork();
        if (child != 0) return child;
        const FileRepair r = InPlace(file);
        _exit(r.write.outcome == SONGTIME_FILE_WRITTEN ? 0 : 1);
    };
    // Tells which of the two whole files the path holds, or -1 for anything else, such as a file
    // cut short or missing.
    auto holds = [&]() -> int {
        const uint64_t h = Hash(ReadAll(file));
        for (int i = 0; i < 2; ++i)
            if (h == hashes[i]) return i;
        return -1;
    };
    // One repair left to finish gives the time that the random waits below are scaled to, and
    // shows that the child works at all.
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(repair(), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(holds(), 1);
    // The fixed seed repeats the same draws on each run; the waits still vary with the measured
    // time.
    std::mt19937 random(7);
    int sawOriginal = 0, sawRepaired = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        Put(file, original);
        const pid_t child = repair();
        // Waits from nothing up to 1.1 times a whole repair, so some kills can land after the end.
        // With a whole of 200000 us and a draw of 500: 220000 * 500 / 1000 = 110000 us.
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(whole) * 11 / 10 *
                          std::uniform_int_distribution<int>(0, 1000)(random) / 1000;
        std::this_thread::sleep_for(wait);
        ::kill(child, SIGKILL);
        // Until this call the child's pid stays taken, even if it had already finished, so the
        // signal cannot hit another process. After it the child is gone and the file can be read
        // undisturbed. The status may be an exit or a kill, so it is not checked.
        waitpid(child, &status, 0);
        const int now = holds();
        ASSERT_NE(now, -1) << "kill " << kill << " after " << wait.count() << " us: neither original nor repaired";
        (now == 0 ? sawOriginal : sawRepaired)++;
        // The next repair goes through whatever was left, and leaves nothing else.
        if (now == 0) ExpectWritten(InPlace(file));
        ASSERT_EQ(holds(), 1);
        // If the child had already replaced the file, no further repair ran, so the kill itself
        // must have left nothing behind. Otherwise the next repair must have cleared the remains.
        ASSERT_EQ(Names(dir.path().string()), std::vector<std::string>{"big.mp3"}) << "kill " << kill;
    }
    // The split between the two outcomes is printed, not checked, because it depends on the speed
    // of the machine.
    std::printf("kill -9 during an in-place repair of %zu MiB (%lld ms): %d times; original after %d, repaired after %d\n",
                original.size() >> 20,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()), kKills,
                sawOriginal, sawRepaired);
}

}  // namespace
}  // namespace songtime
