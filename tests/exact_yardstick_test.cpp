// The exact measure against libmpg123: files encoded here with lame and twolame must give libmpg123's gapless sample count.
#include "exact_walk.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "wav_file.h"

namespace songtime {
namespace {

using test::Wav;

// The name is also the stem of the files written for the row, so it must be unique and hold no
// single quote, which would end the quoting in the shell command. The options are pasted in
// unquoted, so that the shell splits them into words.
struct Encoding {
    const char *name;
    const char *encoder;  // SONGTIME_LAME or SONGTIME_TWOLAME
    uint32_t rate;
    uint16_t channels;
    uint32_t frames;       // of PCM input
    const char *options;
};

// No input length is a multiple of 1152 or 576, so whole frames alone cannot add up to it: 123457
// is 107 frames of 1152 and 193 samples more.
const std::vector<Encoding> &Encodings() {
    static const std::vector<Encoding> encodings = {
        {"lame-cbr-128", SONGTIME_LAME, 44100, 2, 123457, "-b 128"},
        {"lame-cbr-320-48k", SONGTIME_LAME, 48000, 2, 99991, "-b 320"},
        {"lame-cbr-32k", SONGTIME_LAME, 32000, 2, 77777, "-b 96"},
        {"lame-vbr", SONGTIME_LAME, 44100, 2, 150001, "-V 2"},
        {"lame-vbr-fast", SONGTIME_LAME, 44100, 2, 88888, "-V 6"},
        {"lame-abr", SONGTIME_LAME, 44100, 2, 130003, "--abr 160"},
        {"lame-mono", SONGTIME_LAME, 44100, 1, 100003, "-m m -b 64"},
        {"lame-crc", SONGTIME_LAME, 44100, 2, 90001, "-p -b 160"},
        {"lame-crc-vbr", SONGTIME_LAME, 44100, 2, 90001, "-p -V 3"},
        {"lame-mpeg2-22k", SONGTIME_LAME, 22050, 2, 60001, "-b 64"},
        {"lame-mpeg2-24k-vbr", SONGTIME_LAME, 24000, 2, 60001, "-V 5"},
        {"lame-mpeg2-16k-mono", SONGTIME_LAME, 16000, 1, 40001, "-b 32"},
        {"lame-mpeg25-8k", SONGTIME_LAME, 8000, 1, 30001, "-b 16"},
        {"lame-mpeg25-11k-vbr", SONGTIME_LAME, 11025, 2, 30001, "-V 6"},
        {"lame-mpeg25-12k", SONGTIME_LAME, 12000, 2, 30001, "-b 24"},
        {"lame-resampled-mpeg25", SONGTIME_LAME, 44100, 2, 80000, "--resample 8 -b 16"},
        {"lame-no-tag-cbr", SONGTIME_LAME, 44100, 2, 100001, "-t -b 128"},
        {"lame-no-tag-vbr", SONGTIME_LAME, 44100, 2, 100001, "-t -V 4"},
        {"lame-no-tag-mpeg2", SONGTIME_LAME, 22050, 1, 50001, "-t -b 40"},
        {"lame-no-tag-mpeg25", SONGTIME_LAME, 8000, 1, 20001, "-t -b 8"},
        {"lame-free-format", SONGTIME_LAME, 44100, 2, 80001, "--freeformat -b 400"},
        {"twolame-192-48k", SONGTIME_TWOLAME, 48000, 2, 100001, "-b 192"},
        {"twolame-44k", SONGTIME_TWOLAME, 44100, 2, 100001, "-b 224"},
        {"twolame-32k-mono", SONGTIME_TWOLAME, 32000, 1, 70001, "-m m -b 96"},
        {"twolame-crc", SONGTIME_TWOLAME, 44100, 2, 70001, "-p -b 192"},
        {"twolame-padded", SONGTIME_TWOLAME, 44100, 2, 70001, "-d -b 128"},
        {"twolame-vbr", SONGTIME_TWOLAME, 48000, 2, 70001, "-v"},
        {"twolame-free-format", SONGTIME_TWOLAME, 48000, 2, 70001, "--freeformat -b 200"},
        {"twolame-mpeg2-24k", SONGTIME_TWOLAME, 24000, 2, 50001, "-b 96"},
        {"twolame-mpeg2-22k", SONGTIME_TWOLAME, 22050, 2, 50001, "-b 64"},
        {"twolame-mpeg2-16k-mono", SONGTIME_TWOLAME, 16000, 1, 40001, "-m m -b 32"},
    };
    return encodings;
}

// The other fields mean something only when ok is true; a failure part-way can leave some of them
// filled in.
struct Mpg123Count {
    bool ok;
    int64_t samples;
    long rate;
    int channels;
};

// libmpg123's gapless count: the whole file scanned, MPG123_GAPLESS on.
Mpg123Count CountWithMpg123(const std::string &path) {
    // Starts as a failure, so that the early return and any step that fails below need not set
    // anything.
    Mpg123Count count{false, 0, 0, 0};
    int error = 0;
    mpg123_handle *handle = mpg123_new(nullptr, &error);
    if (handle == nullptr) return count;
    // MPG123_ADD_FLAGS adds to the handle's default flags, where MPG123_FLAGS would replace them.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    int encoding = 0;
    // The order matters: the scan needs an open file, and it must come before mpg123_length, which
    // may otherwise give only an estimate from the stream's start.
    if (mpg123_open(handle, path.c_str()) == MPG123_OK && mpg123_scan(handle) == MPG123_OK &&
        mpg123_getformat(handle, &count.rate, &count.channels, &encoding) == MPG123_OK) {
        // A negative length is libmpg123's error code, not a count, so it leaves ok false.
        count.samples = mpg123_length(handle);
        count.ok = count.samples >= 0;
    }
    // Reached whether or not the steps above succeeded, so the handle is released in both cases.
    mpg123_close(handle);
    mpg123_delete(handle);
    return count;
}

class Yardstick : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#if MPG123_API_VERSION < 46
        // Older libraries need this call before the first handle is made; doing it once for the
        // suite is enough.
        mpg123_init();
#endif
    }
};

TEST_F(Yardstick, EncodedFilesGiveLibmpg123sGaplessCount) {
    // Skips only when both encoders are absent. With one installed, the loop passes over the
    // other's rows, and the total printed at the end shows how many were compared.
    if (!std::filesystem::exists(SONGTIME_LAME) && !std::filesystem::exists(SONGTIME_TWOLAME)) {
        GTEST_SKIP() << "neither lame nor twolame is installed";
    }
    test::TempDir dir;
    int compared = 0;
    int equal = 0;
    for (const Encoding &e : Encodings()) {
        SCOPED_TRACE(e.name);
        if (!std::filesystem::exists(e.encoder)) continue;
        const std::string wav = dir.Write(std::string(e.name) + ".wav", Wav(e.rate, e.channels, e.frames));
        const std::string mp3 = dir.Path(std::string(e.name) + ".mpa");
        const std::string command = std::string("'") + e.encoder + "' --quiet " + e.options + " '" + wav + "' '" + mp3 + "'";
        // An encoder that refuses its options ends the whole test here, so the rows after it are
        // not tried.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        const Mpg123Count reference = CountWithMpg123(mp3);
        ASSERT_TRUE(reference.ok) << "libmpg123 cannot scan " << mp3;
        std::FILE *file = std::fopen(mp3.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        SongInfo info{};
        info.size = sizeof info;
        EXPECT_EQ(MeasureExactStream(file, info), SONGTIME_MEASURED);
        std::fclose(file);
        // The yardstick is libmpg123's count and not e.frames, because the encoder may change the
        // number of samples: 80000 samples resampled from 44100 to 8000 Hz last as long as about
        // 14512.
        EXPECT_EQ(static_cast<int64_t>(info.samples), reference.samples);
        EXPECT_EQ(static_cast<long>(info.sampleRate), reference.rate);
        EXPECT_EQ(static_cast<int>(info.channels), reference.channels);
        ++compared;
        // Counts sample counts only; a wrong rate or channel count fails the test above but still
        // counts as equal in the summary.
        if (static_cast<int64_t>(info.samples) == reference.samples) ++equal;
        std::printf("%-24s %10llu samples, libmpg123 %10lld, flags 0x%04x\n", e.name,
                    static_cast<unsigned long long>(info.samples), static_cast<long long>(reference.samples), info.flags);
    }
    std::printf("yardstick: %d of %d encoded files equal to libmpg123's gapless count\n", equal, compared);
}

}  // namespace
}  // namespace songtime
