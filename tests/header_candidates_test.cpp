// The ring of candidate header starts against FindHeaderStart called one candidate after another, on every byte-scan path this processor runs.
#include "header_candidates.h"
#include "stream_sync.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace songtime {
namespace {

// What the stream search asks of the list through a read-ahead block: the
// free-format search reaches this far past a candidate (the longest frame
// measured, a padding slot and a header), and a candidate is tested with
// kConfirm bytes and a header after it.
constexpr int32_t kLookAhead = MaxFreeFormat(kReadAheadBytes) + kFreeFormatReachSlack;
constexpr int32_t kConfirm = ConfirmBytes(kReadAheadBytes);

// The places FindHeaderStart finds one after another in data[0, end + 2):
// every header start before `end`.
std::vector<int32_t> PlainStarts(const uint8_t *data, int32_t end) {
    std::vector<int32_t> starts;
    for (int32_t from = 0; from < end;) {
        const int32_t i = from + static_cast<int32_t>(FindHeaderStart(data + from, static_cast<size_t>(end + 2 - from)));
        if (i >= end) break;
        starts.push_back(i);
        from = i + 1;
    }
    return starts;
}

// A free-format candidate of `format` in [start, limit], as a plain search
// over the starts finds it.
int32_t PlainFreeFormat(const uint8_t *data, const std::vector<int32_t> &starts, int32_t start, int32_t limit,
                        uint32_t format) {
    for (const int32_t s : starts) {
        if (s >= start && s <= limit && HeaderFormat(data + s) == (format | kFreeFormatBit)) return s;
    }
    return -1;
}

// Walks views over `bytes` as the stream search does: each view holds
// `viewBytes` (fewer where the data ends), its candidates tested up to
// `end`, the next view starting there. A candidate at a multiple of
// `confirmEvery` is "confirmed": the search stops and starts afresh `skip`
// bytes later, as after a stream. Every candidate and every free-format
// answer the list gives must be the plain search's.
void ExpectPlainSequence(const std::vector<uint8_t> &bytes, int32_t viewBytes, int32_t reserve, int32_t confirmEvery,
                         int32_t skip, const std::string &what) {
    // A heap copy of exactly the data's size: a read past its end is caught.
    const size_t size = bytes.size();
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), bytes.data(), size);
    const uint8_t *all = copy.get();

    std::vector<int32_t> want = PlainStarts(all, static_cast<int32_t>(size) - kHeaderBytes + 1);
    std::vector<int32_t> got;
    HeaderCandidates candidates(kLookAhead);
    size_t at = 0;
    int32_t listed = 0;
    while (at + kHeaderBytes <= size) {
        const int32_t held = size - at < static_cast<size_t>(viewBytes) ? static_cast<int32_t>(size - at) : viewBytes;
        const bool full = held == viewBytes && at + static_cast<size_t>(held) < size;
        const int32_t scanEnd = held - kHeaderBytes + 1;
        const int32_t end = full ? held - reserve : scanEnd;
        const uint8_t *data = all + at;
        const std::vector<int32_t> plain = PlainStarts(data, scanEnd);
        candidates.Start(at);
        size_t restart = 0;
        for (int32_t i = candidates.Next(data, end, scanEnd); i < end; i = candidates.Next(data, end, scanEnd)) {
            got.push_back(static_cast<int32_t>(at) + i);
            // The free-format lookups a confirmation of this candidate makes,
            // for its format, as far as a free-format frame is measured.
            for (const int32_t far : {5, 417, 1500, kLookAhead - kHeaderBytes - 4}) {
                const int32_t limit = i + far;
                if (limit > scanEnd - 1) continue;
                const uint32_t format = header_bits::FormatBits(data[i + 1], data[i + 2]);
                int32_t distance = 0;
                if (candidates.FreeFormatHeader(at + i + 5, at + limit, format, at + i, distance)) {
                    ++listed;
                    const int32_t plainAt = PlainFreeFormat(data, plain, i + 5, limit, format);
                    ASSERT_EQ(distance, plainAt < 0 ? -1 : plainAt - i) << what << ": at " << at + i << " to " << limit;
                }
            }
            if (confirmEvery != 0 && (at + i) % confirmEvery == 0) {
                restart = at + static_cast<size_t>(i) + static_cast<size_t>(skip);
                break;
            }
        }
        candidates.Stop();
        if (restart != 0) {
            // The plain sequence goes on after the skipped stream.
            std::vector<int32_t> kept;
            for (const int32_t s : want) {
                if (static_cast<size_t>(s) <= static_cast<size_t>(got.back()) || static_cast<size_t>(s) >= restart) kept.push_back(s);
            }
            want.swap(kept);
            at = restart;
            continue;
        }
        if (!full) break;
        at += static_cast<size_t>(end);
    }
    EXPECT_EQ(got, want) << what;
    EXPECT_GT(listed, 0) << what << ": no free-format lookup was answered from the list";
}

// Bytes thick with header starts: syncs with random fields (reserved ones
// too), free-format headers among them, in random junk.
std::vector<uint8_t> HeaderRich(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
    for (size_t i = 0; i + 4 <= size; i += 3 + random() % 40) {
        bytes[i] = 0xFF;
        bytes[i + 1] = static_cast<uint8_t>(0xE0 | random());
        bytes[i + 2] = static_cast<uint8_t>(random());
        if (random() % 3 == 0) bytes[i + 2] &= 0x0F;  // bitrate index 0: free format
    }
    return bytes;
}

// The sequence on each path this processor runs, with the widest one chosen again afterwards.
template <class Body>
void OnEveryPath(Body body) {
    const ByteScanPath widest = SelectedByteScanPath();
    for (int p = 0; p < kByteScanPathCount; ++p) {
        const ByteScanPath path = static_cast<ByteScanPath>(p);
        if (!UseByteScanPath(path)) continue;
        SCOPED_TRACE(std::string("byte scan ") + ByteScanPathName(path));
        body();
    }
    UseByteScanPath(widest);
}

TEST(HeaderCandidatesTest, ListsWhatThePlainSearchFinds) {
    OnEveryPath([] {
        struct Case {
            const char *name;
            size_t size;
            int32_t viewBytes;
            int32_t reserve;  // bytes a full view keeps after the last candidate tested
            int32_t confirmEvery;
            int32_t skip;
        };
        const Case cases[] = {
            // One view of exactly 65,536 bytes, every candidate tested in it.
            {"one view of 65536", 65536, 65536, 0, 0, 0},
            // Views of 65,536 bytes that move on, the last one short.
            {"views of 65536 moving on", 3 * 65536 + 1234, 65536, kConfirm + kHeaderBytes, 0, 0},
            // The search's own sizes: a read view moving on by 512.
            {"read views moving on", 40000, ReadViewBytes(kReadAheadBytes), kConfirm + kHeaderBytes, 0, 0},
            // Small views: the list is cut off by the view's end, not by its room.
            {"small views", 20000, 700, 300, 0, 0},
            // Streams found now and then: the search stops and starts afresh.
            {"confirmed and restarted", 100000, 65536, kConfirm + kHeaderBytes, 97, 3000},
        };
        for (const Case &c : cases) {
            for (const uint32_t seed : {1u, 2u}) {
                ExpectPlainSequence(HeaderRich(c.size, seed), c.viewBytes, c.reserve, c.confirmEvery, c.skip,
                                    std::string(c.name) + " seed " + std::to_string(seed));
            }
        }
    });
}

// A view that ends inside a header pattern: the candidate whose third byte
// is the view's last is listed, none after it, whatever the bytes beyond.
TEST(HeaderCandidatesTest, ViewEndingMidPattern) {
    OnEveryPath([] {
        for (int32_t tail = 0; tail < 6; ++tail) {
            std::vector<uint8_t> bytes(4096, 0);
            const int32_t size = 4000 + tail;
            // Free-format headers every 4 bytes over the last 40 of the view,
            // FF FB 00 FF FB 00 ..., the view ending at each byte of the pattern.
            for (int32_t i = size - 40; i + 4 <= 4096; i += 4) {
                bytes[static_cast<size_t>(i)] = 0xFF;
                bytes[static_cast<size_t>(i) + 1] = 0xFB;
                bytes[static_cast<size_t>(i) + 2] = 0x00;
                bytes[static_cast<size_t>(i) + 3] = 0xFF;
            }
            bytes.resize(static_cast<size_t>(size));
            ExpectPlainSequence(bytes, size, 0, 0, 0, "tail " + std::to_string(tail));
        }
    });
}

}  // namespace
}  // namespace songtime
