// Conformance of the exact measure: every file of the shared corpus's exact.tsv, from a file stream and from memory.
#include "exact_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace songtime {
namespace {

// One row of exact.tsv: file, samples, ms, rate, channels, frames, delay,
// padding, info frame, note; "-" where the stream has no such value.
struct ExactRow {
    std::string file;
    uint64_t samples;
    uint32_t ms;
    uint32_t rate;
    uint32_t channels;
    uint32_t frames;
    uint32_t delay;
    uint32_t padding;
    std::string infoFrame;
};

// Reads "-" as 0, so a fact the stream lacks compares equal to a zero field in SongInfo. Text that
// does not begin with a number makes stoul throw, which fails the test.
uint32_t Number(const std::string &field) { return field == "-" ? 0 : static_cast<uint32_t>(std::stoul(field)); }

// A file that cannot be opened gives an empty vector and no failure of its own; SetUp's assertion
// on the rows catches that.
std::vector<ExactRow> ReadTable(const std::filesystem::path &path) {
    std::vector<ExactRow> rows;
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);  // header row
    while (std::getline(table, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::istringstream in(line);
        // A tab at the end of a line adds no empty last field: eight values and a closing tab
        // count as eight, and the row is refused below.
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        // Nine columns are needed; the note is the tenth, may be absent and is not read. A short
        // row fails the test, but the rows after it are still read.
        if (fields.size() < 9) {
            ADD_FAILURE() << "malformed row: " << line;
            continue;
        }
        // The sample count is 64 bits wide and does not go through Number, so it must be a number
        // even for a stream without audio: "-" would throw here.
        rows.push_back({fields[0], std::stoull(fields[1]), Number(fields[2]), Number(fields[3]), Number(fields[4]),
                        Number(fields[5]), Number(fields[6]), Number(fields[7]), fields[8]});
    }
    return rows;
}

// The spellings must be those of the table, since the two are compared as text. If several flags
// are set, the first one tested here gives the name.
std::string InfoFrameName(const SongInfo &info) {
    if (info.flags & SONGTIME_FLAG_XING) return "Xing";
    if (info.flags & SONGTIME_FLAG_INFO) return "Info";
    if (info.flags & SONGTIME_FLAG_VBRI) return "VBRI";
    return "-";
}

// The facts exact.tsv lists, as one line, so a mismatch shows them all.
std::string Facts(uint64_t samples, uint32_t ms, uint32_t rate, uint32_t channels, uint32_t frames, uint32_t delay,
                  uint32_t padding, const std::string &infoFrame) {
    std::ostringstream out;
    out << samples << ' ' << ms << ' ' << rate << ' ' << channels << ' ' << frames << ' ' << delay << ' ' << padding
        << ' ' << infoFrame;
    return out.str();
}

std::string Facts(const ExactRow &row) {
    return Facts(row.samples, row.ms, row.rate, row.channels, row.frames, row.delay, row.padding, row.infoFrame);
}

std::string Facts(const SongInfo &info) {
    return Facts(info.samples, info.ms, info.sampleRate, info.channels, info.audioFrames, info.encoderDelay,
                 info.encoderPadding, InfoFrameName(info));
}

// GoogleTest makes a new fixture object for each test, so the table is read again for each and no
// test sees another's rows.
class ExactCorpus : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = SONGTIME_CORPUS_DIR;
        // The skip also returns from SetUp, and the test body is then not run.
        if (!std::filesystem::exists(dir_ / "exact.tsv")) GTEST_SKIP() << "no corpus at " << dir_;
        rows_ = ReadTable(dir_ / "exact.tsv");
        // With no rows the loops in the tests would pass without measuring anything.
        ASSERT_FALSE(rows_.empty());
    }
    std::filesystem::path dir_;
    std::vector<ExactRow> rows_;
};

TEST_F(ExactCorpus, FromFileStream) {
    int equal = 0;
    for (const ExactRow &row : rows_) {
        std::FILE *file = std::fopen((dir_ / row.file).string().c_str(), "rb");
        ASSERT_NE(file, nullptr) << row.file;
        SongInfo info{};
        info.size = sizeof info;
        const int32_t result = MeasureExactStream(file, info);
        std::fclose(file);
        // The table has no result column, so the expected result is derived from the frame count:
        // 0, or "-" read as 0, means no audio.
        EXPECT_EQ(result, row.frames == 0 ? SONGTIME_NO_AUDIO : SONGTIME_MEASURED) << row.file;
        EXPECT_EQ(Facts(info), Facts(row)) << row.file;
        // Counts for the summary line only. A wrong result code fails the test above but does not
        // lower this number.
        if (Facts(info) == Facts(row)) ++equal;
    }
    std::printf("exact measure: %d of %zu corpus files equal\n", equal, rows_.size());
}

TEST_F(ExactCorpus, FromMemoryAgreesWithFileStream) {
    for (const ExactRow &row : rows_) {
        const std::filesystem::path path = dir_ / row.file;
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration. A file that did not open gives an empty vector; the fopen check
        // below then ends the test.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SongInfo fromMemory{};
        fromMemory.size = sizeof fromMemory;
        const int32_t result = MeasureExactMemory(bytes.data(), bytes.size(), fromMemory);
        EXPECT_EQ(Facts(fromMemory), Facts(row)) << row.file;

        std::FILE *file = std::fopen(path.string().c_str(), "rb");
        ASSERT_NE(file, nullptr) << row.file;
        SongInfo fromFile{};
        fromFile.size = sizeof fromFile;
        EXPECT_EQ(MeasureExactStream(file, fromFile), result) << row.file;
        std::fclose(file);
        // Compares whole structs, so it also covers the fields the table does not list. Both start
        // zeroed with the same size, so a field the measure leaves alone does not differ.
        EXPECT_EQ(std::memcmp(&fromFile, &fromMemory, sizeof fromFile), 0) << row.file;
    }
}

// Without the read-ahead block (the heap had none), through the small one.
TEST_F(ExactCorpus, FromFileStreamInSmallBlock) {
    for (const ExactRow &row : rows_) {
        std::FILE *file = std::fopen((dir_ / row.file).string().c_str(), "rb");
        ASSERT_NE(file, nullptr) << row.file;
        SongInfo info{};
        info.size = sizeof info;
        MeasureExactStreamInSmallBlock(file, info);
        std::fclose(file);
        EXPECT_EQ(Facts(info), Facts(row)) << row.file;
    }
}

}  // namespace
}  // namespace songtime
