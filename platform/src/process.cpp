// Starting programs with an argument vector, waiting for them, and asking
// whether a process runs.
#include <sys/auxv.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "clock.h"
#include "process_util.h"
#include "winhost/paths.h"
#include "winhost/process.h"
#include "winhost/synch.h"

extern char **environ;

namespace winhost {
namespace {

int pidfd_open(DWORD pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

DWORD exit_code_of(int status) {
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
    return 255;
}

// How a program is spawned: stdin from /dev/null, default signal handling
// and an empty mask, and for a daemon a session of its own.  Made before
// any fork, so that a forked child only calls posix_spawn: a child forked
// from a process with other threads must not allocate (another thread may
// have held the allocator's lock at the fork).
struct SpawnSetup {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    explicit SpawnSetup(bool new_session) {
        ::posix_spawn_file_actions_init(&fa);
        ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawnattr_init(&attr);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attr, &all);
        ::posix_spawnattr_setsigmask(&attr, &none);
        short fl = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (new_session) fl |= POSIX_SPAWN_SETSID;
        ::posix_spawnattr_setflags(&attr, fl);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&fa);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
    int spawn(const std::string &path, char *const argv[], pid_t &pid) const {
        return ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv, environ);
    }
};

// Spawns the program.  0 or an errno.
int spawn(const std::string &path, char *const argv[], bool new_session, pid_t &pid) {
    return SpawnSetup(new_session).spawn(path, argv, pid);
}

// A daemon: spawned from a short-lived intermediate child, so that it is
// nobody's child here and leaves no zombie behind.  0 or an errno.
int spawn_detached(const std::string &path, char *const argv[], pid_t &pid) {
    const SpawnSetup setup(true);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    pid_t mid = ::fork();
    if (mid < 0) {
        int e = errno;
        ::close(p[0]);
        ::close(p[1]);
        return e;
    }
    if (mid == 0) {
        pid_t d = 0;
        int r = setup.spawn(path, argv, d);
        int msg[2] = {r, static_cast<int>(d)};
        (void)!::write(p[1], msg, sizeof msg);
        ::_exit(0);
    }
    ::close(p[1]);
    int msg[2] = {EIO, 0};
    ssize_t n;
    while ((n = ::read(p[0], msg, sizeof msg)) < 0 && errno == EINTR) {
    }
    ::close(p[0]);
    while (::waitpid(mid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (n != sizeof msg) return EIO;
    pid = msg[1];
    return msg[0];
}

}  // namespace

namespace {

// How often a wait without a process descriptor looks again.
constexpr uint64_t kProcessPollNs = 10u * 1000000u;

// Whether the process has ended, asked without a descriptor: a child of
// ours is asked without reaping it, another process by its id.
bool process_ended(DWORD pid) {
    siginfo_t si{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0) return si.si_pid != 0;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

DWORD wait_process_end(DWORD pid, DWORD timeout_ms) {
    Deadline d(timeout_ms);
    int fd = pidfd_open(pid);
    if (fd < 0) {
        // No descriptor to sleep on (none free, or a host without them).
        while (!process_ended(pid)) {
            if (d.passed()) return WAIT_TIMEOUT;
            timespec nap = d.capped(kProcessPollNs);
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &nap, nullptr);
        }
        return WAIT_OBJECT_0;
    }
    pollfd pf{fd, POLLIN, 0};
    int r;
    do {
        timespec left = ns_to_timespec(d.infinite() ? 0 : d.left_ns());
        r = ::ppoll(&pf, 1, d.infinite() ? nullptr : &left, nullptr);
    } while (r < 0 && errno == EINTR);
    ::close(fd);
    return r == 1 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // namespace winhost

using namespace winhost;

extern "C" {

LONG kdh_start_process(const char *program, const char *const argv[], DWORD flags, DWORD *pid_out,
                       DWORD *exit_code) {
    if (!program || !*program || !argv || !argv[0]) return ERROR_INVALID_PARAMETER;
    if ((flags & ~(KDH_PROCESS_WAIT | KDH_PROCESS_DETACHED)) ||
        flags == (KDH_PROCESS_WAIT | KDH_PROCESS_DETACHED))
        return ERROR_INVALID_PARAMETER;
    char host[4096];
    if (LONG err = kdh_host_path(program, host, sizeof host)) return err;
    if (::access(host, X_OK) != 0) return ERROR_FILE_NOT_FOUND;

    std::vector<char *> args;
    for (size_t i = 0; argv[i]; ++i) args.push_back(const_cast<char *>(argv[i]));
    args.push_back(nullptr);

    pid_t pid = 0;
    int r = (flags & KDH_PROCESS_DETACHED) ? spawn_detached(host, args.data(), pid)
                                           : spawn(host, args.data(), false, pid);
    if (r == ENOENT || r == EACCES || r == ENOEXEC || r == ENOTDIR) return ERROR_FILE_NOT_FOUND;
    if (r != 0) return ERROR_NOT_ENOUGH_MEMORY;
    if (pid_out) *pid_out = static_cast<DWORD>(pid);
    if (flags & KDH_PROCESS_WAIT) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return ERROR_INVALID_PARAMETER;
        }
        if (exit_code) *exit_code = exit_code_of(status);
    }
    return ERROR_SUCCESS;
}

DWORD kdh_wait_process(DWORD pid, DWORD timeout_ms, DWORD *exit_code) {
    if (pid == 0 || pid > 0x7FFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    int status = 0;
    pid_t r;
    // Ours to wait for?  (Also reaps one that has ended already.)
    while ((r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (r == 0) {
        if (wait_process_end(pid, timeout_ms) != WAIT_OBJECT_0) return WAIT_TIMEOUT;
        while ((r = ::waitpid(static_cast<pid_t>(pid), &status, 0)) < 0 && errno == EINTR) {
        }
        if (r < 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    if (exit_code) *exit_code = exit_code_of(status);
    return WAIT_OBJECT_0;
}

LONG kdh_terminate_process(DWORD pid) {
    if (pid == 0 || pid > 0x7FFFFFFFu) return ERROR_INVALID_PARAMETER;
    // Ours, and not yet waited for?  (WNOWAIT leaves an ended one to the
    // caller's wait.)
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return ERROR_INVALID_PARAMETER;
    if (info.si_pid != 0) return ERROR_SUCCESS;  // ended already
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

LONG kdh_program_file(char *out, size_t size) {
    if (!out || size == 0) return ERROR_INVALID_PARAMETER;
    const char *started_as = reinterpret_cast<const char *>(::getauxval(AT_EXECFN));
    if (!started_as || !*started_as) return ERROR_FILE_NOT_FOUND;
    std::string path = started_as;
    if (path[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return ERROR_FILE_NOT_FOUND;
        path = std::string(cwd) + "/" + path;
    }
    // Below the root: <root>/<drive letter>/rest is "<letter>:\rest".
    const std::string root = kdh_root();
    if (path.size() > root.size() + 2 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/' &&
        std::isalpha(static_cast<unsigned char>(path[root.size() + 1])) &&
        (path.size() == root.size() + 2 || path[root.size() + 2] == '/')) {
        std::string win(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[root.size() + 1]))));
        win += ":";
        std::string rest = path.substr(root.size() + 2);
        for (char &c : rest)
            if (c == '/') c = '\\';
        path = win + (rest.empty() ? "\\" : rest);
    }
    if (path.size() + 1 > size) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return ERROR_SUCCESS;
}

int kdh_process_alive(DWORD pid) {
    if (pid == 0 || pid > 0x7FFFFFFFu) return 0;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return 0;
    // An ended process that nobody has reaped yet is not alive.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    FILE *f = std::fopen(path, "r");
    if (!f) return 0;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char *close_paren = std::strrchr(buf, ')');
    if (!close_paren || close_paren[1] != ' ') return 1;
    char state = close_paren[2];
    return state == 'Z' || state == 'X' ? 0 : 1;
}

LONG kdh_process_argument(DWORD pid, unsigned index, char *out, size_t size) {
    if (!out || size == 0) return ERROR_INVALID_PARAMETER;
    if (pid == 0 || pid > 0x7FFFFFFFu) return ERROR_NOT_FOUND;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/cmdline", pid);
    FILE *f = std::fopen(path, "r");
    if (!f) return ERROR_NOT_FOUND;
    std::string arg;
    unsigned at = 0;
    bool found = false;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c != 0) {
            if (at == index) arg += static_cast<char>(c);
            continue;
        }
        if (at++ == index) {
            found = true;
            break;
        }
    }
    std::fclose(f);
    if (!found) return ERROR_NOT_FOUND;
    if (arg.size() + 1 > size) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, arg.c_str(), arg.size() + 1);
    return ERROR_SUCCESS;
}

}  // extern "C"
