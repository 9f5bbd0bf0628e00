// RepairSong, RepairSongFromMemory: every damage the check knows, repaired into a file that checks clean, holds the intact frames and repairs to nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "check_cases.h"
#include "repair_check.h"
#include "songtime.h"

namespace songtime {
namespace {

using test::Repaired;
using test::RepairBytes;

TEST(RepairSong, EveryCheckCaseRepairsIntoAFileThatChecksAsReported) {
    for (const test::CheckCase &c : test::CheckCases()) {
        SCOPED_TRACE(c.name);
        const Repaired r = RepairBytes(c.bytes);
        EXPECT_EQ(test::RepairFault(c.bytes, r), "");
        std::printf("%-50s outcome %u flags %04x removals %u damageLeft %x\n", c.name.c_str(), r.report.outcome, r.report.flags,
                    r.report.removals, r.report.damageKinds);
        if (c.damage.empty()) {
            EXPECT_NE(r.report.outcome, SONGTIME_REPAIR_REPAIRED);
            EXPECT_TRUE(r.removals.empty());
        }
    }
}

}  // namespace
}  // namespace songtime
