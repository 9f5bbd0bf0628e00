// WriteFileSafely: new files, atomic replacement in place, refusals, stale temporary files, full and read-only disks,
// kill -9.
#include "replace_file.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "open_file.h"
#include "temp_dir.h"

namespace songtime {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;

// Pseudo-random bytes, the same for the same seed.
Bytes Pattern(size_t size, uint32_t seed) {
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes on any machine.
    // Tests rely on this when they call Pattern a second time for the expected contents instead of
    // keeping a copy.
    Bytes bytes(size);
    std::mt19937 random(seed);
    // One 32-bit draw fills four bytes, low byte first, whatever the machine's byte order. The
    // test on `i + j` cuts the last word short: for 700001 bytes the final draw gives a single
    // byte.
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t word = random();
        for (size_t j = 0; j < 4 && i + j < size; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
    return bytes;
}

// Writes `bytes` to `path` (created, or truncated and rewritten in place) and returns the path.
std::string Put(const std::string &path, const Bytes &bytes) {
    // O_TRUNC rewrites the same inode, so a file put again keeps its identity and its other hard
    // links. Tests that need a different inode under the name rename a second file over it
    // instead.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the path. After a failed open the write fails too and both are reported.
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
    close(fd);
    return path;
}

// A file that cannot be opened reads as empty, the same as a file of no bytes, so a comparison
// with a non-empty pattern fails on a missing file. A read error ends the loop like the end of the
// file and leaves the bytes read so far.
Bytes ReadAll(const std::string &path) {
    Bytes bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    uint8_t block[1 << 16];
    for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) bytes.insert(bytes.end(), block, block + got);
    close(fd);
    return bytes;
}

// Gives the names in sorted order, since readdir promises none and the tests compare whole lists.
// Comparing the complete list is how they notice a temporary file left behind. A directory that
// cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string &directory) {
    std::vector<std::string> names;
    DIR *entries = opendir(directory.c_str());
    if (entries == nullptr) return names;
    while (const dirent *entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(entries);
    std::sort(names.begin(), names.end());
    return names;
}

// Names in `directory` that look like a write's temporary files.
std::vector<std::string> Temporaries(const std::string &directory) {
    // The marker is searched for anywhere in the name, because the output's own name stands before
    // it, as in `.song.mp3.songtime-`. This is looser than IsTemporaryName, so malformed leftovers
    // are found as well.
    std::vector<std::string> found;
    for (const std::string &name : Names(directory))
        if (name.find(".songtime-") != std::string::npos) found.push_back(name);
    return found;
}

// The word `struct` is needed in the return type, because the function stat hides the type of the
// same name. The call follows symbolic links. If it fails, the zero-filled structure is returned,
// so comparisons see zeros and not stray memory.
struct stat StatOf(const std::string &path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info;
}

// Seconds are widened to 64 bits before the multiplication. A time of 1000000001 s and 987654321
// ns becomes 1000000001987654321, well inside the range of int64_t.
int64_t MtimeNs(const struct stat &info) {
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Whether the file system under `directory` has unnamed files (O_TMPFILE).
bool HasUnnamedFiles(const std::string &directory) {
    // O_TMPFILE is given the directory and makes a file without a name in it. The file is gone
    // once closed, so the probe leaves nothing for later checks of the directory to find.
    const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Listing the directory needs a descriptor of its own, which is counted too. It adds the same one
// to each call, so the difference between two counts is still right.
int CountOpenDescriptors() { return static_cast<int>(Names("/proc/self/fd").size()); }

// A producer that writes `bytes` in pieces of `piece` bytes (exercising the buffer's edges).
auto Writes(const Bytes &bytes, size_t piece = 100000) {
    // The lambda keeps a reference to `bytes`, so the vector must live until the write call has
    // returned. `piece` is copied.
    return [&bytes, piece](FileWriter &writer) {
        // The last piece is cut to what is left: 700001 bytes in pieces of 100000 make seven full
        // writes and one of a single byte.
        for (size_t at = 0; at < bytes.size(); at += piece)
            writer.Write(bytes.data() + at, std::min(piece, bytes.size() - at));
        // Reports success even if a Write failed. That is enough, because WriteFileSafely reports
        // the writer's own failure whatever the producer returns, which the out-of-space test
        // checks.
        return 0;
    };
}

// A verifier that reads the written file back through the path it is given
// and accepts it only if it holds `planned` (what the repair's check does).
auto HoldsExactly(const Bytes &planned) {
    // Zero accepts the file and a nonzero error number vetoes it, so EILSEQ comes back as the
    // result's errorNumber when the bytes differ. `planned` is held by reference and must outlive
    // the call.
    return [&planned](const WrittenFile &file) { return ReadAll(file.path) == planned ? 0 : EILSEQ; };
}

// With `named` false the write may use an unnamed temporary file where the file system has them;
// true asks for the named kind even there.
WriteOptions InPlace(bool named = false) {
    WriteOptions options;
    options.inPlace = true;
    options.namedTemporary = named;
    return options;
}

// Leaves `inPlace` and `overwrite` at their defaults, with which an output that already exists is
// refused. Tests that want to replace one set `overwrite` themselves.
WriteOptions NewFile(bool named = false) {
    WriteOptions options;
    options.namedTemporary = named;
    return options;
}

// Gives the text of a result for failure messages and for the tests that check its wording. The
// line is copied into the returned string before the local buffer goes away.
std::string Describe(const WriteResult &result, const std::string &path) {
    char line[512];
    FormatWriteResult(result, path.c_str(), line, sizeof line);
    return line;
}

// Both kinds of temporary file: O_TMPFILE where the file system has it, and
// the named one every other system uses.
class BothTemporaries : public ::testing::TestWithParam<bool> {};
// The parameter is what the tests pass on as namedTemporary: false runs as "unnamed" and true as
// "named". The empty first argument leaves the suite without a name prefix.
INSTANTIATE_TEST_SUITE_P(, BothTemporaries, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) { return param.param ? "named" : "unnamed"; });

// The umask is changed so that the mode shows where it comes from: 0666 without the bits of 027 is
// 0640. A temporary file's private mode such as 0600 left on the output would fail here.
TEST_P(BothTemporaries, NewFileIsCreatedWithTheProcessMode) {
    TempDir dir;
    const Bytes bytes = Pattern(700001, 1);
    const std::string out = dir.Path("out.mp3");
    const mode_t mask = umask(027);
    const WriteResult result = WriteFileSafely(out.c_str(), NewFile(GetParam()), Writes(bytes), HoldsExactly(bytes));
    // The mask belongs to the whole process, so it is restored before the first assertion that can
    // leave the test.
    umask(mask);
    ASSERT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, out);
    EXPECT_EQ(result.errorNumber, 0);
    EXPECT_EQ(result.bytes, bytes.size());
    // An unnamed file is expected when the named kind was not asked for and the probe finds
    // support; otherwise the write has to fall back to the named one.
    EXPECT_EQ(result.unnamedTemporary, !GetParam() && HasUnnamedFiles(dir.path().string()));
    EXPECT_EQ(ReadAll(out), bytes);
    EXPECT_EQ(StatOf(out).st_mode & 07777, 0640u);
    // One name in the whole directory shows both that the output is there and that its temporary
    // file is gone.
    EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"out.mp3"});
}

TEST_P(BothTemporaries, ExistingOutputIsRefusedUnlessOverwriteIsAsked) {
    TempDir dir;
    const Bytes old = Pattern(1000, 2), bytes = Pattern(3000, 3);
    const std::string file = dir.Write("file.mp3", old);
    // Following this link finds nothing, yet the name is taken. The expected EEXIST shows that the
    // link itself counts as an existing output.
    ASSERT_EQ(symlink("missing.mp3", dir.Path("dangling.mp3").c_str()), 0);
    ASSERT_EQ(mkdir(dir.Path("directory.mp3").c_str(), 0755), 0);
    // Nobody has the FIFO open, so a plain open of it would block. A write that tried one would
    // hang the test instead of failing it.
    ASSERT_EQ(mkfifo(dir.Path("fifo.mp3").c_str(), 0644), 0);
    struct Case {
        const char *name;
        bool overwrite;
        WriteOutcome outcome;
        WriteRefusal refusal;
        int errorNumber;
    };
    // The order matters: the last case replaces file.mp3, so the case that expects it to be
    // refused has to come before. The refused cases must leave it with its old bytes for that
    // replacement.
    const Case cases[] = {
        {"file.mp3", false, WriteOutcome::kRefused, WriteRefusal::kOutputExists, EEXIST},
        {"dangling.mp3", false, WriteOutcome::kRefused, WriteRefusal::kOutputExists, EEXIST},
        {"directory.mp3", false, WriteOutcome::kRefused, WriteRefusal::kOutputExists, EEXIST},
        {"fifo.mp3", false, WriteOutcome::kRefused, WriteRefusal::kOutputExists, EEXIST},
        // With overwrite: never a directory or a FIFO (and never a block on one).
        {"directory.mp3", true, WriteOutcome::kRefused, WriteRefusal::kNotRegularFile, EISDIR},
        {"fifo.mp3", true, WriteOutcome::kRefused, WriteRefusal::kNotRegularFile, kNotRegularFileErrno},
        {"file.mp3", true, WriteOutcome::kWritten, WriteRefusal::kNone, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.overwrite ? " with overwrite" : ""));
        WriteOptions options = NewFile(GetParam());
        options.overwrite = c.overwrite;
        // Set by the producer, so it tells whether the call got as far as making bytes before it
        // decided.
        bool produced = false;
        const WriteResult result = WriteFileSafely(
            dir.Path(c.name).c_str(), options,
            [&](FileWriter &writer) {
                produced = true;
                return writer.Write(bytes.data(), bytes.size()) ? 0 : EIO;
            },
            nullptr);
        EXPECT_EQ(result.outcome, c.outcome) << Describe(result, c.name);
        EXPECT_EQ(result.refusal, c.refusal);
        EXPECT_EQ(result.errorNumber, c.errorNumber);
        // A refusal comes before any byte is made.
        EXPECT_EQ(produced, c.outcome == WriteOutcome::kWritten);
    }
    // Holds because the last case wrote `bytes`.
    EXPECT_EQ(ReadAll(file), bytes);
    EXPECT_TRUE(Temporaries(dir.path().string()).empty());
}

// Two new-file writes to one name at once: the second to finish finds the
// name taken at the very last step and is refused there.
TEST_P(BothTemporaries, OutputCreatedMeanwhileIsNotOverwritten) {
    TempDir dir;
    const Bytes bytes = Pattern(5000, 4), other = Pattern(10, 5);
    const std::string out = dir.Path("out.mp3");
    // The verifier serves as a hook: it runs after the producer has finished and before the output
    // gets its name. Creating the file there gets past the check made at the start and leaves the
    // one at the rename stage to catch it.
    const WriteResult result =
        WriteFileSafely(out.c_str(), NewFile(GetParam()), Writes(bytes), [&](const WrittenFile &) {
            Put(out, other);
            return 0;
        });
    EXPECT_EQ(result.outcome, WriteOutcome::kRefused);
    EXPECT_EQ(result.stage, WriteStage::kRename);
    EXPECT_EQ(result.refusal, WriteRefusal::kOutputExists);
    // The ten bytes of the rival file have to survive, since replacing them would lose a file that
    // the caller never agreed to overwrite.
    EXPECT_EQ(ReadAll(out), other);
    EXPECT_TRUE(Temporaries(dir.path().string()).empty());
}

TEST_P(BothTemporaries, InPlaceKeepsModeOwnerGroupAndAttributes) {
    TempDir dir;
    // The new contents are shorter than the old, 123457 bytes against 300000, so an old tail left
    // behind would show in the comparison.
    const Bytes old = Pattern(300000, 6), bytes = Pattern(123457, 7);
    const std::string file = dir.Write("song.mp3", old);
    // Giving a file to another user needs root. Without root the file keeps the test's own user
    // and group, and the later comparisons hold for those.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(file.c_str(), 12345, 54321), 0);
    }
    ASSERT_EQ(chmod(file.c_str(), 02750), 0);  // after the chown, which clears set-group-ID
    // Some file systems take no user attributes. The result of this call decides whether the
    // attribute is checked after the write.
    const bool xattrs = setxattr(file.c_str(), "user.songtime", "kept", 4, 0) == 0;
    const struct stat before = StatOf(file);
    const WriteResult result = WriteFileSafely(file.c_str(), InPlace(GetParam()), Writes(bytes), HoldsExactly(bytes));
    ASSERT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, file);
    const struct stat after = StatOf(file);
    EXPECT_EQ(ReadAll(file), bytes);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file, renamed in
    // The whole st_mode is compared, so the set-group-ID bit of 02750 has to survive as well as
    // the permissions. Changing the owner after the mode could clear that bit.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_TRUE(result.ownerKept && result.groupKept);
    if (xattrs) {
        // getxattr adds no terminating zero. The zero-filled buffer makes the four bytes a string
        // that EXPECT_STREQ can compare.
        char value[16] = {};
        EXPECT_EQ(getxattr(file.c_str(), "user.songtime", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
        EXPECT_TRUE(result.attributesKept);
    }
    EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"song.mp3"});
}

// Runs the same replacement with the flag off and on. The file is written again in each round,
// because the round before replaced it along with its times.
TEST(WriteFileSafely, ModificationTimeIsKeptOnlyWhenAsked) {
    TempDir dir;
    const Bytes bytes = Pattern(1000, 8);
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keepMtime" : "default");
        const std::string file = dir.Write("song.mp3", Pattern(2000, 9));
        // The first entry is the access time and the second the modification time. They differ in
        // both seconds and nanoseconds, so a mix-up of the two or a loss of precision fails the
        // comparison.
        const struct timespec times[2] = {{1000000000, 123456789}, {1000000001, 987654321}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        WriteOptions options = InPlace();
        options.keepMtime = keep;
        const WriteResult result = WriteFileSafely(file.c_str(), options, Writes(bytes), nullptr);
        ASSERT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, file);
        const struct stat after = StatOf(file);
        if (keep) {
            EXPECT_EQ(MtimeNs(after), 1000000001LL * 1000000000 + 987654321);
        } else {
            // Without the flag the file carries the time of the write. A day beyond the old time
            // is a wide margin that a current clock passes easily.
            EXPECT_GT(after.st_mtim.tv_sec, 1000000001 + 86400);
        }
    }
}

// What a user without rights over the file can keep: the group, if they
// belong to it; the owner only if it is theirs already.
TEST(WriteFileSafely, OwnerAndGroupAsAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users and to drop to nobody";
    TempDir dir;
    // nobody has to create the temporary file here and rename it over the original, and both need
    // write permission on the directory.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534, kMemberGroup = 4242, kOtherGroup = 4343;
    const Bytes bytes = Pattern(2000, 10);
    struct Case {
        const char *name;
        uid_t owner;
        gid_t group;
        bool ownerKept, groupKept;
    };
    // For a file of root, nobody cannot hand the new file back, so it stays with user 65534. Group
    // 4242 can be kept because the child is a member of it; group 4343 cannot, and the file ends
    // up with group 65534.
    const Case cases[] = {
        {"own-file", kNobody, kMemberGroup, true, true},
        {"root-file-member-group", 0, kMemberGroup, false, true},
        {"root-file-other-group", 0, kOtherGroup, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.Write(c.name, Pattern(100, 11));
        ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
        // Mode 0666 lets nobody read and write root's files too, so the cases differ in ownership
        // and not in access.
        ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        // The change of user happens in a child because setting the real, effective and saved IDs
        // gives up root for good, and the parent still needs it for the next case.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(channel[0]);
            const gid_t groups[] = {kMemberGroup};
            // Groups first, user last: once the user ID has changed, the process has no right left
            // to change its groups. The kept group is a supplementary one, while new files get the
            // primary group 65534.
            if (setgroups(1, groups) != 0 || setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0)
                _exit(2);
            const WriteResult result = WriteFileSafely(file.c_str(), InPlace(), Writes(bytes), nullptr);
            // The result goes back as raw bytes, which works between two copies of one program as
            // long as WriteResult holds no pointer into the child's memory. _exit ends the child
            // without running the destructors and exit handlers it shares with the parent.
            _exit(write(channel[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result) ? 0 : 3);
        }
        // The parent must close its own write end. Otherwise the read below would wait forever
        // when the child exits early without sending anything.
        close(channel[1]);
        WriteResult result;
        const bool got = read(channel[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(got) << "the child could not drop to nobody";
        ASSERT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, file);
        const struct stat after = StatOf(file);
        EXPECT_EQ(result.ownerKept, c.ownerKept);
        EXPECT_EQ(result.groupKept, c.groupKept);
        // The file itself is checked against the same expectation as the flags, so the result
        // cannot claim an owner or group that the file does not have.
        EXPECT_EQ(after.st_uid, c.ownerKept ? c.owner : kNobody);
        EXPECT_EQ(after.st_gid, c.groupKept ? c.group : kNogroup);
        EXPECT_EQ(after.st_mode & 07777, 0666u);
        EXPECT_EQ(ReadAll(file), bytes);
    }
}

// Follows a chain of relative and absolute links across directories. The replacement must happen
// in the directory of the final target; renaming over the path as given would turn the link into a
// regular file.
TEST_P(BothTemporaries, SymbolicLinkStaysALinkAndItsTargetIsReplaced) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("music").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.Path("links").c_str(), 0755), 0);
    const Bytes old = Pattern(5000, 12), bytes = Pattern(7000, 13);
    const std::string target = dir.Write("music/song.mp3", old);
    // links/first -> second (relative) -> ../music/song.mp3 (relative, another directory)
    ASSERT_EQ(symlink("../music/song.mp3", dir.Path("links/second").c_str()), 0);
    // A relative link is resolved from the directory that holds it and not from the working
    // directory, so "second" means links/second.
    ASSERT_EQ(symlink("second", dir.Path("links/first").c_str()), 0);
    // absolute -> links/first (absolute)
    ASSERT_EQ(symlink(dir.Path("links/first").c_str(), dir.Path("absolute").c_str()), 0);
    for (const char *link : {"links/first", "absolute"}) {
        SCOPED_TRACE(link);
        // The rounds write different contents: "links/first" begins with l and writes the new
        // bytes, "absolute" writes the old ones back. A write that changed nothing would be
        // noticed in both.
        const Bytes now = link[0] == 'l' ? bytes : old;
        const WriteResult result =
            WriteFileSafely(dir.Path(link).c_str(), InPlace(GetParam()), Writes(now), HoldsExactly(now));
        ASSERT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, link);
        EXPECT_EQ(ReadAll(target), now);
        struct stat info;
        // lstat looks at the link itself; stat would follow it and report the regular file behind
        // it.
        ASSERT_EQ(lstat(dir.Path("links/first").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        ASSERT_EQ(lstat(dir.Path("absolute").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        // readlink does not terminate the text. The zero fill and the size of one less than the
        // buffer leave a zero at the end.
        char text[256] = {};
        ASSERT_GT(readlink(dir.Path("links/second").c_str(), text, sizeof text - 1), 0);
        EXPECT_STREQ(text, "../music/song.mp3");
    }
    // Both directories are listed, because a temporary file made beside the link and not beside
    // the target would be left in the other one.
    EXPECT_EQ(Names(dir.Path("music")), std::vector<std::string>{"song.mp3"});
    EXPECT_EQ(Names(dir.Path("links")), (std::vector<std::string>{"first", "second"}));
}

// A replacement gives the name a new inode, so the file's other names would go on showing the old
// contents. That is refused by default and done only under kBreakLink.
TEST(WriteFileSafely, HardLinksAreRefusedUnlessBreakingThemIsAsked) {
    TempDir dir;
    const Bytes old = Pattern(4000, 14), bytes = Pattern(4500, 15);
    const std::string file = dir.Write("song.mp3", old);
    ASSERT_EQ(link(file.c_str(), dir.Path("other-name.mp3").c_str()), 0);
    WriteResult result = WriteFileSafely(file.c_str(), InPlace(), Writes(bytes), nullptr);
    EXPECT_EQ(result.outcome, WriteOutcome::kRefused);
    EXPECT_EQ(result.refusal, WriteRefusal::kHardLinks);
    EXPECT_EQ(result.errorNumber, EMLINK);
    EXPECT_EQ(ReadAll(file), old);

    WriteOptions options = InPlace();
    options.hardLinks = HardLinkPolicy::kBreakLink;
    result = WriteFileSafely(file.c_str(), options, Writes(bytes), nullptr);
    ASSERT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, file);
    EXPECT_EQ(ReadAll(file), bytes);
    // The other name still leads to the old inode with its old bytes, while the replaced name has
    // a fresh inode with a link count of one.
    EXPECT_EQ(ReadAll(dir.Path("other-name.mp3")), old);
    EXPECT_EQ(StatOf(file).st_nlink, 1u);
    EXPECT_TRUE(Temporaries(dir.path().string()).empty());
}

// Another process changing the file while its replacement is written: from
// the verifier (the last moment before the rename), nothing is replaced.
TEST_P(BothTemporaries, FileChangedBeforeTheRenameIsNotReplaced) {
    TempDir dir;
    const Bytes old = Pattern(9000, 16), bytes = Pattern(8000, 17), other = Pattern(100, 18);
    // The changes are plain function pointers, so their lambdas capture nothing and get what they
    // need as arguments. They return void, which lets them use ASSERT.
    struct Case {
        const char *name;
        void (*change)(const std::string &path, const Bytes &other, const std::string &spare);
    };
    const Case cases[] = {
        {"appended",
         [](const std::string &path, const Bytes &, const std::string &) {
             const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
             // The size grows from 9000 to 9001 bytes.
             ASSERT_EQ(write(fd, "x", 1), 1);
             close(fd);
         }},
        {"rewritten-same-size",
         [](const std::string &path, const Bytes &, const std::string &) {
             const int fd = open(path.c_str(), O_WRONLY);
             // Two bytes are overwritten in the middle and the size stays 9000, so comparing sizes
             // would not reveal this change.
             ASSERT_EQ(pwrite(fd, "xy", 2, 100), 2);
             close(fd);
         }},
        {"mtime-touched",
         [](const std::string &path, const Bytes &, const std::string &) {
             // The access time is left out, and size and contents stay the same. A changed
             // modification time is enough for a refusal, even though no byte differs.
             const struct timespec times[2] = {{UTIME_OMIT, 0}, {1234567890, 1}};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"replaced-by-another-file",
         [](const std::string &path, const Bytes &replacement, const std::string &spare) {
             Put(spare, replacement);
             // The rename puts another inode under the name. The original's inode is untouched, so
             // a check made solely through a descriptor opened earlier would miss this.
             ASSERT_EQ(rename(spare.c_str(), path.c_str()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.Write("song.mp3", old);
        const WriteResult result =
            WriteFileSafely(file.c_str(), InPlace(GetParam()), Writes(bytes), [&](const WrittenFile &) {
                c.change(file, other, dir.Path("spare.mp3"));
                return 0;
            });
        EXPECT_EQ(result.outcome, WriteOutcome::kRefused) << Describe(result, file);
        EXPECT_EQ(result.stage, WriteStage::kCheckUnchanged);
        EXPECT_EQ(result.refusal, WriteRefusal::kChanged);
        EXPECT_EQ(result.errorNumber, kChangedErrno);
        // What the file holds now depends on the case, so the test asks just that it is not the
        // replacement.
        EXPECT_NE(ReadAll(file), bytes);
        // The spare file is not in the list either, because the last case renamed it onto
        // song.mp3.
        EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"song.mp3"});
    }
}

// The caller's own read: the identity of what it read, given as expected.
TEST(WriteFileSafely, FileChangedSinceTheCallerReadItIsNotReplaced) {
    TempDir dir;
    const Bytes old = Pattern(9000, 19), bytes = Pattern(100, 20);
    const std::string file = dir.Write("song.mp3", old);
    // The check starts at the caller's read instead of at the call: ReadFileIdentity records the
    // open file in `options.expected`, and WriteFileSafely compares the file with it before the
    // producer runs.
    WriteOptions options = InPlace();
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(ReadFileIdentity(fd, options.expected));
    close(fd);
    Put(file, Pattern(9000, 21));  // same size, new bytes, new modification time
    // The time is set by hand because a rewrite soon after the first one could fall into the same
    // tick of the file system's clock and leave the old time in place.
    const struct timespec times[2] = {{UTIME_OMIT, 0}, {1500000000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    bool produced = false;
    WriteResult result = WriteFileSafely(
        file.c_str(), options,
        [&](FileWriter &) {
            produced = true;
            return 0;
        },
        nullptr);
    EXPECT_EQ(result.refusal, WriteRefusal::kChanged);
    // The mismatch is known before any byte is made, so the work of producing a replacement is not
    // spent on a file that has moved on.
    EXPECT_FALSE(produced);
    EXPECT_EQ(ReadAll(file), Pattern(9000, 21));
    // Unchanged since the caller's read: written.
    const int again = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Overwrites the stale identity in the same options, so the second call differs from the
    // refused one in nothing else but the replacement's bytes.
    ASSERT_TRUE(ReadFileIdentity(again, options.expected));
    close(again);
    result = WriteFileSafely(file.c_str(), options, Writes(bytes), nullptr);
    EXPECT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, file);
}

// Ends a write in three ways, in place and as a new file, and looks at the directory once at the
// end. A leftover from any of the six calls would show there.
TEST_P(BothTemporaries, VetoAndProducerFailureLeaveNothingBehind) {
    TempDir dir;
    const Bytes old = Pattern(20000, 22), bytes = Pattern(600000, 23);
    const std::string file = dir.Write("song.mp3", old);
    const std::string out = dir.Path("new.mp3");
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "new file");
        const std::string &path = inPlace ? file : out;
        WriteOptions options = inPlace ? InPlace(GetParam()) : NewFile(GetParam());
        // The verifier sees the complete written bytes, then says no.
        WriteResult result = WriteFileSafely(path.c_str(), options, Writes(bytes), [&](const WrittenFile &written) {
            EXPECT_EQ(written.size, bytes.size());
            EXPECT_EQ(ReadAll(written.path), bytes);
            // A veto is a refusal and carries the verifier's number. The same kind of nonzero
            // return from a producer counts as a failure, as the next call shows.
            return EILSEQ;
        });
        EXPECT_EQ(result.outcome, WriteOutcome::kRefused);
        EXPECT_EQ(result.stage, WriteStage::kVerify);
        EXPECT_EQ(result.refusal, WriteRefusal::kVetoed);
        EXPECT_EQ(result.errorNumber, EILSEQ);
        // The producer gives up half-way.
        result = WriteFileSafely(
            path.c_str(), options,
            [&](FileWriter &writer) {
                // Leaves 300000 of the 600000 bytes in the temporary file, which must be thrown
                // away with it.
                writer.Write(bytes.data(), bytes.size() / 2);
                return EIO;
            },
            nullptr);
        EXPECT_EQ(result.outcome, WriteOutcome::kFailed);
        EXPECT_EQ(result.stage, WriteStage::kProduce);
        EXPECT_EQ(result.errorNumber, EIO);
        // A range past the original's end is the producer's mistake.
        result = WriteFileSafely(
            path.c_str(), options,
            [&](FileWriter &writer) {
                // Asks for 20001 bytes of a 20000-byte original and ignores the outcome. The call
                // fails nonetheless: with EINVAL in place, and with EBADF for a new file, which
                // has no original to read from.
                writer.CopyOriginal(0, old.size() + 1);
                return 0;
            },
            nullptr);
        EXPECT_EQ(result.outcome, WriteOutcome::kFailed);
        EXPECT_EQ(result.stage, WriteStage::kReadOriginal);
        EXPECT_EQ(result.errorNumber, inPlace ? EINVAL : EBADF);
    }
    EXPECT_EQ(ReadAll(file), old);
    EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"song.mp3"});
}

// The repair's way: ranges of the original copied as they are, bytes of its
// own in between, the original read for a look.
// Ranges short (read into the writer's buffer, across its 256 KiB edges) and
// long (copied by the kernel), the producer's own bytes between them, with
// and without the expected size: a size larger than what is written leaves
// no blocks reserved past the end.
TEST_P(BothTemporaries, RangesOfTheOriginalAreCopiedByteForByte) {
    TempDir dir;
    const Bytes old = Pattern(12000000, 24);
    const std::string file = dir.Write("song.mp3", old);
    struct Range {
        uint64_t offset, bytes;
    };
    std::vector<Range> ranges = {{10, 1000000}, {1500000, 5000000}};
    // 400 ranges of 2000 bytes with 300 skipped after each, 800000 bytes in all. Since 2000 does
    // not divide 262144, some of them straddle the edges of the writer's buffer.
    for (uint64_t at = 7000000; at < 7000000 + 400 * 2300; at += 2300) ranges.push_back({at, 2000});
    ranges.push_back({9000000, old.size() - 9000000});
    // Builds the expected file with plain vector copies: 1000000 + 3 + 5000000 + 800000 + 3000000
    // = 9800003 bytes.
    Bytes planned;
    for (size_t i = 0; i < ranges.size(); ++i) {
        planned.insert(planned.end(), old.begin() + ranges[i].offset, old.begin() + ranges[i].offset + ranges[i].bytes);
        if (i == 0) planned.insert(planned.end(), {'T', 'A', 'G'});
    }
    // No hint, the exact size, and one 64 MiB too large. The last one checks that space reserved
    // for the hint is given back when less is written.
    for (const uint64_t hint : {uint64_t{0}, uint64_t{planned.size()}, uint64_t{planned.size() + (64u << 20)}}) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(inPlace ? "in place" : "new file from a source") + ", size hint " +
                         std::to_string(hint));
            WriteOptions options = inPlace ? InPlace(GetParam()) : NewFile(GetParam());
            // A new file has no original of its own; `source` names the file that ReadOriginal and
            // CopyOriginal read from.
            if (!inPlace) options.source = file.c_str();
            options.sizeHint = hint;
            options.readsOriginalOnce = true;
            const std::string path = inPlace ? file : dir.Path("repaired.mp3");
            const WriteResult result = WriteFileSafely(
                path.c_str(), options,
                [&](FileWriter &writer) {
                    uint8_t peek[4];
                    // Four bytes are asked for two before the end, so the read comes up short with
                    // 2 and the second byte is the last of the file.
                    EXPECT_EQ(writer.ReadOriginal(old.size() - 2, peek, sizeof peek), 2);
                    EXPECT_EQ(peek[1], old.back());
                    EXPECT_EQ(writer.OriginalSize(), old.size());
                    for (size_t i = 0; i < ranges.size(); ++i) {
                        writer.CopyOriginal(ranges[i].offset, ranges[i].bytes);
                        if (i == 0) writer.Write("TAG", 3);
                    }
                    return 0;
                },
                HoldsExactly(planned));
            ASSERT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, path);
            EXPECT_EQ(result.bytes, planned.size());
            EXPECT_EQ(ReadAll(path), planned);
            struct stat info;
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            // st_blocks counts units of 512 bytes. The limit is the 9800003 bytes plus 1 MiB for
            // rounding and file system overhead, far below the 64 MiB a leftover reservation would
            // add.
            EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, planned.size() + (1u << 20));
            // Both branches reset the directory for the next round: a replacement has used up the
            // original, and a new file would be refused if its name were still taken.
            if (inPlace) ASSERT_EQ(dir.Write("song.mp3", old), file);
            else unlink(path.c_str());
        }
    }
}

// An original that gets shorter while it is copied: a range past its new end
// (read by the reader thread, in a buffer, or by the kernel) fails the write
// as changed, and nothing is replaced or left.
TEST(WriteFileSafely, OriginalCutShortDuringTheCopyFails) {
    TempDir dir;
    const Bytes old = Pattern(12000000, 29);
    // The two lengths send the range down different paths, the short one through a buffer and the
    // long one through the kernel. Both ranges start at 3000000, past the new end at 2000000.
    for (const uint64_t bytes : {uint64_t{100000}, uint64_t{5000000}}) {
        SCOPED_TRACE(bytes);
        const std::string file = dir.Write("song.mp3", old);
        const WriteResult result = WriteFileSafely(
            file.c_str(), InPlace(),
            [&](FileWriter &writer) {
                writer.CopyOriginal(0, 1000000);
                // The cut comes after a first copy that succeeds. The original was longer when the
                // write began, so the range below counts as a changed file and not as the
                // producer's mistake.
                EXPECT_EQ(truncate(file.c_str(), 2000000), 0);
                writer.CopyOriginal(3000000, bytes);
                // This range is still within the file. Its success must not clear the failure
                // recorded by the copy before it.
                writer.CopyOriginal(0, 1000);
                return 0;
            },
            nullptr);
        EXPECT_EQ(result.outcome, WriteOutcome::kFailed) << Describe(result, file);
        EXPECT_EQ(result.stage, WriteStage::kReadOriginal);
        EXPECT_EQ(result.errorNumber, kChangedErrno);
        // The file holds what the truncation left, its first 2000000 bytes, so the write itself
        // did not touch it.
        EXPECT_EQ(ReadAll(file), Bytes(old.begin(), old.begin() + 2000000));
        EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"song.mp3"});
    }
}

// Where no thread can be started (a user at its limit of processes), the
// calling thread reads, writes, flushes and verifies alone, with the same bytes.
TEST(WriteFileSafely, WithoutHelperThreadsTheCallingThreadDoesItAll) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody, whose process limit stops new threads";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const Bytes old = Pattern(9000000, 28);
    const std::string file = dir.Write("song.mp3", old);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    Bytes planned;
    // 72 ranges of 41400 bytes with 300 skipped between them. The last starts at 2960700 and ends
    // at 3002100, so 2100 bytes come again with the tail that starts at 3000000. The producer
    // below uses the same loop and repeats them too.
    for (uint64_t at = 0; at < 3000000; at += 41700) planned.insert(planned.end(), old.begin() + at, old.begin() + at + 41400);
    planned.insert(planned.end(), old.begin() + 3000000, old.end());
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        // The limit counts the processes and threads of a user and does not bind root, so it takes
        // effect once the child has become nobody. The child itself already uses up the one
        // allowed.
        const rlimit one{1, 1};
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0 ||
            setrlimit(RLIMIT_NPROC, &one) != 0)
            _exit(2);
        // Tries a thread first, because the test would prove nothing where the limit is not
        // enforced. Status 4 tells the parent to skip.
        pthread_t thread;
        if (pthread_create(&thread, nullptr, [](void *) -> void * { return nullptr; }, nullptr) == 0) {
            pthread_join(thread, nullptr);
            _exit(4);  // threads can still be started here
        }
        WriteOptions options = InPlace();
        options.readsOriginalOnce = true;
        options.sizeHint = planned.size();
        const WriteResult result = WriteFileSafely(
            file.c_str(), options,
            [&](FileWriter &writer) {
                for (uint64_t at = 0; at < 3000000; at += 41700) writer.CopyOriginal(at, 41400);
                writer.CopyOriginal(3000000, old.size() - 3000000);
                return 0;
            },
            HoldsExactly(planned));
        _exit(write(channel[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result) ? 0 : 3);
    }
    close(channel[1]);
    WriteResult result;
    const bool got = read(channel[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Has to come before the check of `got`: a child that exits with 4 sends no result, and that
    // would otherwise be reported as a failure to change the user.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 4) GTEST_SKIP() << "the process limit does not stop threads here";
    ASSERT_TRUE(got) << "the child could not drop to nobody (status " << status << ")";
    ASSERT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, file);
    EXPECT_EQ(result.bytes, planned.size());
    EXPECT_EQ(ReadAll(file), planned);
    EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"song.mp3"});
}

// Overlaps two replacements of one file without relying on timing: the second runs from start to
// end inside the verifier of the first, while the first still holds its lock.
TEST(WriteFileSafely, SecondReplacementOfTheSameFileRefuses) {
    TempDir dir;
    const Bytes old = Pattern(10000, 25), first = Pattern(10000, 26), second = Pattern(10000, 27);
    const std::string file = dir.Write("song.mp3", old);
    std::promise<void> secondDone;
    std::promise<void> firstWaiting;
    WriteResult secondResult;
    std::thread other;
    const WriteResult firstResult = WriteFileSafely(file.c_str(), InPlace(), Writes(first), [&](const WrittenFile &) {
        // The first replacement is written and flushed; a second one starts now.
        other = std::thread([&] {
            secondResult = WriteFileSafely(file.c_str(), InPlace(), Writes(second), nullptr);
            secondDone.set_value();
        });
        // The first write cannot go on until the second has returned. If the second waited for the
        // lock instead of refusing at once, neither would ever finish.
        secondDone.get_future().wait();
        return 0;
    });
    // The join comes before `secondResult` is read and before `other` is destroyed; destroying a
    // thread that was not joined ends the program.
    other.join();
    EXPECT_EQ(firstResult.outcome, WriteOutcome::kWritten) << Describe(firstResult, file);
    EXPECT_EQ(secondResult.outcome, WriteOutcome::kRefused);
    EXPECT_EQ(secondResult.stage, WriteStage::kLock);
    EXPECT_EQ(secondResult.refusal, WriteRefusal::kLocked);
    EXPECT_EQ(secondResult.errorNumber, EWOULDBLOCK);
    EXPECT_NE(Describe(secondResult, file).find("another replacement of this file is under way"), std::string::npos);
    EXPECT_EQ(ReadAll(file), first);
    EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"song.mp3"});
}

// Many threads, each replacing files of its own, some failing: every call
// ends on its own terms and no descriptor is left open.
TEST(WriteFileSafely, ThreadsAndDescriptors) {
    TempDir dir;
    constexpr int kThreads = 8, kRounds = 25;
    // Taken before the first thread starts and compared after the last has been joined, so
    // descriptors in use during a call do not disturb the count.
    const int before = CountOpenDescriptors();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value, since the loop changes it while the thread is already running.
        threads.emplace_back([&, t] {
            const std::string file = dir.Write("song-" + std::to_string(t) + ".mp3", Pattern(1000, 100 + t));
            for (int round = 0; round < kRounds; ++round) {
                const Bytes bytes = Pattern(5000 + round, 1000 * t + round);
                // Vetoes fall on rounds 2, 5, 8 and so on, named temporaries on the odd rounds.
                // Both kinds are therefore vetoed and accepted, for example round 2 unnamed and
                // round 5 named.
                const bool veto = round % 3 == 2;
                WriteOptions options = InPlace(round % 2 == 1);
                const WriteResult result = WriteFileSafely(file.c_str(), options, Writes(bytes, 777),
                                                           [&](const WrittenFile &) { return veto ? ECANCELED : 0; });
                const WriteOutcome expected = veto ? WriteOutcome::kRefused : WriteOutcome::kWritten;
                // Mismatches go into one atomic counter and are judged after the join. After a
                // veto the contents are not compared, just the outcome.
                if (result.outcome != expected || (!veto && ReadAll(file) != bytes)) ++wrong;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(CountOpenDescriptors(), before);
    EXPECT_TRUE(Temporaries(dir.path().string()).empty());
}

TEST(WriteFileSafely, NotRegularFilesAreRefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.Path("fifo.mp3").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", dir.Path("null.mp3").c_str()), 0);
    ASSERT_EQ(mkdir(dir.Path("dir.mp3").c_str(), 0755), 0);
    struct Case {
        std::string path;
        WriteOutcome outcome;
        int errorNumber;
    };
    // A directory is recognised through its other spellings too, with a trailing slash or "/.". A
    // missing file, a missing parent and an empty path give ENOENT, which is a failure and not a
    // refusal.
    const std::vector<Case> cases = {
        {dir.Path("fifo.mp3"), WriteOutcome::kRefused, kNotRegularFileErrno},  // without a writer: opening it blocked
        {dir.Path("null.mp3"), WriteOutcome::kRefused, kNotRegularFileErrno},
        {dir.Path("dir.mp3"), WriteOutcome::kRefused, EISDIR},
        {dir.Path("dir.mp3") + "/", WriteOutcome::kRefused, EISDIR},
        {dir.path().string() + "/.", WriteOutcome::kRefused, EISDIR},
        {dir.Path("missing.mp3"), WriteOutcome::kFailed, ENOENT},
        {dir.Path("missing/song.mp3"), WriteOutcome::kFailed, ENOENT},
        {"", WriteOutcome::kFailed, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // EDOM is a marker that none of these cases reports, so a call that lets its internal
        // errors reach errno is caught.
        errno = EDOM;
        // `Writes` refers to a temporary vector here. It lives until the end of the full
        // expression, so the producer must not be stored and used in a later statement.
        const WriteResult result = WriteFileSafely(c.path.c_str(), InPlace(), Writes(Bytes(10)), nullptr);
        EXPECT_EQ(errno, EDOM);  // the error is in the result; errno is the caller's
        EXPECT_EQ(result.outcome, c.outcome) << Describe(result, c.path);
        EXPECT_EQ(result.errorNumber, c.errorNumber);
    }
    const WriteResult null = WriteFileSafely(static_cast<const char *>(nullptr), InPlace(), Writes(Bytes(10)), nullptr);
    EXPECT_EQ(null.stage, WriteStage::kPrepare);
    EXPECT_EQ(null.errorNumber, EINVAL);
    EXPECT_TRUE(Temporaries(dir.path().string()).empty());
}

// Compares the directory's names and times before and after, so that even a file that was created
// and removed again would be noticed.
TEST(WriteFileSafely, DryRunWritesNothing) {
    TempDir dir;
    const Bytes old = Pattern(50000, 28);
    const std::string file = dir.Write("song.mp3", old);
    // A stale temporary file stays too: removing it would be a write.
    const std::string stale = dir.Path(".song.mp3.songtime-999999999-aaaaaaaa");
    Put(stale, Bytes(5));
    const std::vector<std::string> names = Names(dir.path().string());
    // A directory's modification time moves whenever a name is added, removed or renamed in it.
    // That reveals a short-lived temporary file, which the list of names cannot.
    const struct stat before = StatOf(file), directoryBefore = StatOf(dir.path().string());
    for (const bool inPlace : {true, false}) {
        WriteOptions options = inPlace ? InPlace() : NewFile();
        options.dryRun = true;
        if (!inPlace) options.source = file.c_str();
        const std::string path = inPlace ? file : dir.Path("new.mp3");
        bool verified = false;
        const WriteResult result = WriteFileSafely(
            path.c_str(), options,
            [&](FileWriter &writer) {
                // No lock is held on the file meanwhile: another writer could take one.
                const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                // LOCK_NB makes the attempt fail at once if another open of the file holds a lock.
                // Closing the descriptor gives the lock back before the copy goes on.
                EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
                close(fd);
                writer.CopyOriginal(100, 30000);
                writer.Write("abc", 3);
                return 0;
            },
            [&](const WrittenFile &) {
                verified = true;
                return 0;
            });
        EXPECT_EQ(result.outcome, WriteOutcome::kUnchanged) << Describe(result, path);
        // The 30000 copied and 3 written bytes are counted although nothing reaches the disk, so a
        // dry run tells the size of the output.
        EXPECT_EQ(result.bytes, 30003u);
        // There is no written file that could be shown to the verifier, so it is not called.
        EXPECT_FALSE(verified);
    }
    // Refusals are still told.
    WriteOptions options = NewFile();
    options.dryRun = true;
    EXPECT_EQ(WriteFileSafely(file.c_str(), options, Writes(old), nullptr).refusal, WriteRefusal::kOutputExists);
    EXPECT_EQ(Names(dir.path().string()), names);
    const struct stat after = StatOf(file), directoryAfter = StatOf(dir.path().string());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(MtimeNs(after), MtimeNs(before));
    EXPECT_EQ(MtimeNs(directoryAfter), MtimeNs(directoryBefore));
}

// The inode numbers tell a link from a copy: after the write the backup has the inode that the
// original had before it.
TEST(WriteFileSafely, BackupIsAHardLinkToTheOriginal) {
    TempDir dir;
    const Bytes old = Pattern(7000, 29), older = Pattern(10, 30), bytes = Pattern(7100, 31);
    const std::string file = dir.Write("song.mp3", old);
    for (const char *suffix : {kDefaultBackupSuffix, ".orig"}) {
        SCOPED_TRACE(suffix);
        const std::string backup = file + suffix;
        if (std::string(suffix) == ".orig") Put(backup, older);  // an older backup is replaced
        // Put writes into the existing inode, so the number noted next is that of the file about
        // to be replaced. In the second round that is the file the first round renamed in.
        Put(file, old);
        const ino_t original = StatOf(file).st_ino;
        WriteOptions options = InPlace();
        options.backupSuffix = suffix;
        const WriteResult result = WriteFileSafely(file.c_str(), options, Writes(bytes), nullptr);
        ASSERT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, file);
        EXPECT_EQ(result.backup, BackupKind::kHardLink);
        EXPECT_EQ(ReadAll(file), bytes);
        EXPECT_EQ(ReadAll(backup), old);
        EXPECT_EQ(StatOf(backup).st_ino, original);
    }
    // A veto after the backup step would not have it: the backup comes last before the rename.
    WriteOptions options = InPlace();
    options.backupSuffix = ".vetoed";
    EXPECT_EQ(WriteFileSafely(file.c_str(), options, Writes(bytes), [](const WrittenFile &) { return EILSEQ; }).outcome,
              WriteOutcome::kRefused);
    // No name ends in ".vetoed", so the vetoed write made no backup. The list is in byte order,
    // where the dot of ".orig" comes before the tilde.
    EXPECT_EQ(Names(dir.path().string()), (std::vector<std::string>{"song.mp3", "song.mp3.orig", "song.mp3~"}));
}

// A file that can take no more hard links (ext4 stops at 65,000): the backup
// is a copy with the original's mode and times.
TEST(WriteFileSafely, BackupIsACopyWhereNoLinkCanBeMade) {
    TempDir dir;
    const Bytes old = Pattern(300000, 39), bytes = Pattern(1000, 40);
    const std::string file = dir.Write("song.mp3", old);
    ASSERT_EQ(mkdir(dir.Path("links").c_str(), 0755), 0);
    constexpr int kMostLinks = 70000;
    bool full = false;
    for (int i = 0; i < kMostLinks && !full; ++i) {
        // Links are added until the file system refuses one. Any error other than EMLINK ends the
        // test, and reaching the cap without a refusal skips it.
        if (link(file.c_str(), dir.Path("links/" + std::to_string(i)).c_str()) == 0) continue;
        ASSERT_EQ(errno, EMLINK) << std::strerror(errno);
        full = true;
    }
    if (!full) GTEST_SKIP() << "this file system takes more than " << kMostLinks << " links to a file";
    ASSERT_EQ(chmod(file.c_str(), 0604), 0);
    // The nonzero nanoseconds show whether the copy keeps the full time and not just the seconds.
    const struct timespec times[2] = {{1100000000, 0}, {1200000000, 7}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        WriteOptions options = InPlace(named);
        // The file has thousands of names by now and would otherwise be refused for its hard links
        // before a backup is tried.
        options.hardLinks = HardLinkPolicy::kBreakLink;
        options.backupSuffix = named ? ".named" : ".unnamed";
        const WriteResult result = WriteFileSafely(file.c_str(), options, Writes(bytes), nullptr);
        ASSERT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, file);
        EXPECT_EQ(result.backup, BackupKind::kCopy);
        const std::string backup = file + options.backupSuffix;
        EXPECT_EQ(ReadAll(backup), old);
        EXPECT_EQ(StatOf(backup).st_mode & 07777, 0604u);
        EXPECT_EQ(MtimeNs(StatOf(backup)), 1200000000LL * 1000000000 + 7);
        EXPECT_EQ(ReadAll(file), bytes);
        // Next round: the full original again under the name.
        ASSERT_EQ(rename(dir.Path("links/0").c_str(), file.c_str()), 0);
        ASSERT_EQ(link(file.c_str(), dir.Path("links/0").c_str()) == 0 || errno == EMLINK, true);
    }
    EXPECT_TRUE(Temporaries(dir.path().string()).empty());
}

// --- Stale temporary files ------------------------------------------------------

// A process number that no process has (a child, reaped).
pid_t DeadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    // Without the wait the child would remain as a zombie and its number would still belong to a
    // process. After it, the number stays free until the system hands it out again.
    waitpid(child, nullptr, 0);
    return child;
}

TEST(WriteFileSafely, StaleTemporaryFilesAreRemovedLiveOnesKept) {
    TempDir dir;
    const std::string file = dir.Write("song.mp3", Pattern(100, 32));
    const std::string dead = std::to_string(DeadPid());
    const std::string self = std::to_string(getpid());
    // A process that is alive and holds no lock: PID 1.
    const std::string init = "1";
    auto name = [](const std::string &pid, const char *random) { return ".song.mp3.songtime-" + pid + "-" + random; };
    struct Case {
        std::string name;
        bool locked;
        bool old;
        bool removed;
        bool pattern;  // a temporary name of song.mp3
    };
    // A file is removed when it is unlocked and its writer is dead, or alive but the file too old
    // to be its own. The last five names are near misses: capital letters, seven or nine
    // characters, no process number, and another file's name.
    const std::vector<Case> cases = {
        {name(dead, "aaaaaaaa"), false, false, true, true},   // its writer was killed
        {name(dead, "bbbbbbbb"), true, false, false, true},   // locked: some writer holds it
        {name(self, "cccccccc"), false, false, false, true},  // this process's: maybe a thread's, just created
        {name(init, "dddddddd"), false, false, false, true},  // a live process's, young
        {name(init, "eeeeeeee"), false, true, true, true},    // a live process's (a reused number), an hour old
        {name(init, "ffffffff"), true, true, false, true},    // locked, however old
        {name(dead, "ABCDEFGH"), false, false, false, false},
        {name(dead, "aaaaaaa"), false, false, false, false},
        {name(dead, "aaaaaaaaa"), false, false, false, false},
        {".song.mp3.songtime--aaaaaaaa", false, false, false, false},
        {".other.mp3.songtime-" + dead + "-gggggggg", false, false, false, false},  // another file's
    };
    std::vector<int> locks;
    for (const Case &c : cases) {
        const std::string path = Put(dir.Path(c.name), Bytes(3));
        if (c.old) {
            // The time lies a minute beyond the limit, so the seconds the test takes or a rounded
            // time cannot tip the decision.
            const struct timespec times[2] = {{UTIME_OMIT, 0}, {time(nullptr) - kStaleTemporarySeconds - 60, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        if (c.locked) {
            // A flock lasts as long as its open file, so the descriptors are collected and kept
            // until the first cleanup has been checked. The lock also holds against other opens in
            // this same process.
            locks.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(flock(locks.back(), LOCK_EX | LOCK_NB), 0);
        }
    }
    int expectedRemoved = 0;
    // Counts the true flags, which gives 2 for this table: the dead writer's file and the hour-old
    // one.
    for (const Case &c : cases) expectedRemoved += c.removed;
    EXPECT_EQ(RemoveStaleTemporaries(file.c_str()), static_cast<uint32_t>(expectedRemoved));
    for (const Case &c : cases) {
        struct stat info;
        EXPECT_EQ(lstat(dir.Path(c.name).c_str(), &info) == 0, !c.removed) << c.name;
        EXPECT_EQ(IsTemporaryName(c.name.c_str(), "song.mp3"), c.pattern) << c.name;
    }
    for (int fd : locks) close(fd);
    // The next write through a named temporary file removes the two unlocked now.
    const WriteResult result = WriteFileSafely(file.c_str(), InPlace(true), Writes(Bytes(5)), nullptr);
    EXPECT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, file);
    EXPECT_EQ(result.staleRemoved, 2u);
}

// An unnamed temporary file is linked in under a fixed name a moment before
// its rename: a run killed then leaves it there, and the next run removes it
// when it gets there, without looking through the directory. One that a live
// run holds is not touched.
TEST(WriteFileSafely, LeftoverUnderTheFixedNameIsRemovedByTheNextRun) {
    TempDir dir;
    if (!HasUnnamedFiles(dir.path().string())) GTEST_SKIP() << "no unnamed files (O_TMPFILE) on this file system";
    const Bytes old = Pattern(100, 42), bytes = Pattern(200, 43);
    const std::string file = dir.Write("song.mp3", old);
    char fixed[256];
    // The name is derived from the file's name alone, so the next run can find a leftover without
    // a search. The buffer has room for the longest file name Linux allows, 255 bytes and the
    // terminator.
    FixedTemporaryName("song.mp3", fixed);
    EXPECT_TRUE(IsTemporaryName(fixed, "song.mp3"));
    const std::string leftover = Put(dir.Path(fixed), Pattern(300, 44));

    // The lock plays the part of a live run that has just linked its file in.
    const int holder = open(leftover.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    WriteResult result = WriteFileSafely(file.c_str(), InPlace(), Writes(bytes), nullptr);
    ASSERT_TRUE(result.unnamedTemporary);
    EXPECT_EQ(result.outcome, WriteOutcome::kRefused) << Describe(result, file);
    // The name is needed only at the end, so the refusal comes at the rename stage, after the
    // replacement has been produced.
    EXPECT_EQ(result.stage, WriteStage::kRename);
    EXPECT_EQ(result.refusal, WriteRefusal::kLocked);
    EXPECT_EQ(ReadAll(file), old);
    EXPECT_EQ(ReadAll(leftover), Pattern(300, 44));
    // Closing gives up the lock. The same leftover now counts as that of a killed run, and the
    // next call removes it and finishes.
    close(holder);

    result = WriteFileSafely(file.c_str(), InPlace(), Writes(bytes), nullptr);
    EXPECT_EQ(result.outcome, WriteOutcome::kWritten) << Describe(result, file);
    EXPECT_EQ(result.staleRemoved, 1u);
    EXPECT_EQ(ReadAll(file), bytes);
    EXPECT_EQ(Names(dir.path().string()), std::vector<std::string>{"song.mp3"});
}

// new file with overwrite replaces an existing file as in place does: under its lock.
TEST(WriteFileSafely, OverwriteTakesTheLockOfTheFileItReplaces) {
    TempDir dir;
    const Bytes old = Pattern(100, 45), bytes = Pattern(200, 46);
    const std::string file = dir.Write("song.mp3", old);
    WriteOptions options = NewFile();
    options.overwrite = true;
    WriteResult inner;
    // The outer write puts the old bytes back, so the contents at the end tell which of the two
    // got through. The inner one runs while the outer holds its lock.
    const WriteResult outer = WriteFileSafely(file.c_str(), InPlace(), Writes(old), [&](const WrittenFile &) {
        inner = WriteFileSafely(file.c_str(), options, Writes(bytes), nullptr);
        return 0;
    });
    EXPECT_EQ(outer.outcome, WriteOutcome::kWritten);
    EXPECT_EQ(inner.refusal, WriteRefusal::kLocked) << Describe(inner, file);
    // A source that is the output itself.
    options.source = file.c_str();
    EXPECT_EQ(WriteFileSafely(file.c_str(), options, Writes(bytes), nullptr).errorNumber, EINVAL);
    EXPECT_EQ(ReadAll(file), old);
}

// --- Full and read-only file systems -------------------------------------------

// A tmpfs of 1 MiB mounted for the test (root only; skipped elsewhere), unmounted after.
class SmallFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        // nobody must reach the mount point too.
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        mountPoint_ = dir_.Path("small");
        ASSERT_EQ(mkdir(mountPoint_.c_str(), 0755), 0);
        // A skip in SetUp also skips the body of the test. `mounted_` is still false then, so
        // TearDown does not try to unmount.
        if (mount("songtime-test", mountPoint_.c_str(), "tmpfs", 0, "size=1m,mode=0777") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "): needs root";
        mounted_ = true;
    }
    void TearDown() override {
        // MNT_DETACH takes the mount out of the tree even if something in it is still open.
        // TearDown runs before the members are destroyed, so the mount is gone when `dir_` goes.
        if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    bool RemountReadOnly() {
        // The size is given again so that the remount keeps the limit; source and type are not
        // used for a remount.
        return mount(nullptr, mountPoint_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m") == 0;
    }
    std::string Path(const std::string &name) const { return mountPoint_ + "/" + name; }

    TempDir dir_;
    std::string mountPoint_;
    bool mounted_ = false;
};

TEST_F(SmallFileSystem, OutOfSpaceLeavesTheOriginalAndNoTemporary) {
    // The sizes are chosen against the 1024 KiB of the file system: the original of 600 KiB fits,
    // a replacement of 600 KiB beside it does not, and 2 MiB would not fit even alone.
    const Bytes old = Pattern(600 * 1024, 33), bytes = Pattern(600 * 1024, 34), big = Pattern(2 << 20, 35);
    const std::string file = Put(Path("song.mp3"), old);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        struct Case {
            const char *what;
            WriteOptions options;
            std::string path;
            const Bytes *bytes;
        };
        // A null `bytes` selects CopyOriginal in the producer, so running out of space is tried
        // both with the caller's bytes and with copied ranges.
        const Case cases[] = {
            {"in place", InPlace(named), file, &bytes},
            {"in place, copied", InPlace(named), file, nullptr},
            {"new file", NewFile(named), Path("new.mp3"), &big},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const WriteResult result = WriteFileSafely(
                c.path.c_str(), c.options,
                [&](FileWriter &writer) {
                    // The writer's own failure is what the call reports, whatever the producer returns.
                    if (c.bytes == nullptr) {
                        writer.CopyOriginal(0, old.size());
                    } else {
                        writer.Write(c.bytes->data(), c.bytes->size());
                    }
                    return 0;
                },
                nullptr);
            EXPECT_EQ(result.outcome, WriteOutcome::kFailed) << Describe(result, c.path);
            EXPECT_EQ(result.stage, WriteStage::kWrite);
            EXPECT_EQ(result.errorNumber, ENOSPC);
            const std::string line = Describe(result, c.path);
            // The message has to name the path, the stage and the system's text for the error, in
            // that order.
            EXPECT_NE(line.find(c.path + ": write: No space left on device"), std::string::npos) << line;
            EXPECT_EQ(ReadAll(file), old);
            EXPECT_EQ(Names(mountPoint_), std::vector<std::string>{"song.mp3"});
        }
    }
    // The space is back: a small write goes through at once.
    const Bytes small = Pattern(1000, 36);
    // This also catches an unnamed temporary file left open, which Names cannot show: it would
    // still hold the space and the write would fail.
    EXPECT_EQ(WriteFileSafely(file.c_str(), InPlace(), Writes(small), nullptr).outcome, WriteOutcome::kWritten);
    EXPECT_EQ(ReadAll(file), small);
}

TEST_F(SmallFileSystem, ReadOnlyFileSystemAndDirectoryWithoutRights) {
    const Bytes old = Pattern(1000, 37), bytes = Pattern(2000, 38);
    const std::string file = Put(Path("song.mp3"), old);
    ASSERT_EQ(mkdir(Path("locked").c_str(), 0755), 0);
    const std::string inLocked = Put(Path("locked/song.mp3"), old);
    // The file itself is writable by everyone, so the directory's missing write permission is what
    // stops the replacement.
    ASSERT_EQ(chmod(inLocked.c_str(), 0666), 0);
    ASSERT_EQ(chmod(Path("locked").c_str(), 0555), 0);

    // Root passes over permissions: the directory without rights is tried as nobody.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        // Supplementary groups are dropped first, while the child is still root. None of the
        // remaining IDs then gives it write access to the directory.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        // The three calls cover in place with both kinds of temporary file and a new file. Their
        // results cross the pipe as one block of raw bytes.
        WriteResult results[3] = {
            WriteFileSafely(inLocked.c_str(), InPlace(), Writes(bytes), nullptr),
            WriteFileSafely(inLocked.c_str(), InPlace(true), Writes(bytes), nullptr),
            WriteFileSafely((Path("locked/new.mp3")).c_str(), NewFile(), Writes(bytes), nullptr),
        };
        _exit(write(channel[1], results, sizeof results) == static_cast<ssize_t>(sizeof results) ? 0 : 3);
    }
    close(channel[1]);
    WriteResult asNobody[3];
    const bool got = read(channel[0], asNobody, sizeof asNobody) == static_cast<ssize_t>(sizeof asNobody);
    close(channel[0]);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(got);
    for (const WriteResult &result : asNobody) {
        EXPECT_EQ(result.outcome, WriteOutcome::kFailed) << Describe(result, inLocked);
        // The lack of rights is found when the temporary file is made, before the producer has
        // done its work.
        EXPECT_EQ(result.stage, WriteStage::kCreateTemporary);
        EXPECT_EQ(result.errorNumber, EACCES);
    }
    EXPECT_EQ(ReadAll(inLocked), old);
    EXPECT_EQ(Names(Path("locked")), std::vector<std::string>{"song.mp3"});

    // Comes last, since the preparations above need to write to the file system.
    ASSERT_TRUE(RemountReadOnly()) << std::strerror(errno);
    for (const bool named : {false, true}) {
        for (const bool inPlace : {true, false}) {
            const std::string path = inPlace ? file : Path("new.mp3");
            const WriteResult result =
                WriteFileSafely(path.c_str(), inPlace ? InPlace(named) : NewFile(named), Writes(bytes), nullptr);
            EXPECT_EQ(result.outcome, WriteOutcome::kFailed) << Describe(result, path);
            EXPECT_EQ(result.stage, WriteStage::kCreateTemporary);
            EXPECT_EQ(result.errorNumber, EROFS);
        }
    }
    // A dry run still finds out whether a temporary file could be made, so it reports the same
    // stage and error as the real run would.
    WriteOptions dry = InPlace();
    dry.dryRun = true;
    const WriteResult dryRun = WriteFileSafely(file.c_str(), dry, Writes(bytes), nullptr);
    EXPECT_EQ(dryRun.stage, WriteStage::kCreateTemporary);
    EXPECT_EQ(dryRun.errorNumber, EROFS);
    EXPECT_EQ(ReadAll(file), old);
}

// --- kill -9 --------------------------------------------------------------------

// A child replaces a 64 MiB file in place with a slow producer and is killed
// at a random instant, again and again: after each kill the file holds the
// old bytes or the new ones, whole, and the cleanup a run makes
// (RemoveStaleTemporaries) leaves no temporary file.
TEST(WriteFileSafely, KilledAtAnyInstantTheFileIsOldOrNew) {
    // 64 pieces of 1 MiB with a pause of 2 ms after each keep the producer busy for at least 128
    // ms, which gives the kills time to fall in the middle. The size must stay a multiple of the
    // piece, because the loop writes whole pieces.
    constexpr size_t kSize = 64u << 20;
    constexpr size_t kPiece = 1u << 20;
    constexpr int kKills = 30;
    TempDir dir;
    const Bytes contents[2] = {Pattern(kSize, 40), Pattern(kSize, 41)};
    const std::string file = dir.Write("big.mp3", contents[0]);
    // Returns the child's number in the parent. The child never returns from the lambda but ends
    // in _exit, with 0 only if the file was written.
    auto replace = [&](int to, bool named) -> pid_t {
        const pid_t child = fork();
        if (child != 0) return child;
        const Bytes &bytes = contents[to];
        const WriteResult result = WriteFileSafely(
            file.c_str(), InPlace(named),
            [&](FileWriter &writer) {
                for (size_t at = 0; at < bytes.size(); at += kPiece) {
                    if (!writer.Write(bytes.data() + at, kPiece)) return EIO;
                    usleep(2000);
                }
                return 0;
            },
            nullptr);
        _exit(result.outcome == WriteOutcome::kWritten ? 0 : 1);
    };
    // Gives the index of the contents the file holds, or -1 for a mixture, a cut file or a missing
    // one.
    auto holds = [&]() -> int {
        const Bytes now = ReadAll(file);
        for (int i = 0; i < 2; ++i)
            if (now == contents[i]) return i;
        return -1;
    };
    // One whole run, timed, sets the range the kills fall in.
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(replace(1, false), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(holds(), 1);
    int current = 1;
    std::mt19937 random(42);
    int sawOld = 0, sawNew = 0, leftovers = 0;
    // The loop variable hides the function of the same name, which is why the signal is sent with
    // `::kill`.
    for (int kill = 0; kill < kKills; ++kill) {
        const int to = 1 - current;
        const pid_t child = replace(to, kill % 2 == 1);
        // Waits between 0 and 110 percent of a whole run, so some kills can fall after the rename.
        // With a run of 200000 us and a draw of 500 the wait is 220000 * 500 / 1000 = 110000 us.
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(whole) * 11 / 10 *
                          std::uniform_int_distribution<int>(0, 1000)(random) / 1000;
        std::this_thread::sleep_for(wait);
        ::kill(child, SIGKILL);
        // The child may have finished before the signal. Its number cannot have passed to another
        // process by then, as it is held until this wait.
        waitpid(child, &status, 0);
        const int now = holds();
        ASSERT_NE(now, -1) << "kill " << kill << " after " << wait.count() << " us: the file is neither old nor new";
        (now == to ? sawNew : sawOld)++;
        // Follows what the file really holds, so the next child again writes the other contents
        // and old and new can be told apart.
        current = now;
        const size_t left = Temporaries(dir.path().string()).size();
        leftovers += static_cast<int>(left);
        // The child has been reaped and its locks ended with it, so the cleanup must remove
        // exactly the leftovers counted before.
        ASSERT_EQ(RemoveStaleTemporaries(file.c_str()), left);
        ASSERT_EQ(Names(dir.path().string()), std::vector<std::string>{"big.mp3"}) << "kill " << kill;
    }
    // The tallies are printed and not checked, since where the kills fall depends on the speed of
    // the machine.
    std::printf(
        "kill -9 during an in-place replacement of %zu MiB: %d times; old bytes after %d, new after %d; "
        "%d temporary files left, removed by the cleanup\n",
        kSize >> 20, kKills, sawOld, sawNew, leftovers);
}

}  // namespace
}  // namespace songtime
