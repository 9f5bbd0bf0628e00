// The repair's callbacks in the WebAssembly build: the repaired bytes and each removal go to the JavaScript host through imported functions.
#include "songtime.h"

// Imported from the loader (js/lib/core.mjs), which copies the bytes or reads
// the removal while the call lasts; declared to emcc by repair_host.js.
// songtime_finding is the check's (check_host.cpp): a removal is a SongFinding.
extern "C" int32_t songtime_repair_write(void *context, const void *data, size_t bytes);
extern "C" void songtime_finding(void *context, const SongFinding *finding);

namespace {

int32_t SONGTIME_CALL ForwardBytes(void *context, const void *data, size_t bytes) {
    return songtime_repair_write(context, data, bytes);
}

void SONGTIME_CALL ForwardRemoval(void *context, const SongFinding *finding) { songtime_finding(context, finding); }

}  // namespace

// RepairSongFromMemory with the host's imports as its callbacks; `write` 0
// is a dry run (no writer: the plan and the report only).
extern "C" int32_t RepairSongFromMemoryToHost(const void *data, size_t size, SongRepair *repair, int32_t write,
                                              void *context) {
    return RepairSongFromMemory(data, size, repair, write != 0 ? ForwardBytes : nullptr, ForwardRemoval, context);
}
