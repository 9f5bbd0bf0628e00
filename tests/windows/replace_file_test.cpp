// WriteFileSafely on Windows: new files, refusals, in place (attributes, times), backups, the lock, stale temporaries,
// UTF-16 names.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "replace_file.h"

namespace {

using songtime::FileWriter;
using songtime::WriteFileSafely;
using songtime::WriteOptions;
using songtime::WriteOutcome;
using songtime::WriteRefusal;
using songtime::WriteResult;
using songtime::WriteStage;
using songtime::WrittenFile;
using Bytes = std::vector<unsigned char>;

// Counts the failed checks of the whole run: Check adds to it and carries on, and main turns it
// into the exit code at the end. The sections in main share one scratch directory and mostly one
// file, whose bytes each successful step replaces, so a section expects the contents the one
// before it left. Moving or removing a step changes what the later ones must compare against.
int failures = 0;

void Check(bool ok, const char *what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

// Goes through Check for the verdict and adds the formatted result, the raw outcome number and the
// Windows error only on a mismatch, so passing runs keep one line per check.
void CheckResult(const WriteResult &result, WriteOutcome outcome, const char *what) {
    Check(result.outcome == outcome, what);
    if (result.outcome != outcome) {
        char line[512];
        songtime::FormatWriteResult(result, "(file)", line, sizeof line);
        std::printf("     %s (outcome %d, Windows error %lu)\n", line, static_cast<int>(result.outcome),
                    static_cast<unsigned long>(result.systemError));
    }
}

// Repeatable pseudo-random bytes: the same size and seed give the same content, so a mismatch can
// be reproduced. Unsigned arithmetic wraps, which the generator relies on, and the byte comes from
// bits 16 to 23 because the lowest bits of such a generator repeat after very few steps.
Bytes Pattern(size_t size, unsigned seed) {
    Bytes bytes(size);
    unsigned state = seed * 2654435761u + 1;
    for (unsigned char &byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

// CREATE_ALWAYS replaces whatever is at the path. A short write counts as failure, since the
// written count must equal the size.
bool PutFile(const std::wstring &path, const Bytes &bytes) {
    const HANDLE out =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(out);
    return ok;
}

// Returns an empty vector when the file can't be opened, so a missing file compares unequal to any
// non-empty expectation. It shares reading, writing and deletion so that it can open a file that
// others hold. The loop ends on a read error or on zero bytes at the end; 300000 bytes arrive as
// four full blocks of 65536 and a last one of 37856.
Bytes ReadAll(const std::wstring &path) {
    Bytes bytes;
    const HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return bytes;
    unsigned char block[65536];
    DWORD got = 0;
    while (ReadFile(in, block, sizeof block, &got, nullptr) && got > 0) bytes.insert(bytes.end(), block, block + got);
    CloseHandle(in);
    return bytes;
}

// The names in `dir` (without . and ..).
std::vector<std::wstring> Names(const std::wstring &dir) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first entry, so the body must run once before
    // FindNextFileW is called.
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// Counts by the marker inside the name, whatever file the temporary belongs to.
size_t Temporaries(const std::wstring &dir) {
    size_t count = 0;
    for (const std::wstring &name : Names(dir))
        if (name.find(L".songtime-") != std::wstring::npos) ++count;
    return count;
}

// Makes a producer callback that writes everything in one call and returns 0, or EIO if the writer
// fails. It holds a reference, so the vector must outlive the WriteFileSafely call it is passed
// to.
auto Writes(const Bytes &bytes) {
    return [&bytes](FileWriter &writer) { return writer.Write(bytes.data(), bytes.size()) ? 0 : EIO; };
}

// Makes a verifier that reads the file back through the path it is handed and returns 0 to accept
// or EILSEQ to veto. It keeps a reference to the planned bytes, as Writes does.
auto HoldsExactly(const Bytes &planned) {
    return [&planned](const WrittenFile &file) { return ReadAll(file.path) == planned ? 0 : EILSEQ; };
}

// The structure is zeroed first, so a failed query gives a zero time, which equals neither of the
// times tested here.
FILETIME LastWriteTime(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

// A write on another thread, for the lock.
struct SecondWrite {
    const std::wstring *path;
    const WriteOptions *options;
    const Bytes *bytes;
    WriteResult result;
};

// Thread entry point: context is a SecondWrite owned by the starter, which must keep it alive
// until the thread ends. The outcome travels back in job.result, as the return value is unused.
DWORD WINAPI RunSecondWrite(void *context) {
    SecondWrite &job = *static_cast<SecondWrite *>(context);
    job.result = WriteFileSafely(job.path->c_str(), *job.options, Writes(*job.bytes), nullptr);
    return 0;
}

}  // namespace

int main() {
    wchar_t temp[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, temp)) return 1;
    // The process id keeps simultaneous runs apart. GetTempPathW ends its path with a backslash,
    // so none is added. CreateDirectoryW fails on an existing directory, so the test never starts
    // among old files.
    const std::wstring dir = std::wstring(temp) + L"songtime-replace-test-" + std::to_wstring(GetCurrentProcessId());
    if (!CreateDirectoryW(dir.c_str(), nullptr)) return 1;
    // A name no code page holds: UTF-16 all the way.
    const std::wstring song = dir + L"\\Bj\u00f6rk \u65e5\u672c \u0436.mp3";
    // Three different sizes and seeds, so leftovers of a longer earlier version would show up in a
    // comparison as well as wrong bytes.
    const Bytes first = Pattern(300000, 1), second = Pattern(200001, 2), third = Pattern(5000, 3);

    // New file, then the same name refused, then overwritten when asked.
    WriteOptions newFile;
    CheckResult(WriteFileSafely(song.c_str(), newFile, Writes(first), HoldsExactly(first)), WriteOutcome::kWritten,
                "new file with a UTF-16 name, checked through the temporary file's path");
    Check(ReadAll(song) == first, "new file: its bytes");
    const WriteResult exists = WriteFileSafely(song.c_str(), newFile, Writes(second), nullptr);
    CheckResult(exists, WriteOutcome::kRefused, "an existing output is refused");
    Check(exists.refusal == WriteRefusal::kOutputExists && exists.errorNumber == EEXIST,
          "refusal: output exists, EEXIST");
    Check(ReadAll(song) == first, "refused: the file is untouched");
    WriteOptions overwrite;
    overwrite.overwrite = true;
    CheckResult(WriteFileSafely(song.c_str(), overwrite, Writes(second), nullptr), WriteOutcome::kWritten,
                "overwrite when asked");
    Check(ReadAll(song) == second, "overwrite: the new bytes");

    // In place: attributes kept, the modification time only when asked.
    SetFileAttributesW(song.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    FILETIME old{};
    old.dwHighDateTime = 0x01C00000;  // 1999
    {
        // FILE_WRITE_ATTRIBUTES is all SetFileTime needs. The handle is closed before the
        // replacement below, so the test's own handle can't interfere with it.
        const HANDLE file = CreateFileW(song.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        SetFileTime(file, nullptr, nullptr, &old);
        CloseHandle(file);
    }
    WriteOptions inPlace;
    inPlace.inPlace = true;
    inPlace.keepMtime = true;
    CheckResult(WriteFileSafely(song.c_str(), inPlace, Writes(third), HoldsExactly(third)), WriteOutcome::kWritten,
                "in place, keepMtime");
    Check(ReadAll(song) == third, "in place: the new bytes");
    Check((GetFileAttributesW(song.c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0,
          "in place: the hidden attribute carried over");
    FILETIME now = LastWriteTime(song);
    Check(CompareFileTime(&old, &now) == 0, "in place: keepMtime keeps the last write time");
    inPlace.keepMtime = false;
    CheckResult(WriteFileSafely(song.c_str(), inPlace, Writes(first), nullptr), WriteOutcome::kWritten, "in place");
    now = LastWriteTime(song);
    // CompareFileTime gives a negative value when its first argument is earlier, so this asks for
    // a time later than the old one set above.
    Check(CompareFileTime(&old, &now) < 0, "in place: a new last write time by default");
    // Drops the hidden attribute so that the remaining sections start from a plain file.
    SetFileAttributesW(song.c_str(), FILE_ATTRIBUTE_NORMAL);

    // Ranges of the original, copied.
    CheckResult(WriteFileSafely(
                    song.c_str(), inPlace,
                    [&](FileWriter &writer) {
                        // Offset, then length: this takes bytes 1000 to 2999 of the original, and
                        // the next call goes back to its first 10, so ranges needn't ascend. The
                        // original is `first` here, and the result has 2010 bytes.
                        writer.CopyOriginal(1000, 2000);
                        return writer.CopyOriginal(0, 10) ? 0 : EIO;
                    },
                    nullptr),
                WriteOutcome::kWritten, "in place: ranges of the original");
    Bytes ranges(first.begin() + 1000, first.begin() + 3000);
    ranges.insert(ranges.end(), first.begin(), first.begin() + 10);
    Check(ReadAll(song) == ranges, "ranges: byte for byte");

    // Backup, then an existing backup replaced.
    WriteOptions backup;
    backup.inPlace = true;
    backup.backupSuffix = songtime::kDefaultBackupSuffix;
    CheckResult(WriteFileSafely(song.c_str(), backup, Writes(second), nullptr), WriteOutcome::kWritten, "backup");
    // The backup name is the full file name with the suffix appended, here a tilde after .mp3.
    Check(ReadAll(song + L"~") == ranges && ReadAll(song) == second, "backup: the old bytes beside the new");
    CheckResult(WriteFileSafely(song.c_str(), backup, Writes(third), nullptr), WriteOutcome::kWritten, "second backup");
    Check(ReadAll(song + L"~") == second && ReadAll(song) == third, "second backup: replaces the first");

    // A veto: nothing replaced, nothing left.
    const WriteResult vetoed =
        WriteFileSafely(song.c_str(), backup, Writes(first), [](const WrittenFile &) { return EILSEQ; });
    CheckResult(vetoed, WriteOutcome::kRefused, "veto");
    // The verifier's non-zero return comes back unchanged as errorNumber, and the stage tells it
    // from an error in writing.
    Check(vetoed.stage == WriteStage::kVerify && vetoed.errorNumber == EILSEQ,
          "veto: stage verify, the verifier's errno");
    Check(ReadAll(song) == third && ReadAll(song + L"~") == second, "veto: file and backup untouched");

    // The lock: a second replacement while the first is being verified.
    WriteResult secondResult;
    CheckResult(WriteFileSafely(song.c_str(), inPlace, Writes(first),
                                [&](const WrittenFile &) {
                                    // On a thread of its own (the runtime here may have no std::thread).
                                    SecondWrite job{&song, &inPlace, &second, {}};
                                    const HANDLE thread = CreateThread(nullptr, 0, RunSecondWrite, &job, 0, nullptr);
                                    // Waiting inside the verifier keeps the first replacement open
                                    // while the second one runs, and keeps job alive for the
                                    // thread. The second must therefore be refused at once: if it
                                    // waited for the lock, both would hang.
                                    WaitForSingleObject(thread, INFINITE);
                                    CloseHandle(thread);
                                    secondResult = job.result;
                                    return 0;
                                }),
                WriteOutcome::kWritten, "first of two replacements at once");
    Check(secondResult.outcome == WriteOutcome::kRefused && secondResult.refusal == WriteRefusal::kLocked &&
              secondResult.errorNumber == EWOULDBLOCK,
          "second of two replacements at once: refused, locked");
    Check(ReadAll(song) == first, "two at once: the first one's bytes");

    // A changed original is not replaced.
    const WriteResult changed = WriteFileSafely(song.c_str(), inPlace, Writes(second), [&](const WrittenFile &) {
        // Append access puts the byte at the end, making 300001 bytes. The verifier then returns
        // 0, so the refusal checked below comes from noticing the changed original, not from a
        // veto.
        const HANDLE file =
            CreateFileW(song.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(file, "x", 1, &written, nullptr);
        CloseHandle(file);
        return 0;
    });
    Check(changed.outcome == WriteOutcome::kRefused && changed.refusal == WriteRefusal::kChanged,
          "changed before the rename: refused");
    Bytes appended = first;
    appended.push_back('x');
    Check(ReadAll(song) == appended, "changed: the change stays, nothing replaced");

    // Hard links are refused.
    const std::wstring other = dir + L"\\other-name.mp3";
    // Not every file system supports hard links, so a failure here is reported as a skip and not
    // counted.
    if (CreateHardLinkW(other.c_str(), song.c_str(), nullptr)) {
        const WriteResult linked = WriteFileSafely(song.c_str(), inPlace, Writes(second), nullptr);
        Check(linked.refusal == WriteRefusal::kHardLinks && linked.errorNumber == EMLINK,
              "hard links: refused, EMLINK");
        // Brings the song back to a single link; the dry run below replaces in place and would
        // otherwise meet the hard link rule.
        DeleteFileW(other.c_str());
    } else {
        std::printf("skip hard links: CreateHardLinkW failed (%lu)\n", static_cast<unsigned long>(GetLastError()));
    }

    // A stale temporary file (its process gone) is removed, a held one kept.
    const std::wstring narrow = dir + L"\\plain.mp3";
    PutFile(narrow, first);
    // The names follow the pattern of a dot, the file name, the .songtime- marker, a process
    // number and eight letters. Both carry the same number, so only the open handle below tells
    // them apart.
    const std::wstring stale = dir + L"\\.plain.mp3.songtime-4000000000-aaaaaaaa";
    const std::wstring held = dir + L"\\.plain.mp3.songtime-4000000000-bbbbbbbb";
    PutFile(stale, third);
    PutFile(held, third);
    // Without FILE_SHARE_DELETE, Windows refuses to delete the file while this handle is open.
    const HANDLE holding = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    char narrowPath[MAX_PATH];
    // The length of -1 makes the conversion include the terminating null. The file name is plain
    // ASCII, so it survives any ANSI code page.
    WideCharToMultiByte(CP_ACP, 0, narrow.c_str(), -1, narrowPath, MAX_PATH, nullptr, nullptr);
    const WriteResult plain = WriteFileSafely(narrowPath, inPlace, Writes(second), nullptr);
    CheckResult(plain, WriteOutcome::kWritten, "in place through a narrow path");
    Check(plain.staleRemoved == 1, "the stale temporary file removed, the held one kept");
    CloseHandle(holding);
    // Must come after CloseHandle: the same file that was kept above now counts as one removed.
    Check(songtime::RemoveStaleTemporaries(narrowPath) == 1, "the held one removed once let go");

    // A dry run writes nothing.
    WriteOptions dry = inPlace;
    dry.dryRun = true;
    const size_t before = Names(dir).size();
    const WriteResult dryRun = WriteFileSafely(song.c_str(), dry, Writes(third), nullptr);
    Check(dryRun.outcome == WriteOutcome::kUnchanged && dryRun.bytes == third.size() && Names(dir).size() == before &&
              ReadAll(song) == appended,
          "dry run: nothing written");

    // Covers the refused, vetoed and dry runs above too, since they all used this directory.
    Check(Temporaries(dir) == 0, "no temporary file left");
    // Names returns a finished list with its search closed, so deleting while looping is fine.
    // Attributes are reset first because DeleteFileW fails on read-only files, and
    // RemoveDirectoryW needs an empty directory.
    for (const std::wstring &name : Names(dir)) {
        SetFileAttributesW((dir + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW((dir + L"\\" + name).c_str());
    }
    RemoveDirectoryW(dir.c_str());
    std::printf("%s\n", failures == 0 ? "all passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
