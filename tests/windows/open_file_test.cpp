// OpenRegularFile on Windows: disk files only, handles a child process does not inherit, errno on every failure.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "open_file.h"

namespace {

// Raised by Check for each false condition and read at the end of main, where it picks the summary
// word and the exit code. The early setup returns in main give 1 without touching it.
int failures = 0;

// Reports and returns rather than aborting, so a caller must still test a stream for null before
// using it.
void Check(bool ok, const char *what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

// A stream's handle must not go to processes the host creates.
bool Inheritable(std::FILE *file) {
    DWORD flags = 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    // A failed query counts as inheritable, so the callers' !Inheritable checks fail instead of
    // passing on flags that were never filled in.
    return !GetHandleInformation(handle, &flags) || (flags & HANDLE_FLAG_INHERIT) != 0;
}

// Char selects the wide or narrow OpenRegularFile, so both go through the same steps.
template <class Char>
void ExpectFailure(const char *what, const Char *path, int errorNumber) {
    // Without this reset, an ENOENT left by one case could satisfy the next even if the call set
    // nothing.
    errno = 0;
    std::FILE *file = songtime::OpenRegularFile(path);
    // Saved at once, because the printing and fclose below may change errno.
    const int reason = errno;
    Check(file == nullptr && reason == errorNumber, what);
    if (file != nullptr) std::fclose(file);
    if (reason != errorNumber) std::printf("     errno %d (%s), expected %d\n", reason, std::strerror(reason), errorNumber);
}

}  // namespace

int main() {
    wchar_t temp[MAX_PATH], dir[MAX_PATH], file[MAX_PATH], pipeName[MAX_PATH];
    char narrowDir[MAX_PATH], narrowFile[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, temp)) return 1;
    // GetTempPathW ends its result with a backslash, so none is added here. The process id keeps
    // concurrent runs apart.
    std::swprintf(dir, MAX_PATH, L"%lssongtime-open-test-%lu", temp, static_cast<unsigned long>(GetCurrentProcessId()));
    std::swprintf(file, MAX_PATH, L"%ls\\frames.mp3", dir);
    std::swprintf(pipeName, MAX_PATH, L"\\\\.\\pipe\\songtime-open-test-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    if (!CreateDirectoryW(dir, nullptr)) return 1;
    const HANDLE out = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const unsigned char header[4] = {0xFF, 0xFB, 0x90, 0x00};
    if (out == INVALID_HANDLE_VALUE || !WriteFile(out, header, sizeof header, &written, nullptr)) return 1;
    // Opened with share mode 0, so the file cannot be opened again until this handle is closed.
    CloseHandle(out);
    WideCharToMultiByte(CP_ACP, 0, dir, -1, narrowDir, MAX_PATH, nullptr, nullptr);
    WideCharToMultiByte(CP_ACP, 0, file, -1, narrowFile, MAX_PATH, nullptr, nullptr);

    // A marker unlikely to come from opening a file: finding it afterwards shows that success left
    // errno untouched.
    errno = EDOM;
    std::FILE *wide = songtime::OpenRegularFile(file);
    Check(wide != nullptr && errno == EDOM, "W: a disk file opens, errno left alone");
    if (wide != nullptr) {
        Check(!Inheritable(wide), "W: the handle is not inheritable");
        unsigned char first[4] = {};
        Check(std::fread(first, 1, sizeof first, wide) == sizeof first && first[1] == 0xFB, "W: reads the bytes");
        std::fclose(wide);
    }
    std::FILE *narrow = songtime::OpenRegularFile(narrowFile);
    Check(narrow != nullptr, "A: a disk file opens");
    if (narrow != nullptr) {
        Check(!Inheritable(narrow), "A: the handle is not inheritable");
        std::fclose(narrow);
    }

    // The server end stays open through the next check, so the path names an existing pipe rather
    // than a missing one.
    const HANDLE pipe = CreateNamedPipeW(pipeName, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                         4096, 4096, 0, nullptr);
    Check(pipe != INVALID_HANDLE_VALUE, "setup: a named pipe");
    ExpectFailure("W: a pipe is not a disk file", pipeName, songtime::kNotRegularFileErrno);
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    ExpectFailure("W: NUL is not a disk file", L"NUL", songtime::kNotRegularFileErrno);
    ExpectFailure("A: NUL is not a disk file", "NUL", songtime::kNotRegularFileErrno);
    ExpectFailure("W: a directory", dir, EISDIR);
    ExpectFailure("A: a directory", narrowDir, EISDIR);
    ExpectFailure("W: a missing file", (std::wstring(dir) + L"\\missing.mp3").c_str(), ENOENT);
    ExpectFailure("A: a missing file", (std::string(narrowDir) + "\\missing.mp3").c_str(), ENOENT);
    // The cast lets Char be deduced, which a bare nullptr would not allow.
    ExpectFailure("W: null", static_cast<const wchar_t *>(nullptr), songtime::kNotRegularFileErrno);
    ExpectFailure("A: null", static_cast<const char *>(nullptr), songtime::kNotRegularFileErrno);

    // RemoveDirectoryW removes only an empty directory, so the file goes first.
    DeleteFileW(file);
    RemoveDirectoryW(dir);
    std::printf("%s: %d failure(s)\n", failures ? "FAILED" : "passed", failures);
    return failures ? 1 : 0;
}
