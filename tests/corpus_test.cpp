// Conformance: every file listed in a folder's expected.tsv must give its exact ticks and milliseconds.
#include "songtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads `expected.tsv` (a header row, then file, ticks, ms) in `dir` and
// measures every file it lists. Returns the number of files checked.
int CheckFolder(const std::filesystem::path &dir) {
    std::ifstream table(dir / "expected.tsv");
    EXPECT_TRUE(table) << "cannot read " << (dir / "expected.tsv");
    std::string line;
    std::getline(table, line);  // header row
    int checked = 0;
    while (std::getline(table, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string file;
        int32_t ticks = 0;
        int32_t ms = 0;
        if (!std::getline(fields, file, '\t') || !(fields >> ticks >> ms)) {
            ADD_FAILURE() << "malformed row: " << line;
            continue;
        }
        const std::string path = (dir / file).string();
        int32_t gotMs = -1;
        const int32_t gotTicks = GetSongTime(path.c_str(), &gotMs);
        EXPECT_EQ(gotTicks, ticks) << file;
        EXPECT_EQ(gotMs, ms) << file;
        ++checked;
    }
    return checked;
}

TEST(Corpus, BundledSamples) {
    EXPECT_GT(CheckFolder(SONGTIME_SAMPLES_DIR), 0);
}

TEST(Corpus, SharedCorpus) {
    const std::filesystem::path dir = SONGTIME_CORPUS_DIR;
    if (!std::filesystem::exists(dir / "expected.tsv")) GTEST_SKIP() << "no corpus at " << dir;
    EXPECT_GT(CheckFolder(dir), 0);
}

}  // namespace
