// Only regular files are measured: FIFOs, devices, sockets and directories fail at once, with errno saying why.
#include "songtime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fifo_swapper.h"
#include "open_file.h"
#include "stream_builder.h"
#include "temp_dir.h"

namespace songtime {
namespace {

using test::kL3Frame;
using test::Stream;
using test::TempDir;

constexpr int32_t kUntouched = -12345;
// A call that blocks or reads for ever fails the test after this long.
constexpr std::chrono::seconds kPromptly{10};

struct CallResult {
    int32_t ticks;
    int32_t ms;
    int errorNumber;
};

// GetSongTime on a thread of its own, so that a call that never returns
// fails the test instead of hanging it; that thread is then left behind.
bool CallsReturn(const std::string &path, CallResult *result) {
    auto promise = std::make_shared<std::promise<CallResult>>();
    std::future<CallResult> future = promise->get_future();
    std::thread([promise, path] {
        int32_t ms = kUntouched;
        errno = 0;
        const int32_t ticks = GetSongTime(path.c_str(), &ms);
        const int errorNumber = errno;
        promise->set_value({ticks, ms, errorNumber});
    }).detach();
    if (future.wait_for(kPromptly) != std::future_status::ready) return false;
    *result = future.get();
    return true;
}

// Creates a Unix socket bound to `path` (kept open as long as the test runs).
int BindSocket(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) return -1;
    return fd;
}

struct FailureCase {
    std::string name;
    std::string path;
    int errorNumber;
};

// Every kind of path that is not a regular file to measure: the call returns
// at once with 0, *msOut untouched and errno telling why.
TEST(OpenRegularFile, EverythingButARegularFileFailsAtOnce) {
    TempDir dir;
    const std::string file = dir.Write("file.mp3", Stream().Frames(kL3Frame, 10).bytes());
    const std::string fifo = dir.Path("fifo.mp3");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string fifoWithWriter = dir.Path("fifo-with-writer.mp3");
    ASSERT_EQ(mkfifo(fifoWithWriter.c_str(), 0644), 0);
    const int fifoReader = open(fifoWithWriter.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int fifoWriter = open(fifoWithWriter.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifoWriter, 0);
    const std::string socketPath = dir.Path("socket.mp3");
    const int socketFd = BindSocket(socketPath);
    ASSERT_GE(socketFd, 0);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    // What /dev/stdin names when the standard input comes from /dev/zero.
    const int zeroFd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zeroFd, 0);
    ASSERT_EQ(symlink("loop.mp3", dir.Path("loop.mp3").c_str()), 0);
    ASSERT_EQ(symlink(dir.path().c_str(), dir.Path("link-to-dir.mp3").c_str()), 0);

    const std::vector<FailureCase> cases = {
        {"missing", dir.Path("missing.mp3"), ENOENT},
        {"in-missing-directory", dir.Path("no-such-dir/file.mp3"), ENOENT},
        {"empty-name", "", ENOENT},
        {"through-a-file", file + "/inner.mp3", ENOTDIR},
        {"name-too-long", dir.Path(std::string(NAME_MAX + 1, 'a')), ENAMETOOLONG},
        {"symbolic-link-loop", dir.Path("loop.mp3"), ELOOP},
        {"directory", dir.path().string(), EISDIR},
        {"link-to-directory", dir.Path("link-to-dir.mp3"), EISDIR},
        {"proc-directory", "/proc/self/fd", EISDIR},
        // Opening a FIFO with no writer blocked the call for ever.
        {"fifo-without-writer", fifo, kNotRegularFileErrno},
        {"fifo-with-writer", fifoWithWriter, kNotRegularFileErrno},
        {"pipe-through-proc", "/proc/self/fd/" + std::to_string(pipeFds[0]), kNotRegularFileErrno},
        // Zeros or random bytes for ever: a walk at full speed that never
        // ended, or minutes of made-up audio.
        {"dev-zero", "/dev/zero", kNotRegularFileErrno},
        {"dev-urandom", "/dev/urandom", kNotRegularFileErrno},
        {"dev-zero-as-an-open-descriptor", "/proc/self/fd/" + std::to_string(zeroFd), kNotRegularFileErrno},
        {"dev-null", "/dev/null", kNotRegularFileErrno},
        // open() itself refuses a socket.
        {"socket", socketPath, ENXIO},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        CallResult result{};
        ASSERT_TRUE(CallsReturn(c.path, &result)) << "GetSongTime did not return";
        EXPECT_EQ(result.ticks, 0);
        EXPECT_EQ(result.ms, kUntouched);
        EXPECT_EQ(result.errorNumber, c.errorNumber) << std::strerror(result.errorNumber);

        errno = 0;
        std::FILE *stream = OpenRegularFile(c.path.c_str());
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(errno, c.errorNumber);
        if (stream != nullptr) std::fclose(stream);
    }
    errno = 0;
    EXPECT_EQ(OpenRegularFile(nullptr), nullptr);
    EXPECT_EQ(errno, kNotRegularFileErrno);
    int32_t ms = kUntouched;
    errno = 0;
    EXPECT_EQ(GetSongTime(nullptr, &ms), 0);
    EXPECT_EQ(ms, kUntouched);
    EXPECT_EQ(errno, kNotRegularFileErrno);

    close(zeroFd);
    close(socketFd);
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(fifoWriter);
    close(fifoReader);
}

// A FIFO and a regular file take turns under one name while it is measured:
// every call returns, with the file's frames or as an open failure.
TEST(OpenRegularFile, FifoRenamedOntoTheNameNeverBlocks) {
    TempDir dir;
    const std::string name = dir.Path("x.mp3");
    const std::vector<uint8_t> audio = Stream().Frames(kL3Frame, 10).bytes();
    dir.Write("x.mp3", audio);
    test::FifoSwapper swapper(dir, "x.mp3", audio);
    int measured = 0, refused = 0;
    for (int call = 0; call < 500; ++call) {
        CallResult result{};
        if (!CallsReturn(name, &result)) {
            ADD_FAILURE() << "call " << call << " did not return";
            break;
        }
        if (result.ticks == 10 * kL3Frame.ticks && result.ms == result.ticks / 90) {
            ++measured;
        } else {
            EXPECT_EQ(result.ticks, 0);
            EXPECT_EQ(result.ms, kUntouched);
            EXPECT_EQ(result.errorNumber, kNotRegularFileErrno);
            ++refused;
        }
    }
    swapper.Stop();
    EXPECT_EQ(measured + refused, 500);
}

// Permissions mean nothing to root: the call is made by a child that drops
// to nobody first, and reports through its exit code.
TEST(OpenRegularFile, UnreadableFileIsAccessDenied) {
    TempDir dir;
    const std::string file = dir.Write("secret.mp3", Stream().Frames(kL3Frame, 10).bytes());
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        int32_t ms = kUntouched;
        errno = 0;
        const int32_t ticks = GetSongTime(file.c_str(), &ms);
        _exit(ticks == 0 && ms == kUntouched ? errno : 101);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EACCES);
}

// The stream of a regular file is close-on-exec and reads block as usual;
// errno is left alone.
TEST(OpenRegularFile, RegularFileOpensCloseOnExecAndBlocking) {
    TempDir dir;
    const std::string file = dir.Write("file.mp3", Stream().Frames(kL3Frame, 10).bytes());
    errno = EDOM;
    std::FILE *stream = OpenRegularFile(file.c_str());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(errno, EDOM);
    const int fd = fileno(stream);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDONLY);
    uint8_t header[3] = {};
    EXPECT_EQ(std::fread(header, 1, sizeof header, stream), sizeof header);
    EXPECT_EQ(header[0], kL3Frame.b0);
    std::fclose(stream);

    // /proc files that are regular files are measured like any other.
    int32_t ms = kUntouched;
    EXPECT_EQ(GetSongTime("/proc/self/status", &ms), 0);
    EXPECT_EQ(ms, 0);
}

// The names of the files open in a child started by fork and exec.
std::string ChildDescriptors() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl("/bin/ls", "ls", "-l", "/proc/self/fd/", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

// Regression: a child that another host thread forks and execs while a call
// is inside the file inherited the open file.
TEST(OpenRegularFile, ChildrenStartedDuringCallsDoNotInheritTheFile) {
    TempDir dir;
    const std::string file =
        dir.Write("inherited-probe.mp3", Stream().Id3v2(100000).Frames(kL3Frame, 20000).bytes());
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread caller([&] {
        while (!stop.load()) {
            GetSongTime(file.c_str(), nullptr);
            ++calls;
        }
    });
    int leaks = 0;
    std::string sample;
    for (int i = 0; i < 100; ++i) {
        const std::string listing = ChildDescriptors();
        if (listing.find("inherited-probe.mp3") != std::string::npos) {
            ++leaks;
            sample = listing;
        }
    }
    stop = true;
    caller.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(leaks, 0) << sample;
}

}  // namespace
}  // namespace songtime
