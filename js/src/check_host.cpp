// The check's callback in the WebAssembly build: each finding goes to the JavaScript host through an imported function.
#include "songtime.h"

// Imported from the loader (js/lib/core.mjs), which reads the finding while
// the call lasts; declared to emcc by check_host.js.
extern "C" void songtime_finding(void *context, const SongFinding *finding);

namespace {

void SONGTIME_CALL ForwardFinding(void *context, const SongFinding *finding) { songtime_finding(context, finding); }

}  // namespace

// CheckSongFromMemory with the host's import as its callback.
extern "C" int32_t CheckSongFromMemoryToHost(const void *data, size_t size, SongCheck *check, SongInfo *info,
                                             void *context) {
    return CheckSongFromMemory(data, size, check, info, ForwardFinding, context);
}
