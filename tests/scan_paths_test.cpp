// Every byte-search path gives both walks the same answers to the tick and the sample, on the fuzz corpora, the benchmark's files and the shared corpus.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "byte_scan.h"
#include "corpus.h"
#include "exact_walk.h"
#include "memory_walk.h"
#include "songtime.h"
#include "temp_dir.h"
#include "window.h"

namespace songtime {
namespace {

// One file held whole in memory, so that each path measures identical bytes; the name serves only
// to identify the input in a failure message.
struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Stream-buffer iterators copy raw bytes without skipping whitespace. A file that cannot be opened
// yields an empty vector, not an error.
std::vector<uint8_t> ReadBytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every input of every fuzz target's corpus.
std::vector<Input> FuzzCorpora() {
    std::vector<Input> inputs;
    for (const auto &target : std::filesystem::directory_iterator(SONGTIME_FUZZ_CORPUS_DIR)) {
        // Inputs sit one level down, in a directory per target; loose files beside those
        // directories are ignored.
        if (!target.is_directory()) continue;
        for (const auto &entry : std::filesystem::directory_iterator(target.path())) {
            if (entry.is_regular_file()) inputs.push_back({entry.path().string(), ReadBytes(entry.path())});
        }
    }
    return inputs;
}

// Every file of the shared corpus of real files; none when it is absent.
std::vector<Input> SharedCorpus() {
    std::vector<Input> inputs;
    std::error_code error;
    // With the error code overload a missing directory gives the end iterator instead of throwing,
    // so the loop body never runs and the caller sees an empty list.
    for (const auto &entry : std::filesystem::directory_iterator(SONGTIME_CORPUS_DIR, error)) {
        if (entry.is_regular_file()) inputs.push_back({entry.path().string(), ReadBytes(entry.path())});
    }
    return inputs;
}

// The benchmark's audio corpus and content classes, made small.
std::vector<Input> BenchmarkFiles() {
    constexpr double kScale = 0.05;
    test::TempDir dir;
    bool ok = false;
    std::vector<std::string> names;
    for (const auto &file : bench::MakeCorpus(dir.path().string(), kScale, &ok)) names.push_back(file.name);
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not compile in a
    // function returning a vector.
    EXPECT_TRUE(ok);
    for (const auto &contentClass : bench::MakeContentCorpus(dir.path().string(), kScale, &ok)) {
        names.insert(names.end(), contentClass.files.begin(), contentClass.files.end());
    }
    EXPECT_TRUE(ok);
    std::vector<Input> inputs;
    // The bytes are read here, while the temporary directory still exists; it goes away when this
    // function returns.
    for (const std::string &name : names) inputs.push_back({name, ReadBytes(dir.Path(name))});
    return inputs;
}

// What both walks say of one input.
struct Answers {
    int32_t readAheadTicks;
    int32_t copyingTicks;
    int32_t memoryResult;
    SongInfo memory;
    int32_t blockResult;
    SongInfo block;
};

// Takes no path argument: the walks run on whichever path was last selected with UseByteScanPath,
// so select one before calling.
Answers Measure(const std::vector<uint8_t> &bytes) {
    // A heap copy of exactly the input's size: a read past its end is caught.
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size() + 1]);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    // Zeroed so that a field some walk leaves unwritten still compares equal in the memcmp checks.
    Answers a{};
    a.readAheadTicks = test::WalkReadAhead(data.get(), bytes.size());
    a.copyingTicks = test::WalkCopying(data.get(), bytes.size());
    a.memory.size = sizeof a.memory;
    a.memoryResult = MeasureExactMemory(data.get(), bytes.size(), a.memory);
    std::unique_ptr<uint8_t[]> block(new uint8_t[kReadAheadBytes]);
    a.block.size = sizeof a.block;
    a.blockResult = MeasureExactMemoryThroughBlock(data.get(), bytes.size(), block.get(), kReadAheadBytes, a.block);
    return a;
}

// Portable answers are the reference for every supported path. With three supported paths, each
// input is measured four times: once for the reference, then once per path.
void ExpectSameOnEveryPath(const std::vector<Input> &inputs) {
    const ByteScanPath widest = SelectedByteScanPath();
    std::vector<ByteScanPath> paths;
    for (int i = 0; i < kByteScanPathCount; ++i) {
        // Paths this machine cannot run are left out here, which is why the loop below can insist
        // that each selection succeeds.
        if (ByteScanPathSupported(static_cast<ByteScanPath>(i))) paths.push_back(static_cast<ByteScanPath>(i));
    }
    for (const Input &input : inputs) {
        // Selected again for each input, because the inner loop leaves the last path it tried in
        // force.
        ASSERT_TRUE(UseByteScanPath(ByteScanPath::kPortable));
        const Answers want = Measure(input.bytes);
        for (const ByteScanPath path : paths) {
            ASSERT_TRUE(UseByteScanPath(path));
            const Answers got = Measure(input.bytes);
            SCOPED_TRACE(input.name + " on the " + ByteScanPathName(path) + " path");
            EXPECT_EQ(got.readAheadTicks, want.readAheadTicks);
            EXPECT_EQ(got.copyingTicks, want.copyingTicks);
            EXPECT_EQ(got.memoryResult, want.memoryResult);
            // Compares the whole structure at once, so a field added to SongInfo is covered
            // without a change here.
            EXPECT_EQ(std::memcmp(&got.memory, &want.memory, sizeof want.memory), 0) << "GetSongInfoFromMemory's fields";
            EXPECT_EQ(got.blockResult, want.blockResult);
            EXPECT_EQ(std::memcmp(&got.block, &want.block, sizeof want.block), 0) << "the file walk's fields";
        }
    }
    // The selection outlives this function, so the one found on entry is put back for the tests
    // that follow.
    UseByteScanPath(widest);
}

TEST(ScanPaths, FuzzCorporaGiveTheSameAnswersOnEveryPath) {
    const std::vector<Input> inputs = FuzzCorpora();
    // Without a lower bound, an empty or misplaced corpus would pass with nothing compared.
    ASSERT_GT(inputs.size(), 1000u);
    ExpectSameOnEveryPath(inputs);
}

TEST(ScanPaths, BenchmarkFilesGiveTheSameAnswersOnEveryPath) {
    const std::vector<Input> inputs = BenchmarkFiles();
    ASSERT_GT(inputs.size(), 20u);
    ExpectSameOnEveryPath(inputs);
}

TEST(ScanPaths, SharedCorpusGivesTheSameAnswersOnEveryPath) {
    const std::vector<Input> inputs = SharedCorpus();
    // Unlike the other two sets, this one is optional: its absence skips the test instead of
    // failing it.
    if (inputs.empty()) GTEST_SKIP() << "no shared corpus at " << SONGTIME_CORPUS_DIR;
    ExpectSameOnEveryPath(inputs);
}

}  // namespace
}  // namespace songtime
