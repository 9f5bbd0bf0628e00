// The songtime command, run as a separate program on fixture trees: records, order, statuses, quoting, exit codes.
#include "songtime.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fifo_swapper.h"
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

        MakeDirectory(d, "damaged");
        d.Write("damaged/junk.mp3", Stream().Frames(kL3Frame, 10).Bytes(std::string(100, 'j')).Frames(kL3Frame, 10).bytes());
        d.Write("damaged/cut.mp3", Stream().Frames(kL3Frame, 20).PartialFrame(kL3Frame, 200).bytes());
    }
    static void TearDownTestSuite() { dir_.reset(); }

protected:
    static ProgramResult Run(std::vector<std::string> args) {
        RunOptions options;
        options.workingDirectory = dir_->path().string();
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
    "songtime: trouble/dangling.mp3: No such file or directory\n"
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

        // Loops, FIFOs and dangling links are reported in order and passed over;
        // a link to a directory elsewhere is followed.
        {"trouble-tsv",
         {"trouble"},
         1,
         "path\tticks\tms\tstatus\n"
         "trouble/again/c.mp1\t28800\t320\tok\n"
         "trouble/comma,\"quote\".mp3\t11725\t130\tok\n"
         "trouble/dangling.mp3\t0\t\topen-failed\n"
         "trouble/good.mp3\t23450\t260\tok\n"
         "trouble/odd\\nname\xff.mp3\t46900\t521\tok\n",
         kTroubleErrors},
        {"trouble-csv",
         {"-f", "csv", "trouble"},
         1,
         "path,ticks,ms,status\r\n"
         "trouble/again/c.mp1,28800,320,ok\r\n"
         "\"trouble/comma,\"\"quote\"\".mp3\",11725,130,ok\r\n"
         "trouble/dangling.mp3,0,,open-failed\r\n"
         "trouble/good.mp3,23450,260,ok\r\n"
         "\"trouble/odd\nname\xff.mp3\",46900,521,ok\r\n",
         kTroubleErrors},
        {"trouble-json",
         {"-f", "json", "trouble"},
         1,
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
         1,
         " 0:00:00.521       521       46900  ok           trouble/odd\\nname\\xff.mp3\n"
         "           -         -           0  open-failed  trouble/dangling.mp3\n"
         "           -         -           0  open-failed  no\\tsuch\\xfe\\x01.mp3\n"
         " 0:00:00.521       521       46900  total        1 file, 2 could not be opened\n",
         "songtime: trouble/dangling.mp3: No such file or directory\n"
         "songtime: no\\tsuch\\xfe\\x01.mp3: No such file or directory\n"},
        {"fifo-named-is-never-opened",
         {"trouble/fifo.mp3", "music/z.mp2"},
         1,
         "path\tticks\tms\tstatus\nmusic/z.mp2\t64800\t720\tok\n",
         "songtime: trouble/fifo.mp3: a FIFO, passed over\n"},
        {"device-is-never-opened", {"/dev/null"}, 1, "path\tticks\tms\tstatus\n",
         "songtime: /dev/null: a character device, passed over\n"},
        // Regression: /dev/zero was read for ever, /dev/urandom gave minutes of "audio".
        {"endless-devices-are-never-read",
         {"/dev/zero", "/dev/urandom", "music/z.mp2"},
         1,
         "path\tticks\tms\tstatus\nmusic/z.mp2\t64800\t720\tok\n",
         "songtime: /dev/zero: a character device, passed over\n"
         "songtime: /dev/urandom: a character device, passed over\n"},
        {"missing-named-file",
         {"nothing-here.mp3", "music/z.mp2"},
         1,
         "path\tticks\tms\tstatus\nnothing-here.mp3\t0\t\topen-failed\nmusic/z.mp2\t64800\t720\tok\n",
         "songtime: nothing-here.mp3: No such file or directory\n"},
        // An error still counts as an error under --total.
        {"total-with-a-failure", {"-t", "music/z.mp2", "nothing-here.mp3"}, 1, "files\tticks\tms\n1\t64800\t720\n",
         "songtime: nothing-here.mp3: No such file or directory\n"},

        {"usage-no-path", {}, 2, "", "songtime: no file or directory given\n" + kTryHelp},
        {"usage-unknown-option", {"--frobnicate", "music"}, 2, "",
         "songtime: unknown or ambiguous option '--frobnicate'\n" + kTryHelp},
        {"usage-unknown-short-option", {"-y", "music"}, 2, "", "songtime: unknown option '-y'\n" + kTryHelp},
        {"usage-unknown-format", {"--format", "xml", "music"}, 2, "",
         "songtime: unknown format (use table, tsv, csv or json): 'xml'\n" + kTryHelp},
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

class SongtimeCliCases : public SongtimeCli, public ::testing::WithParamInterface<CliCase> {};

TEST_P(SongtimeCliCases, PrintsRecordsErrorsAndStatus) {
    const CliCase &c = GetParam();
    const ProgramResult result = Run(c.args);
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
    return {
        {"exact-tsv",
         {"-x", "music"},
         0,
         "path\tsamples\tms\trate\tstatus\n"
         "music/B.MP3\t115200\t2612\t44100\tok\n"
         "music/a.mp3\t57600\t1200\t48000\tok\n"
         "music/sub/deep/c.mp1\t15360\t348\t44100\tok\n"
         "music/sub/empty.mpga\t0\t0\t0\tno-frames\n"
         "music/sub/text.Mpa\t0\t0\t0\tno-frames\n"
         "music/z.mp2\t34560\t720\t48000\tok\n",
         ""},
        {"exact-table",
         {"--exact", "-f", "table", "music/B.MP3", "music/sub/deep", "trouble/dangling.mp3"},
         1,
         // The duration and ms columns hold three times the longest duration a record can have.
         "      DURATION           MS       SAMPLES    RATE  STATUS       PATH\n"
         "   0:00:02.612         2612        115200   44100  ok           music/B.MP3\n"
         "   0:00:00.348          348         15360   44100  ok           music/sub/deep/c.mp1\n"
         "             -            -             -       -  open-failed  trouble/dangling.mp3\n"
         "   0:00:02.960         2960                        total        2 files, 1 could not be opened\n",
         "songtime: trouble/dangling.mp3: No such file or directory\n"},
        {"exact-csv",
         {"-x", "-f", "csv", "trouble/comma,\"quote\".mp3", "trouble/dangling.mp3"},
         1,
         "path,samples,ms,rate,status\r\n"
         "\"trouble/comma,\"\"quote\"\".mp3\",5760,130,44100,ok\r\n"
         "trouble/dangling.mp3,,,,open-failed\r\n",
         "songtime: trouble/dangling.mp3: No such file or directory\n"},
        // Every field of the structure; the tags show in the flags.
        {"exact-json",
         {"-x", "-f", "json", "music/a.mp3", "music/sub/empty.mpga", "trouble/dangling.mp3"},
         1,
         "{\"path\":\"music/a.mp3\",\"samples\":57600,\"ms\":1200,\"sample_rate\":48000,\"channels\":2,"
         "\"mpeg_version\":10,\"layer\":2,\"audio_frames\":50,\"audio_bytes\":28800,\"first_frame_offset\":510,"
         "\"encoder_delay\":0,\"encoder_padding\":0,\"bitrate\":192000,\"bitrate_mode\":\"cbr\","
         "\"flags\":[\"id3v2\",\"id3v1\"],\"status\":\"ok\"}\n"
         "{\"path\":\"music/sub/empty.mpga\",\"samples\":0,\"ms\":0,\"sample_rate\":0,\"channels\":0,"
         "\"mpeg_version\":0,\"layer\":0,\"audio_frames\":0,\"audio_bytes\":0,\"first_frame_offset\":0,"
         "\"encoder_delay\":0,\"encoder_padding\":0,\"bitrate\":0,\"bitrate_mode\":null,\"flags\":[],"
         "\"status\":\"no-frames\"}\n"
         "{\"path\":\"trouble/dangling.mp3\",\"samples\":null,\"ms\":null,\"sample_rate\":null,\"channels\":null,"
         "\"mpeg_version\":null,\"layer\":null,\"audio_frames\":null,\"audio_bytes\":null,"
         "\"first_frame_offset\":null,\"encoder_delay\":null,\"encoder_padding\":null,\"bitrate\":null,"
         "\"bitrate_mode\":null,\"flags\":null,\"status\":\"open-failed\"}\n",
         "songtime: trouble/dangling.mp3: No such file or directory\n"},
        {"exact-total-tsv", {"-x", "-t", "music"}, 0, "files\tms\n6\t4880\n", ""},
        {"exact-total-json", {"-tx", "-f", "json", "music"}, 0, "{\"files\":6,\"ms\":4880}\n", ""},
        {"exact-fifo-passed-over", {"-x", "--no-header", "trouble/fifo.mp3"}, 1, "",
         "songtime: trouble/fifo.mp3: a FIFO, passed over\n"},
        // A read that fails part-way (here at once: /proc/self/mem at address
        // 0) is reported, and the record shows what was measured.
        {"exact-read-error", {"-x", "--no-header", "/proc/self/mem"}, 1, "/proc/self/mem\t0\t0\t0\tread-error\n",
         "songtime: /proc/self/mem: read error; measured up to there\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(Exact, SongtimeCliCases, ::testing::ValuesIn(ExactCases()),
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
        {"check-table", {"-c", "-f", "table", "damaged/junk.mp3", "music/z.mp2", "trouble/dangling.mp3"}, 1,
         "damaged      damaged/junk.mp3\n"
         "    damage junk-between-frames  at 4170, 100 bytes, frame 10\n"
         "ok           music/z.mp2\n"
         "open-failed  trouble/dangling.mp3\n"
         "3 files: 1 ok, 1 damaged, 1 could not be read\n",
         "songtime: trouble/dangling.mp3: No such file or directory\n"},
        {"check-json", {"-c", "-f", "json", "damaged/cut.mp3", "trouble/dangling.mp3"}, 1,
         "{\"path\":\"damaged/cut.mp3\",\"verdict\":\"damaged\",\"damage\":1,\"information\":0,\"samples\":23040,"
         "\"ms\":522,\"findings\":[{\"kind\":\"cut-frame\",\"damage\":true,\"offset\":8340,\"bytes\":200,\"frame\":20,"
         "\"recorded\":417,\"found\":200}]}\n"
         "{\"path\":\"trouble/dangling.mp3\",\"verdict\":\"open-failed\",\"findings\":[]}\n",
         "songtime: trouble/dangling.mp3: No such file or directory\n"},
        {"check-read-error", {"-c", "--no-header", "/proc/self/mem"}, 1,
         "/proc/self/mem\tread-error\t\t\t\t\t\t\t\n/proc/self/mem\tread-error\tread-error\tdamage\t0\t0\t0\t\t\n",
         "songtime: /proc/self/mem: read error; measured up to there\n"},
        {"check-total", {"-c", "-t", "damaged", "music"}, 1, "files\tok\tdamaged\tno_frames\tfailed\n8\t4\t2\t2\t0\n", ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Check, SongtimeCliCases, ::testing::ValuesIn(CheckCases()),
                         [](const ::testing::TestParamInfo<CliCase> &testInfo) {
                             std::string name = testInfo.param.name;
                             for (char &ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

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
                                     "help", "version"}) {
        EXPECT_NE(result.out.find("--" + option), std::string::npos) << option;
        std::string manSpelling;
        for (const char c : "--" + option) manSpelling += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(manPage.find(manSpelling), std::string::npos) << manSpelling;
    }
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
        EXPECT_EQ(result.exitStatus, 1);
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
        EXPECT_EQ(one.exitStatus, 1);
        EXPECT_EQ(eight.exitStatus, 1);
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
    EXPECT_EQ(result.out, "path\tticks\tms\tstatus\n");
    EXPECT_EQ(result.err, "songtime: /dev/stdin: a character device, passed over\n");
    EXPECT_EQ(result.exitStatus, 1);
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
        else if (result.exitStatus == 1 && (result.err == "songtime: x.mp3: a FIFO, passed over\n" ||
                                            // a regular file again by the time the message is written
                                            result.err == "songtime: x.mp3: not a regular file, passed over\n"))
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
              "songtime: locked/secret.mp3: Permission denied\n");
    EXPECT_EQ(result.exitStatus, 1);
}

}  // namespace
}  // namespace songtime
