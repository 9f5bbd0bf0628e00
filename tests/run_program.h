// Runs a program for the tests: arguments, working directory, captured output and exit status, with a deadline.
#ifndef SONGTIME_TESTS_RUN_PROGRAM_H
#define SONGTIME_TESTS_RUN_PROGRAM_H

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace songtime::test {

struct ProgramResult {
    std::string out;
    std::string err;
    int exitStatus = -1;    // the exit code, or -1 when the program did not exit by itself
    bool timedOut = false;  // killed at the deadline (a blocking open, a loop)
};

// Exit codes of the child when it could not get as far as the program.
constexpr int kCannotDropPrivileges = 125;
constexpr int kCannotExec = 127;

// The user and group the tests run as when they need permissions to mean something under root.
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNogroupGid = 65534;

struct RunOptions {
    std::string workingDirectory = ".";
    bool asNobody = false;  // drop to uid/gid 65534 before exec (the caller must be root)
    std::chrono::seconds deadline{60};
    std::string standardInput;  // a file to open as the program's stdin; empty: the tests' own
};

namespace detail {

inline std::vector<char *> ArgumentVector(const std::string &program, std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// In the child, after fork: change directory, maybe drop privileges, exec.
[[noreturn]] inline void ExecChild(const std::string &program, std::vector<char *> &argv, const RunOptions &options) {
    if (chdir(options.workingDirectory.c_str()) != 0) _exit(kCannotExec);
    if (!options.standardInput.empty()) {
        const int in = open(options.standardInput.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(kCannotExec);
    }
    if (options.asNobody &&
        (setgroups(0, nullptr) != 0 || setgid(kNogroupGid) != 0 || setuid(kNobodyUid) != 0))
        _exit(kCannotDropPrivileges);
    execv(program.c_str(), argv.data());
    _exit(kCannotExec);
}

// Kills the child if it is still running and collects its status.
inline void Reap(pid_t pid, bool kill, ProgramResult *result) {
    if (kill) {
        ::kill(pid, SIGKILL);
        result->timedOut = true;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace detail

// Runs `program` with `args`, its stdout and stderr on two pipes read to the end.
inline ProgramResult RunProgram(const std::string &program, std::vector<std::string> args,
                                const RunOptions &options = {}) {
    ProgramResult result;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    std::vector<char *> argv = detail::ArgumentVector(program, args);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        detail::ExecChild(program, argv, options);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool late = false;
    while (open > 0 && !late) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd &fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    detail::Reap(pid, late, &result);
    return result;
}

// Runs `program` with a pseudo-terminal as its stdin, stdout and stderr; `out`
// gets everything it wrote there, with the terminal's CR LF turned back into LF.
inline ProgramResult RunProgramOnTerminal(const std::string &program, std::vector<std::string> args,
                                          const RunOptions &options = {}) {
    ProgramResult result;
    std::vector<char *> argv = detail::ArgumentVector(program, args);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return result;
    if (pid == 0) detail::ExecChild(program, argv, options);
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    bool late = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd fd = {terminal, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        if (fd.revents == 0) continue;
        char buffer[4096];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got > 0)
            result.out.append(buffer, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;  // EIO once the child has gone and closed its side
    }
    close(terminal);
    detail::Reap(pid, late, &result);
    std::string text;
    for (size_t i = 0; i < result.out.size(); ++i)
        if (!(result.out[i] == '\r' && i + 1 < result.out.size() && result.out[i + 1] == '\n')) text += result.out[i];
    result.out = text;
    return result;
}

// A program started on a pseudo-terminal of a given width and left running,
// for tests that talk to it meanwhile: read what it drew, resize the
// terminal (which sends it SIGWINCH), signal it, then collect its status.
class TerminalSession {
public:
    TerminalSession(const std::string &program, std::vector<std::string> args, unsigned short columns,
                    const RunOptions &options = {}) {
        std::vector<char *> argv = detail::ArgumentVector(program, args);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
        if (pid_ == 0) detail::ExecChild(program, argv, options);
    }
    ~TerminalSession() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (terminal_ >= 0) close(terminal_);
    }
    TerminalSession(const TerminalSession &) = delete;
    TerminalSession &operator=(const TerminalSession &) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Everything the program wrote so far, as the terminal got it (CR LF kept).
    const std::string &Output() const { return output_; }

    // Reads until the output holds `text` at or after `from`, or `limit` passes.
    bool ReadUntil(const std::string &text, size_t from, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (output_.find(text, from) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    void Resize(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ioctl(terminal_, TIOCSWINSZ, &size);
    }
    void Signal(int signalNumber) { ::kill(pid_, signalNumber); }

    // Reads to the end of the output and returns the exit code (-1 when the
    // program was killed, by a signal or at the deadline).
    int Finish(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (!ReadSome(static_cast<int>(left.count()))) break;
        }
        ProgramResult result;
        detail::Reap(pid_, std::chrono::steady_clock::now() >= deadline, &result);
        reaped_ = true;
        return result.exitStatus;
    }

private:
    // False at the end of the output (EIO once the program has gone) or on a timeout.
    bool ReadSome(int timeoutMs) {
        pollfd fd = {terminal_, POLLIN, 0};
        const int ready = poll(&fd, 1, timeoutMs);
        if (ready < 0) return errno == EINTR;
        if (ready == 0) return false;
        char buffer[4096];
        const ssize_t got = read(terminal_, buffer, sizeof buffer);
        if (got > 0) {
            output_.append(buffer, static_cast<size_t>(got));
            return true;
        }
        return got < 0 && errno == EINTR;
    }

    int terminal_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string output_;
};

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_RUN_PROGRAM_H
