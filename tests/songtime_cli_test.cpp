// The songtime command, run as a separate program on fixture trees: records, order, statuses, quoting, exit codes.
#include "songtime.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fifo_swapper.h"
#include "names.h"
#include "run_program.h"
#include "stream_builder.h"
#include "temp_dir.h"

namespace songtime {
namespace {

using test::kL1Frame;
using test::kL2Frame;
using test::kL3Frame;
using test::ProgramResult;
using test::RunOptions;
using test::Stream;
using test::TempDir;

const std::string kProgram = SONGTIME_CLI_PATH;

// A file name with a newline and a byte that is not UTF-8 in it.
const std::string kOddName = "odd\nname\xff.mp3";

// The bytes of `text`, NULs included.
std::vector<uint8_t> Bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }
// A file name that would clear a terminal's screen.
const std::string kClearScreenName = "clear\033[2J.mp3";
// The progress line's erase: carriage return, then erase to the end of the line.
const std::string kEraseLine = "\r\033[K";

using namespace std::chrono_literals;

void MakeDirectory(const TempDir &dir, const std::string &name) {
    ASSERT_EQ(mkdir(dir.Path(name).c_str(), 0755), 0) << name;
}

void MakeSymlink(const TempDir &dir, const std::string &target, const std::string &name) {
    ASSERT_EQ(symlink(target.c_str(), dir.Path(name).c_str()), 0) << name;
}

// A Unix domain socket bound at `path` (the socket itself is closed again; the name stays).
void MakeSocket(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0) << path;
    close(fd);
}

// Two trees, built once and only read by the cases:
//
//   music/      everything measures; sorted in byte order, upper case first
//     B.MP3 a.mp3 cover.jpg notes.txt sub/{deep/c.mp1, empty.mpga, text.Mpa} z.mp2
//   trouble/    every way a file can fail or need quoting
//     again -> ../music/sub/deep   a link to a directory elsewhere: followed
//     comma,"quote".mp3  dangling.mp3 -> nowhere.mp3  fifo.mp3 (a FIFO)
//     good.mp3  loop -> .  odd<newline>name<FF>.mp3
//   long/clamped.mp3   frames worth more ticks than GetSongTime can count
//   screen/clear<ESC>[2J.mp3
//   damaged/{cut.mp3, junk.mp3}   a last frame cut off; 100 bytes of junk after 10 frames
class SongtimeCli : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        const TempDir &d = *dir_;
        MakeDirectory(d, "music");
        d.Write("music/B.MP3", Stream().Frames(kL3Frame, 100).bytes());
        d.Write("music/a.mp3", Stream().Id3v2(500).Frames(kL2Frame, 50).Id3v1().bytes());
        d.Write("music/cover.jpg", Stream().Bytes("not a picture either\n").bytes());
        d.Write("music/notes.txt", Stream().Bytes("liner notes\n").bytes());
        MakeDirectory(d, "music/sub");
        MakeDirectory(d, "music/sub/deep");
        d.Write("music/sub/deep/c.mp1", Stream().Frames(kL1Frame, 40).bytes());
        d.Write("music/sub/empty.mpga", {});
        d.Write("music/sub/text.Mpa", Stream().Bytes("not audio\n").bytes());
        d.Write("music/z.mp2", Stream().Frames(kL2Frame, 30).bytes());

        MakeDirectory(d, "trouble");
        MakeSymlink(d, "../music/sub/deep", "trouble/again");
        d.Write("trouble/comma,\"quote\".mp3", Stream().Frames(kL3Frame, 5).bytes());
        MakeSymlink(d, "nowhere.mp3", "trouble/dangling.mp3");
        ASSERT_EQ(mkfifo(d.Path("trouble/fifo.mp3").c_str(), 0644), 0);
        d.Write("trouble/good.mp3", Stream().Frames(kL3Frame, 10).bytes());
        MakeSymlink(d, ".", "trouble/loop");
        d.Write("trouble/" + kOddName, Stream().Frames(kL3Frame, 20).bytes());

        MakeDirectory(d, "long");
        // 331402 frames of 6480 ticks: 24 MB, one frame past the 2147483647-tick clamp.
        d.Write("long/clamped.mp3", Stream().Frames(test::kSlowFrame, INT32_MAX / test::kSlowFrame.ticks + 1).bytes());
        MakeDirectory(d, "screen");
        d.Write("screen/" + kClearScreenName, Stream().Frames(kL3Frame, 1).bytes());

        // Lists for --files-from: a blank line, a missing file, no newline at the end.
        MakeDirectory(d, "lists");
        d.Write("lists/lines", Bytes("music/z.mp2\n\nmusic/sub/deep\ntrouble/dangling.mp3\nmusic/B.MP3"));
        d.Write("lists/nul", Bytes("trouble/" + kOddName + std::string(1, '\0') + "music/z.mp2" + std::string(2, '\0')));
        // 96 KB of names: some straddle the blocks the list is read in.
        std::string many;
        for (int i = 0; i < 8000; ++i) many += "music/z.mp2\n";
        d.Write("lists/many", Bytes(many));
        MakeDirectory(d, "damaged");
        d.Write("damaged/junk.mp3", Stream().Frames(kL3Frame, 10).Bytes(std::string(100, 'j')).Frames(kL3Frame, 10).bytes());
        d.Write("damaged/cut.mp3", Stream().Frames(kL3Frame, 20).PartialFrame(kL3Frame, 200).bytes());
        // Two junk runs of one kind; a cut frame under an info frame whose counts it breaks.
        MakeDirectory(d, "twice");
        d.Write("twice/junk-twice.mp3", Stream().Frames(kL3Frame, 5).Bytes(std::string(100, 'j')).Frames(kL3Frame, 5)
                                            .Bytes(std::string(100, 'j')).Frames(kL3Frame, 5).bytes());
        Stream::Xing twentyFrames;
        twentyFrames.frameCount = 20;
        d.Write("twice/cut-vbr.mp3",
                Stream().XingFrame(kL3Frame, twentyFrames).Frames(kL3Frame, 19).PartialFrame(kL3Frame, 200).bytes());
        d.Write("twice/" + kOddName, Stream().Frames(kL3Frame, 20).PartialFrame(kL3Frame, 200).bytes());

        // Named special files, a list that names them, lists written for -0
        // without it, and a file called "-" that a list names.
        MakeDirectory(d, "special");
        MakeSocket(d.Path("special/socket"));
        d.Write("lists/special", Bytes("trouble/fifo.mp3\n/dev/null\nspecial/socket\n"));
        d.Write("lists/nul-on-line-3", Bytes("music/z.mp2\n\nmusic/a.mp3" + std::string(1, '\0') + "music/B.MP3\n"));
        d.Write("-", Stream().Frames(kL3Frame, 10).bytes());
        d.Write("lists/dash", Bytes("-\n"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

protected:
    // `standardInput`: a file of the tree (or an absolute path) to read from standard input.
    static ProgramResult Run(std::vector<std::string> args, const char *standardInput = nullptr) {
        RunOptions options;
        options.workingDirectory = dir_->path().string();
        if (standardInput != nullptr)
            options.standardInput = standardInput[0] == '/' ? standardInput : dir_->Path(standardInput);
        return test::RunProgram(kProgram, std::move(args), options);
    }

    static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<TempDir> SongtimeCli::dir_;

struct CliCase {
    const char *name;
    std::vector<std::string> args;
    int exitStatus;
    std::string out;
    std::string err;
    const char *standardInput = nullptr;  // a file of the tree read as standard input
};

// ctest's listing and a failure name the case, not its bytes.
void PrintTo(const CliCase &c, std::ostream *os) { *os << c.name; }

// The music tree as TSV: 100 Layer III frames are 234500 ticks, 50 Layer II
// frames behind an ID3v2 tag 108000, 40 Layer I frames 28800, 30 Layer II
// frames 64800; the empty and the text file open but hold no frame.
const std::string kMusicTsv =
    "path\tticks\tms\tstatus\n"
    "music/B.MP3\t234500\t2605\tok\n"
    "music/a.mp3\t108000\t1200\tok\n"
    "music/sub/deep/c.mp1\t28800\t320\tok\n"
    "music/sub/empty.mpga\t0\t0\tno-frames\n"
    "music/sub/text.Mpa\t0\t0\tno-frames\n"
    "music/z.mp2\t64800\t720\tok\n";

const std::string kTroubleErrors =
    "songtime: trouble/dangling.mp3: could not be opened: No such file or directory\n"
    "songtime: trouble/fifo.mp3: a FIFO, passed over\n"
    "songtime: trouble/loop: symbolic link loop (leads back to an enclosing directory), passed over\n";

const std::string kTryHelp = "Try 'songtime --help' for more information.\n";

std::vector<CliCase> Cases() {
    return {
        {"tsv-is-the-default-on-a-pipe", {"music"}, 0, kMusicTsv, ""},
        {"tsv-named", {"--format", "tsv", "-j", "3", "music"}, 0, kMusicTsv, ""},
        {"no-header", {"--no-header", "music/z.mp2"}, 0, "music/z.mp2\t64800\t720\tok\n", ""},
        {"all-files-takes-every-regular-file",
         {"-a", "music"},
         0,
         "path\tticks\tms\tstatus\n"
         "music/B.MP3\t234500\t2605\tok\n"
         "music/a.mp3\t108000\t1200\tok\n"
         "music/cover.jpg\t0\t0\tno-frames\n"
         "music/notes.txt\t0\t0\tno-frames\n"
         "music/sub/deep/c.mp1\t28800\t320\tok\n"
         "music/sub/empty.mpga\t0\t0\tno-frames\n"
         "music/sub/text.Mpa\t0\t0\tno-frames\n"
         "music/z.mp2\t64800\t720\tok\n",
         ""},
        // Named files are measured whatever their names; the order given is kept.
        {"named-paths-keep-their-order",
         {"music/z.mp2", "music/sub/", "music/notes.txt", "music/B.MP3"},
         0,
         "path\tticks\tms\tstatus\n"
         "music/z.mp2\t64800\t720\tok\n"
         "music/sub/deep/c.mp1\t28800\t320\tok\n"
         "music/sub/empty.mpga\t0\t0\tno-frames\n"
         "music/sub/text.Mpa\t0\t0\tno-frames\n"
         "music/notes.txt\t0\t0\tno-frames\n"
         "music/B.MP3\t234500\t2605\tok\n",
         ""},
        {"table",
         {"-f", "table", "music"},
         0,
         // Six files may add up to 39:46:05.574, 143165574 ms, 12884901882 ticks.
         "    DURATION         MS        TICKS  STATUS       PATH\n"
         " 0:00:02.605       2605       234500  ok           music/B.MP3\n"
         " 0:00:01.200       1200       108000  ok           music/a.mp3\n"
         " 0:00:00.320        320        28800  ok           music/sub/deep/c.mp1\n"
         " 0:00:00.000          0            0  no-frames    music/sub/empty.mpga\n"
         " 0:00:00.000          0            0  no-frames    music/sub/text.Mpa\n"
         " 0:00:00.720        720        64800  ok           music/z.mp2\n"
         " 0:00:04.845       4845       436100  total        6 files\n",
         ""},
        {"json",
         {"--format=json", "music/a.mp3", "music/sub"},
         0,
         "{\"path\":\"music/a.mp3\",\"ticks\":108000,\"ms\":1200,\"status\":\"ok\"}\n"
         "{\"path\":\"music/sub/deep/c.mp1\",\"ticks\":28800,\"ms\":320,\"status\":\"ok\"}\n"
         "{\"path\":\"music/sub/empty.mpga\",\"ticks\":0,\"ms\":0,\"status\":\"no-frames\"}\n"
         "{\"path\":\"music/sub/text.Mpa\",\"ticks\":0,\"ms\":0,\"status\":\"no-frames\"}\n",
         ""},
        {"total-tsv", {"--total", "music"}, 0, "files\tticks\tms\n6\t436100\t4845\n", ""},
        {"total-csv", {"-t", "-f", "csv", "music"}, 0, "files,ticks,ms\r\n6,436100,4845\r\n", ""},
        {"total-json", {"-t", "-f", "json", "music"}, 0, "{\"files\":6,\"ticks\":436100,\"ms\":4845}\n", ""},
        {"total-table",
         {"-t", "-f", "table", "--no-header", "music"},
         0,
         " 0:00:04.845       4845       436100  total        6 files\n",
         ""},

        // Loops and FIFOs found in a directory are reported in order and passed
        // over; a dangling link gets its record; a link to a directory
        // elsewhere is followed.
        {"trouble-tsv",
         {"trouble"},
         3,
         "path\tticks\tms\tstatus\n"
         "trouble/again/c.mp1\t28800\t320\tok\n"
         "trouble/comma,\"quote\".mp3\t11725\t130\tok\n"
         "trouble/dangling.mp3\t0\t\topen-failed\n"
         "trouble/good.mp3\t23450\t260\tok\n"
         "trouble/odd\\nname\xff.mp3\t46900\t521\tok\n",
         kTroubleErrors},
        {"trouble-csv",
         {"-f", "csv", "trouble"},
         3,
         "path,ticks,ms,status\r\n"
         "trouble/again/c.mp1,28800,320,ok\r\n"
         "\"trouble/comma,\"\"quote\"\".mp3\",11725,130,ok\r\n"
         "trouble/dangling.mp3,0,,open-failed\r\n"
         "trouble/good.mp3,23450,260,ok\r\n"
         "\"trouble/odd\nname\xff.mp3\",46900,521,ok\r\n",
         kTroubleErrors},
        {"trouble-json",
         {"-f", "json", "trouble"},
         3,
         "{\"path\":\"trouble/again/c.mp1\",\"ticks\":28800,\"ms\":320,\"status\":\"ok\"}\n"
         "{\"path\":\"trouble/comma,\\\"quote\\\".mp3\",\"ticks\":11725,\"ms\":130,\"status\":\"ok\"}\n"
         "{\"path\":\"trouble/dangling.mp3\",\"ticks\":0,\"ms\":null,\"status\":\"open-failed\"}\n"
         "{\"path\":\"trouble/good.mp3\",\"ticks\":23450,\"ms\":260,\"status\":\"ok\"}\n"
         // The bad byte shows as U+FFFD; the exact bytes are in path_base64.
         "{\"path\":\"trouble/odd\\nname\xEF\xBF\xBD.mp3\",\"path_base64\":\"dHJvdWJsZS9vZGQKbmFtZf8ubXAz\","
         "\"ticks\":46900,\"ms\":521,\"status\":\"ok\"}\n",
         kTroubleErrors},
        {"trouble-table-escapes-names",
         {"-f", "table", "--no-header", "trouble/" + kOddName, "trouble/dangling.mp3", "no\tsuch\xfe\x01.mp3"},
         3,
         " 0:00:00.521       521       46900  ok           trouble/odd\\nname\\xff.mp3\n"
         "           -         -           0  open-failed  trouble/dangling.mp3\n"
         "           -         -           0  open-failed  no\\tsuch\\xfe\\x01.mp3\n"
         " 0:00:00.521       521       46900  total        1 file, 2 could not be opened\n",
         "songtime: trouble/dangling.mp3: could not be opened: No such file or directory\n"
         "songtime: no\\tsuch\\xfe\\x01.mp3: could not be opened: No such file or directory\n"},
        // A named FIFO or device is never opened, and gets its record.
        {"fifo-named-is-never-opened",
         {"trouble/fifo.mp3", "music/z.mp2"},
         3,
         "path\tticks\tms\tstatus\ntrouble/fifo.mp3\t0\t\topen-failed\nmusic/z.mp2\t64800\t720\tok\n",
         "songtime: trouble/fifo.mp3: could not be opened: Invalid argument (a FIFO, not a regular file)\n"},
        {"device-is-never-opened", {"/dev/null"}, 3, "path\tticks\tms\tstatus\n/dev/null\t0\t\topen-failed\n",
         "songtime: /dev/null: could not be opened: Invalid argument (a character device, not a regular file)\n"},
        // Regression: /dev/zero was read for ever, /dev/urandom gave minutes of "audio".
        {"endless-devices-are-never-read",
         {"/dev/zero", "/dev/urandom", "music/z.mp2"},
         3,
         "path\tticks\tms\tstatus\n/dev/zero\t0\t\topen-failed\n/dev/urandom\t0\t\topen-failed\n"
         "music/z.mp2\t64800\t720\tok\n",
         "songtime: /dev/zero: could not be opened: Invalid argument (a character device, not a regular file)\n"
         "songtime: /dev/urandom: could not be opened: Invalid argument (a character device, not a regular file)\n"},
        {"missing-named-file",
         {"nothing-here.mp3", "music/z.mp2"},
         3,
         "path\tticks\tms\tstatus\nnothing-here.mp3\t0\t\topen-failed\nmusic/z.mp2\t64800\t720\tok\n",
         "songtime: nothing-here.mp3: could not be opened: No such file or directory\n"},
        // An error still counts as an error under --total.
        {"total-with-a-failure", {"-t", "music/z.mp2", "nothing-here.mp3"}, 3, "files\tticks\tms\n1\t64800\t720\n",
         "songtime: nothing-here.mp3: could not be opened: No such file or directory\n"},

        {"usage-no-path", {}, 2, "", "songtime: no file or directory given\n" + kTryHelp},
        {"usage-unknown-option", {"--frobnicate", "music"}, 2, "",
         "songtime: unknown or ambiguous option '--frobnicate'\n" + kTryHelp},
        {"usage-unknown-short-option", {"-y", "music"}, 2, "", "songtime: unknown option '-y'\n" + kTryHelp},
        {"usage-unknown-format", {"--format", "xml", "music"}, 2, "",
         "songtime: unknown format (use table, tsv, csv, json or lines): 'xml'\n" + kTryHelp},
        {"usage-zero-jobs", {"-j", "0", "music"}, 2, "",
         "songtime: the number of jobs must be a whole number from 1 to 1024, not '0'\n" + kTryHelp},
        {"usage-jobs-not-a-number", {"--jobs=4x", "music"}, 2, "",
         "songtime: the number of jobs must be a whole number from 1 to 1024, not '4x'\n" + kTryHelp},
        {"usage-missing-value", {"music", "-j"}, 2, "", "songtime: option -j (--jobs) needs a value\n" + kTryHelp},
        {"usage-missing-long-value", {"music", "--format"}, 2, "",
         "songtime: option -f (--format) needs a value\n" + kTryHelp},
        {"version", {"--version"}, 0, std::string("songtime ") + SONGTIME_VERSION_STRING + "\n", ""},
        // Options without a value, given one: named in full, however they were spelled.
        {"usage-total-takes-no-value", {"--total=5", "music"}, 2, "",
         "songtime: option '--total' takes no value\n" + kTryHelp},
        {"usage-abbreviation-takes-no-value", {"--tot=5", "music"}, 2, "",
         "songtime: option '--total' takes no value\n" + kTryHelp},
        {"usage-no-header-takes-no-value", {"--no-header=1", "music"}, 2, "",
         "songtime: option '--no-header' takes no value\n" + kTryHelp},
        {"usage-help-takes-no-value", {"--help=1"}, 2, "", "songtime: option '--help' takes no value\n" + kTryHelp},

        // At the clamp: measured (exit status 0, counted in the total), with a status of its own.
        {"clamped-tsv",
         {"long/clamped.mp3"},
         0,
         "path\tticks\tms\tstatus\nlong/clamped.mp3\t2147483647\t23860929\tclamped\n",
         ""},
        {"clamped-csv", {"-f", "csv", "--no-header", "long/clamped.mp3"}, 0,
         "long/clamped.mp3,2147483647,23860929,clamped\r\n", ""},
        {"clamped-json", {"-f", "json", "long/clamped.mp3"}, 0,
         "{\"path\":\"long/clamped.mp3\",\"ticks\":2147483647,\"ms\":23860929,\"status\":\"clamped\"}\n", ""},
        {"clamped-total", {"-t", "long/clamped.mp3", "music/z.mp2"}, 0, "files\tticks\tms\n2\t2147548447\t23861649\n", ""},
        // Past ten hours the total line keeps the columns of the records.
        {"table-total-past-ten-hours",
         {"-f", "table", "long/clamped.mp3", "long/clamped.mp3", "music/z.mp2"},
         0,
         "    DURATION        MS       TICKS  STATUS       PATH\n"
         " 6:37:40.929  23860929  2147483647  clamped      long/clamped.mp3\n"
         " 6:37:40.929  23860929  2147483647  clamped      long/clamped.mp3\n"
         " 0:00:00.720       720       64800  ok           music/z.mp2\n"
         "13:15:22.578  47722578  4295032094  total        3 files\n",
         ""},
        // On a pipe or a file the bytes of a name stay as they are.
        {"tsv-on-a-pipe-keeps-control-characters", {"--no-header", "screen/" + kClearScreenName}, 0,
         "screen/" + kClearScreenName + "\t2345\t26\tok\n", ""},
    };
}

// --files-from: the list's names after the command line's, in order, as if given there.
std::vector<CliCase> FilesFromCases() {
    const std::string listed = "music/z.mp2\t64800\t720\tok\n"
                               "music/sub/deep/c.mp1\t28800\t320\tok\n"
                               "trouble/dangling.mp3\t0\t\topen-failed\n"
                               "music/B.MP3\t234500\t2605\tok\n";
    const std::string dangling = "songtime: trouble/dangling.mp3: could not be opened: No such file or directory\n";
    return {
        {"files-from-lines", {"--no-header", "--files-from", "lists/lines"}, 3, listed, dangling},
        {"files-from-after-paths", {"--no-header", "music/a.mp3", "--files-from=lists/lines"}, 3,
         "music/a.mp3\t108000\t1200\tok\n" + listed, dangling},
        // NUL-separated: a name may hold a newline; two NULs make no empty name.
        {"files-from-nul", {"-x", "--no-header", "-0", "--files-from", "lists/nul"}, 0,
         "trouble/odd\\nname\xff.mp3\t23040\t522\t44100\tok\t0.5224489795918368\t0\n"
         "music/z.mp2\t34560\t720\t48000\tok\t0.72\t0\n", ""},
        {"files-from-long-list", {"-t", "--files-from", "lists/many"}, 0, "files\tticks\tms\n8000\t518400000\t5760000\n",
         ""},
        {"files-from-missing-list", {"--files-from", "lists/none"}, 2, "",
         "songtime: the list lists/none could not be opened: No such file or directory\n"},
        {"files-from-a-directory", {"--files-from", "lists"}, 2, "", "songtime: the list lists could not be read: Is a directory\n"},
        {"null-without-list", {"-0", "music"}, 2, "",
         "songtime: -0 (--null) says how the --files-from list is separated, and no list was given\n"
         "Try 'songtime --help' for more information.\n"},
        {"files-from-empty-name", {"--files-from="}, 2, "",
         "songtime: --files-from needs a file name ('-' for standard input)\n"
         "Try 'songtime --help' for more information.\n"},
    };
}

class SongtimeCliCases : public SongtimeCli, public ::testing::WithParamInterface<CliCase> {};

TEST_P(SongtimeCliCases, PrintsRecordsErrorsAndStatus) {
    const CliCase &c = GetParam();
    const ProgramResult result = Run(c.args, c.standardInput);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(Cases, SongtimeCliCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CliCase> &testInfo) {
                             std::string name = testInfo.param.name;
                             for (char &ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// --exact on the music tree: 100 Layer III frames are 115200 samples (2612 ms
// at 44.1 kHz), 50 Layer II frames 57600, 40 Layer I frames 15360 (348 ms),
// 30 Layer II frames 34560; the total sums the milliseconds.
std::vector<CliCase> ExactCases() {
    const std::string dangling = "songtime: trouble/dangling.mp3: could not be opened: No such file or directory\n";
    return {
        // The seconds are samples / rate, written as the shortest decimal that reads back as the same double.
        {"exact-tsv",
         {"-x", "music"},
         0,
         "path\tsamples\tms\trate\tstatus\tseconds\terrno\n"
         "music/B.MP3\t115200\t2612\t44100\tok\t2.6122448979591835\t0\n"
         "music/a.mp3\t57600\t1200\t48000\tok\t1.2\t0\n"
         "music/sub/deep/c.mp1\t15360\t348\t44100\tok\t0.34829931972789113\t0\n"
         "music/sub/empty.mpga\t0\t0\t\tno-frames\t0\t0\n"
         "music/sub/text.Mpa\t0\t0\t\tno-frames\t0\t0\n"
         "music/z.mp2\t34560\t720\t48000\tok\t0.72\t0\n",
         ""},
        {"exact-table",
         {"--exact", "-f", "table", "music/B.MP3", "music/sub/deep", "music/sub/empty.mpga", "trouble/dangling.mp3"},
         3,
         // The duration and ms columns hold four times the longest duration a record can have.
         "      DURATION           MS       SAMPLES    RATE  STATUS       PATH\n"
         "   0:00:02.612         2612        115200   44100  ok           music/B.MP3\n"
         "   0:00:00.348          348         15360   44100  ok           music/sub/deep/c.mp1\n"
         "   0:00:00.000            0             0       -  no-frames    music/sub/empty.mpga\n"
         "             -            -             -       -  open-failed  trouble/dangling.mp3\n"
         "   0:00:02.960         2960                        total        3 files, 1 could not be opened\n",
         dangling},
        {"exact-csv",
         {"-x", "-f", "csv", "trouble/comma,\"quote\".mp3", "trouble/dangling.mp3"},
         3,
         "path,samples,ms,rate,status,seconds,errno\r\n"
         "\"trouble/comma,\"\"quote\"\".mp3\",5760,130,44100,ok,0.1306122448979592,0\r\n"
         "trouble/dangling.mp3,,,,open-failed,,2\r\n",
         dangling},
        // Every field of the structure; the tags show in the flags; what a
        // file without audio has not (its first frame's facts) is null.
        {"exact-json",
         {"-x", "-f", "json", "music/a.mp3", "music/sub/empty.mpga", "trouble/dangling.mp3"},
         3,
         "{\"path\":\"music/a.mp3\",\"samples\":57600,\"seconds\":1.2,\"ms\":1200,\"sample_rate\":48000,\"channels\":2,"
         "\"mpeg_version\":10,\"layer\":2,\"audio_frames\":50,\"audio_bytes\":28800,\"first_frame_offset\":510,"
         "\"encoder_delay\":0,\"encoder_padding\":0,\"bitrate\":192000,\"bitrate_mode\":\"cbr\","
         "\"flags\":[\"id3v2\",\"id3v1\"],\"status\":\"ok\",\"errno\":0}\n"
         "{\"path\":\"music/sub/empty.mpga\",\"samples\":0,\"seconds\":0,\"ms\":0,\"sample_rate\":null,\"channels\":null,"
         "\"mpeg_version\":null,\"layer\":null,\"audio_frames\":0,\"audio_bytes\":0,\"first_frame_offset\":null,"
         "\"encoder_delay\":0,\"encoder_padding\":0,\"bitrate\":null,\"bitrate_mode\":null,\"flags\":[],"
         "\"status\":\"no-frames\",\"errno\":0}\n"
         "{\"path\":\"trouble/dangling.mp3\",\"samples\":null,\"seconds\":null,\"ms\":null,\"sample_rate\":null,"
         "\"channels\":null,\"mpeg_version\":null,\"layer\":null,\"audio_frames\":null,\"audio_bytes\":null,"
         "\"first_frame_offset\":null,\"encoder_delay\":null,\"encoder_padding\":null,\"bitrate\":null,"
         "\"bitrate_mode\":null,\"flags\":null,\"status\":\"open-failed\",\"errno\":2}\n",
         dangling},
        {"exact-total-tsv", {"-x", "-t", "music"}, 0, "files\tms\n6\t4880\n", ""},
        {"exact-total-json", {"-tx", "-f", "json", "music"}, 0, "{\"files\":6,\"ms\":4880}\n", ""},
        // A read that fails part-way (here at once: /proc/self/mem at address
        // 0) is reported, and the record shows what was measured and errno (EIO).
        {"exact-read-error", {"-x", "--no-header", "/proc/self/mem"}, 3, "/proc/self/mem\t0\t0\t\tread-error\t0\t5\n",
         "songtime: /proc/self/mem: could not be read: Input/output error; measured up to there\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(Exact, SongtimeCliCases, ::testing::ValuesIn(ExactCases()),
                         [](const ::testing::TestParamInfo<CliCase> &testInfo) {
                             std::string name = testInfo.param.name;
                             for (char &ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(FilesFrom, SongtimeCliCases, ::testing::ValuesIn(FilesFromCases()),
                         [](const ::testing::TestParamInfo<CliCase> &testInfo) {
                             std::string name = testInfo.param.name;
                             for (char &ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// --check: a verdict per file, a line per finding, exit status 1 when a file is damaged.
std::vector<CliCase> CheckCases() {
    return {
        {"check-clean-files", {"-c", "music/B.MP3", "music/a.mp3"}, 0,
         "path\tverdict\tfinding\tdamage\toffset\tbytes\tframe\trecorded\tfound\n"
         "music/B.MP3\tok\t\t\t\t\t\t\t\n"
         "music/a.mp3\tok\t\t\t\t\t\t\t\n"
         "music/a.mp3\tok\tid3v2-tag\tnote\t0\t510\t0\t\t\n"
         "music/a.mp3\tok\tid3v1-tag\tnote\t29310\t128\t50\t\t\n",
         ""},
        {"check-damaged-tsv", {"--check", "--no-header", "damaged", "music/sub/empty.mpga"}, 1,
         "damaged/cut.mp3\tdamaged\t\t\t\t\t\t\t\n"
         "damaged/cut.mp3\tdamaged\tcut-frame\tdamage\t8340\t200\t20\t417\t200\n"
         "damaged/junk.mp3\tdamaged\t\t\t\t\t\t\t\n"
         "damaged/junk.mp3\tdamaged\tjunk-between-frames\tdamage\t4170\t100\t10\t\t\n"
         "music/sub/empty.mpga\tno-frames\t\t\t\t\t\t\t\n",
         ""},
        {"check-table", {"-c", "-f", "table", "damaged/junk.mp3", "music/z.mp2", "trouble/dangling.mp3"}, 3,
         "damaged      damaged/junk.mp3\n"
         "    damage junk-between-frames  at 4170, 100 bytes, frame 10\n"
         "ok           music/z.mp2\n"
         "open-failed  trouble/dangling.mp3\n"
         "3 files: 1 ok, 1 damaged, 1 could not be opened\n",
         "songtime: trouble/dangling.mp3: could not be opened: No such file or directory\n"},
        // Counts under their 1.3 names and their 1.2 ones; recorded and found as numbers.
        {"check-json", {"-c", "-f", "json", "damaged/cut.mp3", "trouble/dangling.mp3"}, 3,
         "{\"path\":\"damaged/cut.mp3\",\"status\":\"ok\",\"verdict\":\"damaged\",\"damage_count\":1,\"note_count\":0,"
         "\"damage\":1,\"information\":0,\"samples\":23040,\"seconds\":0.5224489795918368,\"ms\":522,\"errno\":0,"
         "\"findings\":[{\"kind\":\"cut-frame\",\"damage\":true,\"offset\":8340,\"bytes\":200,\"frame\":20,"
         "\"recorded\":417,\"found\":200}]}\n"
         "{\"path\":\"trouble/dangling.mp3\",\"status\":\"open-failed\",\"verdict\":\"open-failed\",\"damage_count\":null,"
         "\"note_count\":null,\"damage\":null,\"information\":null,\"samples\":null,\"seconds\":null,\"ms\":null,"
         "\"errno\":2,\"findings\":[]}\n",
         "songtime: trouble/dangling.mp3: could not be opened: No such file or directory\n"},
        {"check-read-error", {"-c", "--no-header", "/proc/self/mem"}, 3,
         "/proc/self/mem\tread-error\t\t\t\t\t\t\t\n/proc/self/mem\tread-error\tread-error\tdamage\t0\t0\t0\t\t\n",
         "songtime: /proc/self/mem: could not be read: Input/output error; measured up to there\n"},
        {"check-total", {"-c", "-t", "damaged", "music"}, 1, "files\tok\tdamaged\tno_frames\tfailed\tread_error\topen_failed\n8\t4\t2\t2\t0\t0\t0\n", ""},
        // failed, the 1.2 count, is read_error and open_failed together.
        {"check-total-json", {"-c", "-t", "-f", "json", "damaged", "trouble/dangling.mp3", "/proc/self/mem"}, 3,
         "{\"files\":4,\"ok\":0,\"damaged\":2,\"no_frames\":0,\"failed\":2,\"read_error\":1,\"open_failed\":1}\n",
         "songtime: trouble/dangling.mp3: could not be opened: No such file or directory\n"
         "songtime: /proc/self/mem: could not be read: Input/output error; measured up to there\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(Check, SongtimeCliCases, ::testing::ValuesIn(CheckCases()),
                         [](const ::testing::TestParamInfo<CliCase> &testInfo) {
                             std::string name = testInfo.param.name;
                             for (char &ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// A name given as a number's name, for INSTANTIATE_TEST_SUITE_P.
std::string CaseName(const ::testing::TestParamInfo<CliCase> &testInfo) {
    std::string name = testInfo.param.name;
    for (char &ch : name)
        if (ch == '-') ch = '_';
    return name;
}

// --repair with --dry-run (nothing is written in the shared tree) and its usage errors.
std::vector<CliCase> RepairCases() {
    const std::string noPlace =
        "songtime: --repair needs a place for the repaired files: -o FILE, --output-dir DIR or --in-place (or "
        "--dry-run to see the plan); the input is only ever read unless --in-place is given\n" + kTryHelp;
    return {
        {"repair-needs-a-place", {"--repair", "damaged"}, 2, "", noPlace},
        {"repair-one-output-for-two-files", {"--repair", "-o", "x.mp3", "damaged/cut.mp3", "damaged/junk.mp3"}, 2, "",
         "songtime: -o names the repaired copy of one file; for many, use --output-dir DIR\n" + kTryHelp},
        {"repair-one-output-for-a-directory", {"--repair", "-o", "x.mp3", "damaged"}, 2, "",
         "songtime: -o names the repaired copy of one file, and damaged holds 2; for many, use --output-dir DIR\n" +
             kTryHelp},
        {"repair-options-without-repair", {"--in-place", "damaged"}, 2, "",
         "songtime: -o, --output-dir, --in-place, --backup, --keep-mtime, --break-links, --overwrite, --dry-run, "
         "--drop-crc-failed and --write-info go with --repair\n" + kTryHelp},
        {"repair-backup-without-in-place", {"--repair", "--backup", "--output-dir", "out", "damaged"}, 2, "",
         "songtime: --backup, --keep-mtime and --break-links go with --in-place\n" + kTryHelp},
        {"repair-two-places", {"--repair", "--in-place", "--output-dir", "out", "damaged"}, 2, "",
         "songtime: --repair writes to one place: -o FILE, --output-dir DIR or --in-place, not several\n" + kTryHelp},
        {"repair-and-check", {"--repair", "--check", "--dry-run", "damaged"}, 2, "",
         "songtime: --repair checks each file itself: it takes neither --check nor --exact\n" + kTryHelp},
        {"repair-standard-input", {"--repair", "--dry-run", "-"}, 2, "",
         "songtime: --repair reads files, not standard input ('-')\n" + kTryHelp},
        {"repair-dry-run-tsv", {"--repair", "--dry-run", "damaged", "twice/cut-vbr.mp3", "music/B.MP3"}, 0, 
         "path\toutcome\tchange\twhat\toffset\tbytes\told\tnew\tfile\toutput\tinput_bytes\toutput_bytes\tremoved_bytes\tframes_kept\trefusal\tstage\terrno\n"
         "damaged/cut.mp3\trepaired\t\t\t\t\t\t\tunchanged\t\t8540\t8340\t200\t20\t\t\t0\n"
         "damaged/cut.mp3\trepaired\tremoved\tcut-frame\t8340\t200\t\t\tunchanged\t\t8540\t8340\t200\t20\t\t\t0\n"
         "damaged/junk.mp3\trepaired\t\t\t\t\t\t\tunchanged\t\t8440\t8340\t100\t20\t\t\t0\n"
         "damaged/junk.mp3\trepaired\tremoved\tjunk-between-frames\t4170\t100\t\t\tunchanged\t\t8440\t8340\t100\t20\t\t\t0\n"
         "twice/cut-vbr.mp3\trepaired\t\t\t\t\t\t\tunchanged\t\t8540\t8340\t200\t19\t\t\t0\n"
         "twice/cut-vbr.mp3\trepaired\tremoved\tcut-frame\t8340\t200\t\t\tunchanged\t\t8540\t8340\t200\t19\t\t\t0\n"
         "twice/cut-vbr.mp3\trepaired\trewritten\tframe_count\t\t\t20\t19\tunchanged\t\t8540\t8340\t200\t19\t\t\t0\n"
         "twice/cut-vbr.mp3\trepaired\trewritten\tmusic_length\t\t\t0\t8340\tunchanged\t\t8540\t8340\t200\t19\t\t\t0\n"
         "twice/cut-vbr.mp3\trepaired\trewritten\tmusic_crc\t\t\t0\t16808\tunchanged\t\t8540\t8340\t200\t19\t\t\t0\n"
         "twice/cut-vbr.mp3\trepaired\trewritten\ttag_crc\t\t\t0\t17135\tunchanged\t\t8540\t8340\t200\t19\t\t\t0\n"
         "music/B.MP3\tnothing-to-repair\t\t\t\t\t\t\tunchanged\t\t41700\t41700\t0\t100\t\t\t0\n",
         ""},
        {"repair-dry-run-table", {"--repair", "--dry-run", "-f", "table", "damaged", "twice/cut-vbr.mp3", "music/z.mp2"}, 0, 
         "repaired           damaged/cut.mp3 (dry run: nothing written)\n"
         "    removed   cut-frame            at 8340, 200 bytes, frame 20\n"
         "repaired           damaged/junk.mp3 (dry run: nothing written)\n"
         "    removed   junk-between-frames  at 4170, 100 bytes, frame 10 (the frame before may hold its first bytes)\n"
         "repaired           twice/cut-vbr.mp3 (dry run: nothing written)\n"
         "    removed   cut-frame            at 8340, 200 bytes, frame 20\n"
         "    rewritten frame_count          20 -> 19\n"
         "    rewritten music_length         0 -> 8340\n"
         "    rewritten music_crc            0000 -> 41a8\n"
         "    rewritten tag_crc              0000 -> 42ef\n"
         "nothing-to-repair  music/z.mp2\n"
         "4 files: 3 repaired, 1 nothing to repair, 0 not repairable (partial), 0 failed; 500 bytes removed\n",
         ""},
        {"repair-dry-run-csv", {"--repair", "--dry-run", "-f", "csv", "--no-header", "damaged/junk.mp3"}, 0, 
         "damaged/junk.mp3,repaired,,,,,,,unchanged,,8440,8340,100,20,,,0\r\n"
         "damaged/junk.mp3,repaired,removed,junk-between-frames,4170,100,,,unchanged,,8440,8340,100,20,,,0\r\n",
         ""},
        {"repair-dry-run-json", {"--repair", "--dry-run", "-f", "json", "twice/cut-vbr.mp3", "music/sub/empty.mpga",
                                 "trouble/dangling.mp3"}, 3, 
         "{\"path\":\"twice/cut-vbr.mp3\",\"status\":\"ok\",\"outcome\":\"repaired\",\"file\":\"unchanged\",\"output\":null,\"dry_run\":true,\"input_bytes\":8540,\"output_bytes\":8340,\"removed_bytes\":200,\"frames_kept\":19,\"frames_removed\":0,\"damage_kinds\":[],\"flags\":[\"removed\",\"info_frame\"],\"changed\":true,\"refusal\":null,\"stage\":null,\"errno\":0,\"removals\":[{\"kind\":\"cut-frame\",\"offset\":8340,\"bytes\":200,\"frame\":20,\"may_hold\":0}],\"fields\":{\"frame_count\":{\"old\":20,\"new\":19},\"byte_count\":{\"old\":0,\"new\":0},\"music_length\":{\"old\":0,\"new\":8340},\"music_crc\":{\"old\":0,\"new\":16808},\"tag_crc\":{\"old\":0,\"new\":17135},\"padding\":{\"old\":0,\"new\":0}}}\n"
         "{\"path\":\"music/sub/empty.mpga\",\"status\":\"no-frames\",\"outcome\":\"no-frames\",\"file\":\"unchanged\",\"output\":null,\"dry_run\":true,\"input_bytes\":null,\"output_bytes\":null,\"removed_bytes\":null,\"frames_kept\":null,\"frames_removed\":null,\"damage_kinds\":[],\"flags\":[],\"changed\":false,\"refusal\":null,\"stage\":null,\"errno\":0,\"removals\":[],\"fields\":null}\n"
         "{\"path\":\"trouble/dangling.mp3\",\"status\":\"open-failed\",\"outcome\":\"open-failed\",\"file\":\"unchanged\",\"output\":null,\"dry_run\":true,\"input_bytes\":null,\"output_bytes\":null,\"removed_bytes\":null,\"frames_kept\":null,\"frames_removed\":null,\"damage_kinds\":[],\"flags\":[],\"changed\":false,\"refusal\":null,\"stage\":null,\"errno\":2,\"removals\":[],\"fields\":null}\n",
         "songtime: trouble/dangling.mp3: could not be opened: No such file or directory\n"},
        {"repair-dry-run-lines", {"--repair", "--dry-run", "-f", "lines", "damaged", "music"}, 4, 
         "damaged/cut.mp3: repaired\n"
         "damaged/junk.mp3: repaired\n"
         "music/sub/empty.mpga: no-frames\n"
         "music/sub/text.Mpa: no-frames\n",
         ""},
        {"repair-total", {"--repair", "--dry-run", "-t", "damaged", "music"}, 4, 
         "files\trepaired\tnothing_to_repair\tpartial\tfailed\tremoved_bytes\n"
         "8\t2\t4\t0\t2\t300\n",
         ""},
        {"repair-total-json", {"--repair", "--dry-run", "-t", "-f", "json", "damaged", "twice"}, 0, 
         "{\"files\":5,\"repaired\":5,\"nothing_to_repair\":0,\"partial\":0,\"failed\":0,\"removed_bytes\":900}\n",
         ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Repair, SongtimeCliCases, ::testing::ValuesIn(RepairCases()), CaseName);


// Every path named on the command line or in a list gets a record, a FIFO,
// a device and a socket too, in every mode: open-failed, never opened. The
// library refuses a FIFO or a device it opened without blocking with EINVAL;
// open() itself refuses a socket with ENXIO.
std::vector<CliCase> NamedSpecialFileCases() {
    const std::vector<std::string> named = {"trouble/fifo.mp3", "/dev/null", "special/socket"};
    const std::string errors =
        "songtime: trouble/fifo.mp3: could not be opened: Invalid argument (a FIFO, not a regular file)\n"
        "songtime: /dev/null: could not be opened: Invalid argument (a character device, not a regular file)\n"
        "songtime: special/socket: could not be opened: No such device or address (a socket, not a regular file)\n";
    const auto with = [&named](std::vector<std::string> options) {
        options.insert(options.end(), named.begin(), named.end());
        return options;
    };
    return {
        {"named-special-files-measure", with({"--no-header"}), 3,
         "trouble/fifo.mp3\t0\t\topen-failed\n/dev/null\t0\t\topen-failed\nspecial/socket\t0\t\topen-failed\n", errors},
        {"named-special-files-exact", with({"-x", "--no-header"}), 3,
         "trouble/fifo.mp3\t\t\t\topen-failed\t\t22\n/dev/null\t\t\t\topen-failed\t\t22\n"
         "special/socket\t\t\t\topen-failed\t\t6\n",
         errors},
        {"named-special-files-check", with({"-c", "--no-header"}), 3,
         "trouble/fifo.mp3\topen-failed\t\t\t\t\t\t\t\n/dev/null\topen-failed\t\t\t\t\t\t\t\n"
         "special/socket\topen-failed\t\t\t\t\t\t\t\n",
         errors},
        {"named-special-files-in-a-list", {"--no-header", "--files-from", "lists/special"}, 3,
         "trouble/fifo.mp3\t0\t\topen-failed\n/dev/null\t0\t\topen-failed\nspecial/socket\t0\t\topen-failed\n", errors},
        {"named-fifo-exact-json", {"-x", "-f", "json", "trouble/fifo.mp3"}, 3,
         "{\"path\":\"trouble/fifo.mp3\",\"samples\":null,\"seconds\":null,\"ms\":null,\"sample_rate\":null,"
         "\"channels\":null,\"mpeg_version\":null,\"layer\":null,\"audio_frames\":null,\"audio_bytes\":null,"
         "\"first_frame_offset\":null,\"encoder_delay\":null,\"encoder_padding\":null,\"bitrate\":null,"
         "\"bitrate_mode\":null,\"flags\":null,\"status\":\"open-failed\",\"errno\":22}\n",
         "songtime: trouble/fifo.mp3: could not be opened: Invalid argument (a FIFO, not a regular file)\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(NamedSpecialFiles, SongtimeCliCases, ::testing::ValuesIn(NamedSpecialFileCases()), CaseName);

// "-" on the command line is standard input, read whole and measured in
// memory by the query's memory form; its record's path is "-". In a list,
// "-" is a file of that name.
std::vector<CliCase> StandardInputCases() {
    return {
        {"stdin-measure", {"--no-header", "-"}, 0, "-\t64800\t720\tok\n", "", "music/z.mp2"},
        {"stdin-exact", {"-x", "--no-header", "-"}, 0, "-\t34560\t720\t48000\tok\t0.72\t0\n", "", "music/z.mp2"},
        {"stdin-check", {"-c", "--no-header", "-"}, 1,
         "-\tdamaged\t\t\t\t\t\t\t\n-\tdamaged\tcut-frame\tdamage\t8340\t200\t20\t417\t200\n", "", "damaged/cut.mp3"},
        {"stdin-among-files-keeps-its-place", {"--no-header", "music/B.MP3", "-", "music/a.mp3"}, 0,
         "music/B.MP3\t234500\t2605\tok\n-\t64800\t720\tok\nmusic/a.mp3\t108000\t1200\tok\n", "", "music/z.mp2"},
        {"stdin-twice-is-the-same-bytes", {"-t", "--no-header", "-", "-"}, 0, "2\t129600\t1440\n", "", "music/z.mp2"},
        {"stdin-empty-is-no-frames", {"-c", "--no-header", "-"}, 4, "-\tno-frames\t\t\t\t\t\t\t\n", "",
         "music/sub/empty.mpga"},
        // A read that fails (at once: standard input is a directory) is a read
        // error over the bytes before it, with the finding CheckSong gives a file.
        {"stdin-read-error", {"-c", "--no-header", "-"}, 3,
         "-\tread-error\t\t\t\t\t\t\t\n-\tread-error\tread-error\tdamage\t0\t0\t0\t\t\n",
         "songtime: -: could not be read: Is a directory; measured up to there\n", "music"},
        {"stdin-cannot-be-list-and-file", {"--files-from=-", "-"}, 2, "",
         "songtime: standard input cannot hold both the --files-from list and a file to measure ('-')\n" + kTryHelp},
        {"dash-in-a-list-is-a-file", {"--no-header", "--files-from", "lists/dash"}, 0, "-\t23450\t260\tok\n", ""},
        {"dot-slash-dash-is-a-file", {"--no-header", "./-"}, 0, "./-\t23450\t260\tok\n", ""},
    };
}

INSTANTIATE_TEST_SUITE_P(StandardInput, SongtimeCliCases, ::testing::ValuesIn(StandardInputCases()), CaseName);

// A list that cannot be opened or read, or that holds a NUL without -0, is a
// usage error that names the list: nothing is measured.
std::vector<CliCase> ListErrorCases() {
    const std::string nul = ": a name holds a NUL byte, which no path can; for names that end in NUL bytes "
                            "(find -print0), give -0 (--null)\n";
    return {
        // The first name holds a newline, so its NUL is on line 2.
        {"list-with-nul-without-null", {"--files-from", "lists/nul", "music/z.mp2"}, 2, "",
         "songtime: the list lists/nul, line 2" + nul},
        {"list-with-nul-on-line-3", {"--files-from=lists/nul-on-line-3"}, 2, "",
         "songtime: the list lists/nul-on-line-3, line 3" + nul},
        {"list-on-stdin-with-nul", {"--files-from=-"}, 2, "", "songtime: the list on standard input, line 2" + nul,
         "lists/nul"},
        {"list-cannot-be-opened", {"--files-from=/nonexistent/list"}, 2, "",
         "songtime: the list /nonexistent/list could not be opened: No such file or directory\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(ListErrors, SongtimeCliCases, ::testing::ValuesIn(ListErrorCases()), CaseName);

// The exit status of a run is its worst file's, in the order usage (2), not
// read (3), damaged (1), no audio (4, --check only), ok (0).
std::vector<CliCase> ExitStatusCases() {
    const std::string missing = "songtime: nothing-here.mp3: could not be opened: No such file or directory\n";
    return {
        {"exit-check-ok", {"-c", "-t", "--no-header", "music/B.MP3"}, 0, "1\t1\t0\t0\t0\t0\t0\n", ""},
        {"exit-check-no-audio", {"-c", "-t", "--no-header", "music/sub/empty.mpga", "music/B.MP3"}, 4,
         "2\t1\t0\t1\t0\t0\t0\n", ""},
        {"exit-check-damaged-beats-no-audio", {"-c", "-t", "--no-header", "music/sub/empty.mpga", "damaged/cut.mp3"}, 1,
         "2\t0\t1\t1\t0\t0\t0\n", ""},
        {"exit-check-not-opened-beats-damaged", {"-c", "-t", "--no-header", "nothing-here.mp3", "damaged/cut.mp3"}, 3,
         "2\t0\t1\t0\t1\t0\t1\n", missing},
        {"exit-check-read-error-beats-damaged", {"-c", "-t", "--no-header", "damaged/cut.mp3", "/proc/self/mem"}, 3,
         "2\t0\t1\t0\t1\t1\t0\n", "songtime: /proc/self/mem: could not be read: Input/output error; measured up to there\n"},
        {"exit-measure-no-audio-is-ok", {"-t", "--no-header", "music/sub/empty.mpga"}, 0, "1\t0\t0\n", ""},
        {"exit-exact-no-audio-is-ok", {"-x", "-t", "--no-header", "music/sub/empty.mpga"}, 0, "1\t0\n", ""},
        {"exit-measure-not-opened", {"-t", "--no-header", "nothing-here.mp3"}, 3, "0\t0\t0\n", missing},
        {"exit-usage-beats-everything", {"-c", "--files-from=lists/none", "nothing-here.mp3", "damaged"}, 2, "",
         "songtime: the list lists/none could not be opened: No such file or directory\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(ExitStatus, SongtimeCliCases, ::testing::ValuesIn(ExitStatusCases()), CaseName);

// --check --exact: the check's records carry the exact measure's fields.
std::vector<CliCase> CheckExactCases() {
    const std::string dangling = "songtime: trouble/dangling.mp3: could not be opened: No such file or directory\n";
    const std::string cut = "\t23040\t522\t44100\tok\t0.5224489795918368\t0\n";
    return {
        {"check-exact-tsv",
         {"-c", "-x", "damaged/cut.mp3", "music/sub/empty.mpga", "trouble/dangling.mp3"},
         3,
         "path\tverdict\tfinding\tdamage\toffset\tbytes\tframe\trecorded\tfound\tsamples\tms\trate\tstatus\tseconds\terrno\n"
         "damaged/cut.mp3\tdamaged\t\t\t\t\t\t\t" + cut +
             "damaged/cut.mp3\tdamaged\tcut-frame\tdamage\t8340\t200\t20\t417\t200" + cut +
             "music/sub/empty.mpga\tno-frames\t\t\t\t\t\t\t\t0\t0\t\tno-frames\t0\t0\n"
             "trouble/dangling.mp3\topen-failed\t\t\t\t\t\t\t\t\t\t\topen-failed\t\t2\n",
         dangling},
        {"check-exact-csv",
         {"-c", "-x", "-f", "csv", "--no-header", "music/z.mp2"},
         0,
         "music/z.mp2,ok,,,,,,,,34560,720,48000,ok,0.72,0\r\n",
         ""},
        {"check-exact-json",
         {"-c", "-x", "-f", "json", "damaged/cut.mp3"},
         1,
         "{\"path\":\"damaged/cut.mp3\",\"status\":\"ok\",\"verdict\":\"damaged\",\"damage_count\":1,\"note_count\":0,"
         "\"damage\":1,\"information\":0,\"samples\":23040,\"seconds\":0.5224489795918368,\"ms\":522,"
         "\"sample_rate\":44100,\"channels\":2,\"mpeg_version\":10,\"layer\":3,\"audio_frames\":20,"
         "\"audio_bytes\":8340,\"first_frame_offset\":0,\"encoder_delay\":0,\"encoder_padding\":0,\"bitrate\":127706,"
         "\"bitrate_mode\":\"cbr\",\"flags\":[\"cut_frame\"],\"errno\":0,\"findings\":[{\"kind\":\"cut-frame\","
         "\"damage\":true,\"offset\":8340,\"bytes\":200,\"frame\":20,\"recorded\":417,\"found\":200}]}\n",
         ""},
        {"check-exact-table",
         {"-c", "-x", "-f", "table", "damaged/cut.mp3", "trouble/dangling.mp3"},
         3,
         "damaged      damaged/cut.mp3\n"
         "    measure 0:00:00.522, 522 ms, 23040 samples at 44100 Hz\n"
         "    damage cut-frame            at 8340, 200 bytes, frame 20: recorded 417, found 200\n"
         "open-failed  trouble/dangling.mp3\n"
         "2 files: 0 ok, 1 damaged, 1 could not be opened\n",
         dangling},
    };
}

INSTANTIATE_TEST_SUITE_P(CheckExact, SongtimeCliCases, ::testing::ValuesIn(CheckExactCases()), CaseName);

// --format=lines, the form beets' badfiles plugin shows: "PATH: WHAT" for a
// file that is not ok and nothing for one that is, with the exit statuses of
// the other formats.
std::vector<CliCase> LinesCases() {
    const std::string dangling = "songtime: trouble/dangling.mp3: could not be opened: No such file or directory\n";
    return {
        {"lines-clean-file-prints-nothing", {"-c", "-f", "lines", "music/a.mp3"}, 0, "", ""},
        {"lines-damaged-kinds", {"-c", "--format=lines", "damaged", "music/B.MP3"}, 1,
         "damaged/cut.mp3: cut-frame\ndamaged/junk.mp3: junk-between-frames\n", ""},
        // Each kind once, in the order the findings come; the notes (the info frame) left out.
        {"lines-kinds-once-each", {"-c", "-f", "lines", "twice/junk-twice.mp3", "twice/cut-vbr.mp3"}, 1,
         "twice/junk-twice.mp3: junk-between-frames\n"
         "twice/cut-vbr.mp3: tag-crc, cut-frame, frame-count\n",
         ""},
        {"lines-verdicts-of-files-not-damaged",
         {"-c", "-f", "lines", "music/sub/empty.mpga", "trouble/dangling.mp3", "/proc/self/mem", "trouble/fifo.mp3"},
         3,
         "music/sub/empty.mpga: no-frames\ntrouble/dangling.mp3: open-failed\n/proc/self/mem: read-error\n"
         "trouble/fifo.mp3: open-failed\n",
         dangling + "songtime: /proc/self/mem: could not be read: Input/output error; measured up to there\n"
                    "songtime: trouble/fifo.mp3: could not be opened: Invalid argument (a FIFO, not a regular file)\n"},
        {"lines-no-audio-only", {"-c", "-f", "lines", "music/sub/text.Mpa", "music/z.mp2"}, 4,
         "music/sub/text.Mpa: no-frames\n", ""},
        // One line per file, whatever bytes its name holds.
        {"lines-escape-the-path", {"-c", "-f", "lines", "twice/" + kOddName}, 1,
         "twice/odd\\nname\xff.mp3: cut-frame\n", ""},
        {"lines-total-is-the-tables", {"-c", "-t", "-f", "lines", "damaged", "music"}, 1,
         "8 files: 4 ok, 2 damaged, 2 without frames\n", ""},
        // Without --check, the status of each file not measured in full.
        {"lines-measure", {"-f", "lines", "music/sub", "trouble/dangling.mp3", "long/clamped.mp3"}, 3,
         "music/sub/empty.mpga: no-frames\nmusic/sub/text.Mpa: no-frames\ntrouble/dangling.mp3: open-failed\n", dangling},
        {"lines-exact", {"-x", "-f", "lines", "music/sub/empty.mpga", "music/z.mp2"}, 0,
         "music/sub/empty.mpga: no-frames\n", ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Lines, SongtimeCliCases, ::testing::ValuesIn(LinesCases()), CaseName);

// The verdict table of docs/vocabulary.md on its four files and an empty
// one, from a file and from standard input: the library's verdict word and
// the exit status it gives.
TEST(SongtimeCliVerdicts, TheVocabularysFourFiles) {
    const std::string text = "not audio at all\n";
    const struct {
        const char *name;
        Stream stream;
        const char *verdict;
        int exitStatus;
    } cases[] = {
        {"zeros-only", Stream().Zeros(5000), "no-frames", 4},
        // A frame with no header after it starts no stream: its bytes are part of the junk run.
        {"junk-and-one-cut-frame", Stream().Bytes(text).PartialFrame(kL3Frame, 200), "no-frames", 4},
        {"junk-a-frame-and-a-cut-frame", Stream().Bytes(text).Frames(kL3Frame, 1).PartialFrame(kL3Frame, 200),
         "damaged", 1},
        {"clean-stream", Stream().Frames(kL3Frame, 40), "ok", 0},
        {"id3v2-past-the-end-no-frame", Stream().Id3v2Header(0x00, 0x7F, 0x7F, 0x7F).Bytes(text), "damaged", 1},
        {"empty", Stream(), "no-frames", 4},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("file.mp3", c.stream.bytes());
        RunOptions options;
        options.workingDirectory = dir.path().string();
        options.standardInput = dir.Path("file.mp3");
        for (const char *path : {"file.mp3", "-"}) {
            SCOPED_TRACE(path);
            const ProgramResult result = test::RunProgram(kProgram, {"-c", "-f", "json", path}, options);
            ASSERT_FALSE(result.timedOut);
            EXPECT_NE(result.out.find(std::string("\"verdict\":\"") + c.verdict + '"'), std::string::npos) << result.out;
            EXPECT_EQ(result.exitStatus, c.exitStatus);
        }
    }
}

// A pipe is read to its end, however many reads it takes: 24 MB of frames,
// measured from memory as the file is.
TEST_F(SongtimeCli, StandardInputFromAPipe) {
    RunOptions options;
    options.workingDirectory = dir_->path().string();
    const ProgramResult result = test::RunProgram(
        "/bin/sh", {"-c", "cat long/clamped.mp3 | exec \"$0\" --no-header - long/clamped.mp3", kProgram}, options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.out, "-\t2147483647\t23860929\tclamped\nlong/clamped.mp3\t2147483647\t23860929\tclamped\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

// Standard input larger than the memory the program may have is refused
// whole, never measured in part: here an endless device under a 256 MiB
// address space.
TEST_F(SongtimeCli, StandardInputLargerThanMemoryIsRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit in a small address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit in a small address space";
#endif
#endif
    RunOptions options;
    options.workingDirectory = dir_->path().string();
    options.standardInput = "/dev/zero";
    const ProgramResult result = test::RunProgram(
        "/bin/sh", {"-c", "ulimit -v 262144 && exec \"$0\" -x -j 1 --no-header -", kProgram}, options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.out, "-\t\t\t\tread-error\t\t12\n");
    EXPECT_EQ(result.err.rfind("songtime: -: could not be read: Cannot allocate memory (standard input is measured in "
                               "memory, and it is longer than the ",
                               0),
              0u)
        << result.err;
    EXPECT_EQ(result.exitStatus, 3);
}

// Every SONGTIME_FINDING_* and SONGTIME_FLAG_* of the public header has its
// word (docs/vocabulary.md): the macro's name after the prefix, in lower
// case, with '-' (kinds) or '_' (flags) between words. A macro added to the
// header without a word here fails this test.
TEST(SongtimeCliNames, EveryKindAndFlagOfTheHeaderHasItsWord) {
    std::ifstream header(SONGTIME_HEADER_PATH);
    ASSERT_TRUE(header) << SONGTIME_HEADER_PATH;
    const std::regex kind(R"(^#define SONGTIME_FINDING_([A-Z0-9_]+) +([0-9]+)u\b)");
    const std::regex flag(R"(^#define SONGTIME_FLAG_([A-Z0-9_]+) +0x([0-9A-Fa-f]+)u\b)");
    const auto word = [](std::string name, char separator) {
        for (char &c : name) c = c == '_' ? separator : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    };
    int kinds = 0, flags = 0;
    for (std::string line; std::getline(header, line);) {
        std::smatch match;
        if (std::regex_search(line, match, kind) && match[1] != "LAST_DAMAGE") {
            EXPECT_EQ(cli::FindingName(static_cast<uint32_t>(std::stoul(match[2]))), word(match[1], '-')) << line;
            ++kinds;
        } else if (std::regex_search(line, match, flag)) {
            EXPECT_EQ(cli::FlagName(static_cast<uint32_t>(std::stoul(match[2], nullptr, 16))), word(match[1], '_'))
                << line;
            ++flags;
        }
    }
    EXPECT_GE(kinds, 33);
    EXPECT_GE(flags, 15);
    // What this program does not know stays visible: the kind no longer
    // given, a kind of a newer library, a flag bit not yet defined.
    EXPECT_EQ(cli::FindingName(20), "kind-20");
    EXPECT_EQ(cli::FindingName(36), "kind-36");
    EXPECT_EQ(cli::FlagName(0x8000), "flag-0x8000");
    EXPECT_EQ(cli::FlagName(0x80000000u), "flag-0x80000000");
    EXPECT_EQ(cli::FlagNames(SONGTIME_FLAG_ID3V2 | SONGTIME_FLAG_RIFF_WAVE | 0x10000u),
              (std::vector<std::string>{"id3v2", "riff_wave", "flag-0x10000"}));
}

// "-" reads the list from standard input.
TEST_F(SongtimeCli, FilesFromStandardInput) {
    RunOptions options;
    options.workingDirectory = dir_->path().string();
    options.standardInput = dir_->Path("lists/nul");
    const ProgramResult result = test::RunProgram(kProgram, {"-t", "-0", "--files-from", "-"}, options);
    EXPECT_EQ(result.out, "files\tticks\tms\n2\t111700\t1241\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

// --check and --check -j 8 print the same bytes on the whole fixture tree.
TEST_F(SongtimeCli, CheckWithEightJobsPrintsTheSame) {
    const ProgramResult one = Run({"-c", "-j", "1", "-f", "json", "music", "damaged", "long"});
    const ProgramResult eight = Run({"-c", "-j", "8", "-f", "json", "music", "damaged", "long"});
    EXPECT_EQ(one.out, eight.out);
    EXPECT_EQ(one.exitStatus, 1);
    EXPECT_EQ(eight.exitStatus, 1);
}

// --help and the manual page (where a dash is written \-) name every option.
TEST_F(SongtimeCli, HelpAndManualNameEveryOption) {
    const ProgramResult result = Run({"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("Usage: songtime [OPTION]... PATH...\n", 0), 0u);
    std::ifstream manFile(SONGTIME_CLI_MAN_PAGE);
    ASSERT_TRUE(manFile) << SONGTIME_CLI_MAN_PAGE;
    const std::string manPage((std::istreambuf_iterator<char>(manFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(manPage.find(std::string("\"songtime ") + SONGTIME_VERSION_STRING + "\""), std::string::npos);
    for (const std::string option : {"format", "jobs", "all-files", "total", "exact", "no-header", "no-progress",
                                     "files-from", "null", "help", "version", "repair", "output", "output-dir",
                                     "in-place", "backup", "keep-mtime", "break-links", "overwrite", "dry-run",
                                     "drop-crc-failed", "write-info"}) {
        EXPECT_NE(result.out.find("--" + option), std::string::npos) << option;
        std::string manSpelling;
        for (const char c : "--" + option) manSpelling += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(manPage.find(manSpelling), std::string::npos) << manSpelling;
    }
}

// --repair that writes: in place (a backup, the time kept), a new file (refused when it exists, unless
// --overwrite), a tree under --output-dir with -j and a list (directories made only for files written),
// hard links refused unless broken; a repaired file repairs to nothing.
TEST(SongtimeCliRepair, WritesWhereItIsToldAndNowhereElse) {
    TempDir dir;
    const std::vector<uint8_t> junk = Stream().Frames(kL3Frame, 10).Bytes(std::string(100, 'j')).Frames(kL3Frame, 10).bytes();
    const std::vector<uint8_t> repaired = Stream().Frames(kL3Frame, 20).bytes();
    const auto read = [&](const std::string &name) {
        std::ifstream in(dir.Path(name), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const auto run = [&](std::vector<std::string> args) {
        RunOptions options;
        options.workingDirectory = dir.path().string();
        return test::RunProgram(kProgram, std::move(args), options);
    };
    MakeDirectory(dir, "in");
    MakeDirectory(dir, "in/a");
    MakeDirectory(dir, "in/b");
    dir.Write("in/a/junk.mp3", junk);
    dir.Write("in/b/clean.mp3", repaired);
    dir.Write("song.mp3", junk);
    struct stat before {};
    ASSERT_EQ(stat(dir.Path("song.mp3").c_str(), &before), 0);

    ProgramResult r = run({"--repair", "--in-place", "--backup", "--keep-mtime", "-f", "lines", "song.mp3"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "song.mp3: repaired\n");
    EXPECT_EQ(read("song.mp3"), repaired);
    EXPECT_EQ(read("song.mp3~"), junk);
    struct stat after {};
    ASSERT_EQ(stat(dir.Path("song.mp3").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    r = run({"--repair", "--in-place", "--no-header", "song.mp3"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "song.mp3\tnothing-to-repair\t\t\t\t\t\t\tunchanged\tsong.mp3\t8340\t8340\t0\t20\t\t\t0\n");

    r = run({"--repair", "-o", "new.mp3", "--no-header", "-f", "lines", "in/a/junk.mp3"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(read("new.mp3"), repaired);
    r = run({"--repair", "-o", "new.mp3", "-f", "lines", "in/a/junk.mp3"});
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.out, "in/a/junk.mp3: failed (refused: output-exists)\n");
    EXPECT_EQ(r.err, "songtime: in/a/junk.mp3: not repaired: new.mp3 exists (--overwrite replaces it); nothing was written\n");
    r = run({"--repair", "-o", "new.mp3", "--overwrite", "-f", "lines", "in/a/junk.mp3"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;

    dir.Write("list", Bytes("in/a/junk.mp3\nin/b/clean.mp3\n"));
    r = run({"--repair", "--output-dir", "out", "-j", "4", "--files-from", "list", "-t", "-f", "json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "{\"files\":2,\"repaired\":1,\"nothing_to_repair\":1,\"partial\":0,\"failed\":0,\"removed_bytes\":100}\n");
    EXPECT_EQ(read("out/in/a/junk.mp3"), repaired);
    EXPECT_EQ(read("in/a/junk.mp3"), junk);
    struct stat none {};
    EXPECT_NE(stat(dir.Path("out/in/b").c_str(), &none), 0) << "a directory made for a file with nothing to repair";

    ASSERT_EQ(link(dir.Path("in/a/junk.mp3").c_str(), dir.Path("in/a/other.mp3").c_str()), 0);
    r = run({"--repair", "--in-place", "-f", "lines", "in/a/junk.mp3"});
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.err, "songtime: in/a/junk.mp3: not repaired: the file has other hard links (--break-links replaces "
                     "this name only); nothing was written\n");
    EXPECT_EQ(read("in/a/junk.mp3"), junk);
    r = run({"--repair", "--in-place", "--break-links", "-f", "lines", "in/a/junk.mp3"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(read("in/a/junk.mp3"), repaired);
    EXPECT_EQ(read("in/a/other.mp3"), junk);
}

// The terminal default is the table, with its total line; a run this short
// shows no progress line (it waits a second before it draws one).
TEST_F(SongtimeCli, TerminalGetsTheTable) {
    RunOptions options;
    options.workingDirectory = dir_->path().string();
    const ProgramResult result = test::RunProgramOnTerminal(kProgram, {"music/B.MP3", "music/z.mp2"}, options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out,
              "    DURATION        MS       TICKS  STATUS       PATH\n"
              " 0:00:02.605      2605      234500  ok           music/B.MP3\n"
              " 0:00:00.720       720       64800  ok           music/z.mp2\n"
              " 0:00:03.325      3325      299300  total        2 files\n");
}

// On a terminal, tsv and csv escape what the table escapes, so a name cannot
// clear the screen or break a line.
TEST_F(SongtimeCli, TsvAndCsvOnATerminalEscapeControlCharacters) {
    RunOptions options;
    options.workingDirectory = dir_->path().string();
    const std::vector<std::string> names = {"screen/" + kClearScreenName, "trouble/" + kOddName};
    struct {
        const char *format;
        std::string out;
    } const cases[] = {
        {"tsv",
         "path\tticks\tms\tstatus\n"
         "screen/clear\\x1b[2J.mp3\t2345\t26\tok\n"
         "trouble/odd\\nname\\xff.mp3\t46900\t521\tok\n"},
        // CSV's own CR LF, after the terminal's CR LF has come back as LF.
        {"csv",
         "path,ticks,ms,status\r\n"
         "screen/clear\\x1b[2J.mp3,2345,26,ok\r\n"
         "trouble/odd\\nname\\xff.mp3,46900,521,ok\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<std::string> args = {"-f", c.format};
        args.insert(args.end(), names.begin(), names.end());
        const ProgramResult result = test::RunProgramOnTerminal(kProgram, args, options);
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, c.out);
    }
}

// --help and --version fail like a run does when standard output cannot be written.
TEST(SongtimeCliOutput, HelpAndVersionReportAFullDisk) {
    for (const char *option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const ProgramResult result =
            test::RunProgram("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", kProgram, option});
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 3);
        EXPECT_EQ(result.err, "songtime: standard output: No space left on device\n");
    }
}

// A run whose records cannot be written ends with the status of a file not
// read, and so does a check of a clean file.
TEST_F(SongtimeCli, RecordsThatCannotBeWrittenGiveStatus3) {
    RunOptions options;
    options.workingDirectory = dir_->path().string();
    for (const char *query : {"-t", "-x", "-c"}) {
        SCOPED_TRACE(query);
        const ProgramResult result = test::RunProgram(
            "/bin/sh", {"-c", "exec \"$0\" \"$1\" music/z.mp2 >/dev/full", kProgram, query}, options);
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 3);
        EXPECT_EQ(result.err, "songtime: standard output: No space left on device\n");
    }
}

// A file the walker needs minutes for: 64 GiB of holes, read back as zeros,
// without a frame. The tests stop the runs on it long before the end.
class SongtimeCliLongRun : public ::testing::Test {
protected:
    static constexpr off_t kEndlessBytes = off_t{64} << 30;

    void SetUp() override {
        const int fd = open(dir_.Path("endless.mp3").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const bool sized = ftruncate(fd, kEndlessBytes) == 0;
        close(fd);
        if (!sized) GTEST_SKIP() << "the temporary file system cannot hold a 64 GiB sparse file";
        options_.workingDirectory = dir_.path().string();
    }

    TempDir dir_;
    RunOptions options_;
};

// Each progress line drawn in `out` (the text after each erase), from `from` on.
std::vector<std::string> ProgressDraws(const std::string &out, size_t from = 0) {
    std::vector<std::string> draws;
    for (size_t at = out.find(kEraseLine, from); at != std::string::npos;) {
        const size_t start = at + kEraseLine.size();
        const size_t next = out.find('\r', start);
        draws.push_back(out.substr(start, next == std::string::npos ? std::string::npos : next - start));
        at = next == std::string::npos ? next : out.find(kEraseLine, next);
    }
    return draws;
}

// On a 40-column terminal the line is cut to 39 columns; after the terminal
// shrinks to 20 (SIGWINCH), to 19. Nothing wraps.
TEST_F(SongtimeCliLongRun, ProgressLineFitsTheTerminalAndFollowsItsSize) {
    test::TerminalSession session(kProgram, {"-j", "1", "endless.mp3"}, 40, options_);
    ASSERT_TRUE(session.Started());
    // The first draw comes after a second.
    ASSERT_TRUE(session.ReadUntil("files/s", 0, 20s)) << session.Output();
    const size_t resizedAt = session.Output().size();
    session.Resize(20);
    ASSERT_TRUE(session.ReadUntil(kEraseLine + "songtime: 0/1 files\r", resizedAt, 20s)) << session.Output();
    session.Signal(SIGINT);
    EXPECT_EQ(session.Finish(30s), 130);

    const std::string &out = session.Output();
    const std::vector<std::string> before = ProgressDraws(out.substr(0, resizedAt));
    ASSERT_FALSE(before.empty());
    for (const std::string &draw : before) EXPECT_LE(draw.size(), 39u) << draw;
    EXPECT_EQ(before.front(), "songtime: 0/1 files, 0 files/s, --:-- l");
    const std::vector<std::string> after = ProgressDraws(out, resizedAt);
    const auto narrow = std::find(after.begin(), after.end(), "songtime: 0/1 files");
    ASSERT_NE(narrow, after.end());
    for (auto draw = narrow; draw != after.end(); ++draw) EXPECT_LE(draw->size(), 19u) << *draw;
}

// SIGINT and SIGTERM take the progress line off the screen, then the program
// exits with the status a shell gives a process the signal killed.
TEST_F(SongtimeCliLongRun, StopSignalsEraseTheLineAndGiveTheirStatus) {
    const struct {
        int signalNumber;
        int exitStatus;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.signalNumber);
        test::TerminalSession session(kProgram, {"-j", "1", "endless.mp3"}, 80, options_);
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.ReadUntil("files/s", 0, 20s)) << session.Output();
        session.Signal(c.signalNumber);
        EXPECT_EQ(session.Finish(30s), c.exitStatus);
        const std::string &out = session.Output();
        ASSERT_GE(out.size(), kEraseLine.size());
        EXPECT_EQ(out.substr(out.size() - kEraseLine.size()), kEraseLine) << out;
    }
}

// The context switches of a process's main thread so far (its thread id is the process id).
long MainThreadSwitches(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    long switches = 0;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key;
        long count = 0;
        if (fields >> key >> count && (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:"))
            switches += count;
    }
    return switches;
}

// While a worker measures, the output loop sleeps until it is told a file
// is done: over a second it wakes no more than a few times (polling every
// 200 microseconds would wake it thousands of times).
TEST_F(SongtimeCliLongRun, OutputLoopSleepsWhileFilesAreMeasured) {
    test::TerminalSession session(kProgram, {"-j", "1", "--no-progress", "endless.mp3"}, 80, options_);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.ReadUntil("PATH", 0, 20s)) << session.Output();
    std::this_thread::sleep_for(200ms);
    const long before = MainThreadSwitches(session.Pid());
    std::this_thread::sleep_for(1s);
    const long after = MainThreadSwitches(session.Pid());
    EXPECT_GT(before, 0);
    EXPECT_LE(after - before, 5);
    session.Signal(SIGTERM);
    EXPECT_EQ(session.Finish(30s), 143);
}

// Worker count must not change a byte of any output: many files in nested
// directories, with failures among them, in every format.
TEST(SongtimeCliJobs, OneWorkerAndEightPrintTheSame) {
    TempDir dir;
    const test::FrameSpec kinds[] = {kL3Frame, kL2Frame, kL1Frame, test::kSlowFrame};
    int64_t ticks = 0;
    int64_t ms = 0;
    int files = 0;
    MakeDirectory(dir, "tree");
    for (int artist = 0; artist < 6; ++artist) {
        const std::string artistDir = "tree/artist-" + std::to_string(artist);
        MakeDirectory(dir, artistDir);
        for (int album = 0; album < 5; ++album) {
            const std::string albumDir = artistDir + "/album-" + std::to_string(album);
            MakeDirectory(dir, albumDir);
            for (int track = 0; track < 12; ++track) {
                const test::FrameSpec &kind = kinds[(artist + album + track) % 4];
                const int count = 1 + (artist * 131 + album * 17 + track * 7) % 90;
                dir.Write(albumDir + "/track-" + std::to_string(track) + ".mp3",
                          Stream().Id3v2(static_cast<uint32_t>(track * 100)).Frames(kind, count).bytes());
                ticks += int64_t{count} * kind.ticks;
                ms += int64_t{count} * kind.ticks / 90;
                ++files;
            }
            dir.Write(albumDir + "/empty.mp3", {});
            ++files;
        }
        MakeSymlink(dir, "../missing.mp3", artistDir + "/gone.mp3");
        ASSERT_EQ(mkfifo(dir.Path(artistDir + "/pipe.mp3").c_str(), 0644), 0);
        MakeSymlink(dir, "..", artistDir + "/up");
    }
    RunOptions options;
    options.workingDirectory = dir.path().string();
    for (const char *format : {"tsv", "csv", "json", "table"}) {
        SCOPED_TRACE(format);
        const ProgramResult one = test::RunProgram(kProgram, {"-j", "1", "-f", format, "tree"}, options);
        const ProgramResult eight = test::RunProgram(kProgram, {"-j", "8", "-f", format, "tree"}, options);
        ASSERT_FALSE(one.timedOut || eight.timedOut);
        EXPECT_EQ(one.out, eight.out);
        EXPECT_EQ(one.err, eight.err);
        EXPECT_EQ(one.exitStatus, 3);
        EXPECT_EQ(eight.exitStatus, 3);
        // One gone.mp3, one pipe.mp3 and one up per artist, each a line on stderr.
        EXPECT_EQ(std::count(eight.err.begin(), eight.err.end(), '\n'), 3 * 6);
    }
    const ProgramResult total = test::RunProgram(kProgram, {"-j", "8", "--total", "--no-header", "tree"}, options);
    EXPECT_EQ(total.out, std::to_string(files) + "\t" + std::to_string(ticks) + "\t" + std::to_string(ms) + "\n");
}

// Regression: /dev/stdin fed from /dev/zero was read for ever.
TEST_F(SongtimeCli, StandardInputFromAnEndlessDevice) {
    RunOptions options;
    options.workingDirectory = dir_->path().string();
    options.standardInput = "/dev/zero";
    options.deadline = std::chrono::seconds(20);
    const ProgramResult result = test::RunProgram(kProgram, {"/dev/stdin"}, options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.out, "path\tticks\tms\tstatus\n/dev/stdin\t0\t\topen-failed\n");
    EXPECT_EQ(result.err,
              "songtime: /dev/stdin: could not be opened: Invalid argument (a character device, not a regular file)\n");
    EXPECT_EQ(result.exitStatus, 3);
}

// Regression: the program looked at the name with stat, then the library
// opened it, so a FIFO renamed onto the name in between blocked the run for
// ever (18 runs of 75). Another thread keeps putting a FIFO and a regular
// file in place of the name while the program measures it again and again.
TEST(SongtimeCliRace, FifoRenamedOntoTheNameNeverBlocks) {
    TempDir dir;
    const std::vector<uint8_t> audio = Stream().Frames(kL3Frame, 10).bytes();
    dir.Write("x.mp3", audio);
    test::FifoSwapper swapper(dir, "x.mp3", audio);
    RunOptions options;
    options.workingDirectory = dir.path().string();
    options.deadline = std::chrono::seconds(10);
    int measured = 0, passedOver = 0, hung = 0, other = 0;
    for (int run = 0; run < 75; ++run) {
        const ProgramResult result = test::RunProgram(kProgram, {"-j", "1", "--no-header", "x.mp3"}, options);
        if (result.timedOut)
            ++hung;
        else if (result.exitStatus == 0 && result.out == "x.mp3\t23450\t260\tok\n")
            ++measured;
        else if (result.exitStatus == 3 && result.out == "x.mp3\t0\t\topen-failed\n" &&
                 (result.err == "songtime: x.mp3: could not be opened: Invalid argument (a FIFO, not a regular file)\n" ||
                  // a regular file again by the time the message is written
                  result.err == "songtime: x.mp3: could not be opened: Invalid argument\n"))
            ++passedOver;
        else
            ADD_FAILURE() << "status " << result.exitStatus << "\n" << result.out << result.err, ++other;
    }
    swapper.Stop();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(measured + passedOver, 75);
    EXPECT_GT(swapper.swaps(), 0);
}

// Files and directories the user may not read. Root reads everything whatever
// the mode bits say, so under root the program runs as nobody (uid 65534).
TEST(SongtimeCliPermissions, UnreadableFileAndDirectory) {
    TempDir dir;
    const bool asNobody = geteuid() == 0;
    // mkdtemp makes the directory 0700; nobody must be able to enter it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    MakeDirectory(dir, "locked");
    MakeDirectory(dir, "locked/closed");
    dir.Write("locked/closed/inside.mp3", Stream().Frames(kL3Frame, 10).bytes());
    dir.Write("locked/open.mp3", Stream().Frames(kL3Frame, 10).bytes());
    dir.Write("locked/secret.mp3", Stream().Frames(kL3Frame, 10).bytes());
    ASSERT_EQ(chmod(dir.Path("locked/closed").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.Path("locked/secret.mp3").c_str(), 0), 0);

    RunOptions options;
    options.workingDirectory = dir.path().string();
    options.asNobody = asNobody;
    const ProgramResult result = test::RunProgram(kProgram, {"locked"}, options);
    if (asNobody && (result.exitStatus == test::kCannotExec || result.exitStatus == test::kCannotDropPrivileges))
        GTEST_SKIP() << "cannot run the program as nobody (is the build directory readable by others?)";
    // Let TempDir remove what it made.
    chmod(dir.Path("locked/closed").c_str(), 0755);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.out,
              "path\tticks\tms\tstatus\n"
              "locked/open.mp3\t23450\t260\tok\n"
              "locked/secret.mp3\t0\t\topen-failed\n");
    EXPECT_EQ(result.err,
              "songtime: locked/closed: cannot read directory: Permission denied\n"
              "songtime: locked/secret.mp3: could not be opened: Permission denied\n");
    EXPECT_EQ(result.exitStatus, 3);
}

}  // namespace
}  // namespace songtime
