/* The native library's repair of one file, for the package's tests: the repaired bytes to a file, the report as one JSON line.
 *
 *   native_repair INPUT OPTIONS OUTPUT    OPTIONS: SONGTIME_REPAIR_* bits, in decimal
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include "songtime.h"

/* A short write returns 1 and a complete one 0. Through this status the library learns that the
   output failed. */
static int32_t SONGTIME_CALL WriteBytes(void *context, const void *data, size_t bytes) {
    return fwrite(data, 1, bytes, (FILE *)context) == bytes ? 0 : 1;
}

/* While this is zero the next removal opens the array and takes no comma. It is not reset, so it
   serves one repair per run. */
static int removalCount = 0;

/* The finding's found field is printed as mayHold, so a rename must cover both names. */
static void SONGTIME_CALL PrintRemoval(void *context, const SongFinding *finding) {
    (void)context;
    printf("%s{\"kind\":%" PRIu32 ",\"offset\":%" PRIu64 ",\"bytes\":%" PRIu64 ",\"frame\":%" PRIu32
           ",\"mayHold\":%" PRIu32 "}",
           removalCount++ == 0 ? "" : ",", finding->kind, finding->offset, finding->bytes, finding->frame, finding->found);
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: native_repair INPUT OPTIONS OUTPUT\n");
        return 2;
    }
    /* Opening empties an existing OUTPUT before the input is read, so the two paths must differ.
       Binary mode keeps newline translation away from the repaired bytes. */
    FILE *out = fopen(argv[3], "wb");
    if (out == NULL) return 2;
    SongRepair repair = {0};
    repair.size = sizeof repair;
    repair.options = (uint32_t)strtoul(argv[2], NULL, 10);
    /* The array is opened before the call because PrintRemoval writes its elements during it. */
    printf("{\"removals\":[");
    const int32_t result = RepairSong(argv[1], &repair, WriteBytes, PrintRemoval, out);
    /* Buffered bytes may only reach the disk here, so a full disk can show up at this point. The
       JSON line is then left unclosed and the exit status is 2. */
    if (fclose(out) != 0) return 2;
    /* A failed repair still exits with 0 and is told by result alone. The twelve fields are old
       and new pairs, in the order of the arguments. */
    printf("],\"result\":%" PRId32 ",\"outcome\":%" PRIu32 ",\"flags\":%" PRIu32 ",\"damageKinds\":%" PRIu32
           ",\"inputBytes\":%" PRIu64 ",\"outputBytes\":%" PRIu64 ",\"removedBytes\":%" PRIu64
           ",\"framesKept\":%" PRIu32 ",\"framesRemoved\":%" PRIu32 ",\"fields\":[%" PRIu32 ",%" PRIu32 ",%" PRIu32
           ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32
           "]}\n",
           result, repair.outcome, repair.flags, repair.damageKinds, repair.inputBytes, repair.outputBytes,
           repair.removedBytes, repair.framesKept, repair.framesRemoved, repair.oldFrameCount, repair.newFrameCount,
           repair.oldByteCount, repair.newByteCount, repair.oldMusicLength, repair.newMusicLength, repair.oldMusicCrc,
           repair.newMusicCrc, repair.oldTagCrc, repair.newTagCrc, repair.oldPadding, repair.newPadding);
    return 0;
}
