// The verdict word of a checked file and the exit status each outcome gives.
#include "outcome.h"

namespace songtime::cli {

std::string VerdictName(const Outcome &outcome) {
    if (outcome.status == Status::kOpenFailed) return "open-failed";
    if (outcome.status == Status::kReadError) return "read-error";
    switch (outcome.check.verdict) {
        case SONGTIME_VERDICT_OK: return "ok";
        case SONGTIME_VERDICT_DAMAGED: return "damaged";
        case SONGTIME_VERDICT_NO_FRAMES: return "no-frames";
        case SONGTIME_VERDICT_READ_ERROR: return "read-error";
        case SONGTIME_VERDICT_OPEN_FAILED: return "open-failed";
        default: return "verdict-" + std::to_string(outcome.check.verdict);
    }
}

int ExitStatusOf(const Outcome &outcome, Query query) {
    switch (outcome.status) {
        case Status::kOpenFailed:
        case Status::kReadError:
        case Status::kProblem: return kExitNotRead;
        default: break;
    }
    if (query == Query::kRepair) return RepairExitStatusOf(outcome);
    if (query != Query::kCheck) return kExitOk;
    switch (outcome.check.verdict) {
        case SONGTIME_VERDICT_OK: return kExitOk;
        case SONGTIME_VERDICT_NO_FRAMES: return kExitNoAudio;
        case SONGTIME_VERDICT_READ_ERROR:
        case SONGTIME_VERDICT_OPEN_FAILED: return kExitNotRead;
        // Damage, or a verdict newer than this program: never taken for clean.
        default: return kExitDamaged;
    }
}

int RepairExitStatusOf(const Outcome &outcome) {
    if (outcome.status == Status::kNoFrames) return kExitNoAudio;
    if (outcome.write.outcome == SONGTIME_FILE_REFUSED || outcome.write.outcome == SONGTIME_FILE_FAILED)
        return kExitNotRead;
    switch (outcome.repair.outcome) {
        case SONGTIME_REPAIR_REPAIRED:
        case SONGTIME_REPAIR_NOTHING_TO_REPAIR: return kExitOk;
        case SONGTIME_REPAIR_PARTIAL: return kExitDamaged;
        // Failed (a RIFF/WAVE wrapper, no memory, a read error), or an outcome newer than this program.
        default: return kExitNotRead;
    }
}

int WorseExitStatus(int a, int b) {
    // Ranks from best to worst: ok, no audio, damaged, not read, usage.
    const auto rank = [](int status) {
        switch (status) {
            case kExitOk: return 0;
            case kExitNoAudio: return 1;
            case kExitDamaged: return 2;
            case kExitNotRead: return 3;
            default: return 4;
        }
    };
    return rank(b) > rank(a) ? b : a;
}

}  // namespace songtime::cli
