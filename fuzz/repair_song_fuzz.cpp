// Fuzz target: RepairSongFromMemory on any input gives nothing to repair, a failure with nothing written, or a file that checks as the report says, whose frames are the input's in order (a frame restored from junk inside it: its input bytes less that removed run), and that repairs to nothing; RepairSong on a file of the same bytes agrees.
#include "songtime.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "repair_check.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const songtime::fuzz::ScratchFile scratch("songtime-repair-fuzz");
    const std::vector<uint8_t> input(data, data + size);
    for (const uint32_t options : {0u, SONGTIME_REPAIR_DROP_CRC_FAILED | SONGTIME_REPAIR_WRITE_INFO}) {
        const songtime::test::Repaired memory = songtime::test::RepairBytes(input, options);
        const std::string fault = songtime::test::RepairFault(input, memory, options);
        if (!fault.empty()) {
            std::fprintf(stderr, "options %u: %s\n", options, fault.c_str());
            std::abort();
        }
        songtime::test::Repaired file;
        file.report.size = sizeof file.report;
        file.report.options = options;
        const char *path = scratch.Write(data, size);
        file.result = RepairSong(path, &file.report, songtime::test::AppendBytes, songtime::test::AppendRemoval, &file);
        if (file.result != memory.result || std::memcmp(&file.report, &memory.report, sizeof file.report) != 0 ||
            file.bytes != memory.bytes || file.removals.size() != memory.removals.size()) {
            std::fprintf(stderr, "options %u: path and memory repair differently\n", options);
            std::abort();
        }
    }
    return 0;
}
