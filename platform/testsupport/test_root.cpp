#include "test_root.h"

#include <gtest/gtest.h>

#include "winhost/synch.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kdio::test {
namespace {

std::vector<std::string> &made() {
    static std::vector<std::string> v;
    return v;
}

pid_t owner_pid = 0;

// Removes what killed processes left of a root's named objects.
void remove_objects(const std::string &r) {
    char prefix[64];
    if (kdh_object_prefix(r.c_str(), prefix, sizeof prefix) >= sizeof prefix) return;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path(), ec);
}

// Ends the service daemons a test started in the root (the kernel host,
// the simulated mainframe, the link service, ...), which would otherwise
// outlive their deleted root.  At exit the host layer's own state may be
// gone already, so this reads each service's run lock itself: while a
// daemon holds it, the file's text is its process id.
void stop_services(const std::string &r) {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(r + "/run/services", ec)) {
        if (e.path().extension() != ".lock") continue;
        int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct flock l {};
        l.l_type = F_RDLCK;
        l.l_whence = SEEK_SET;
        char buf[32] = {};
        if (::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK && ::pread(fd, buf, sizeof buf - 1, 0) > 0) {
            pid_t pid = static_cast<pid_t>(std::strtol(buf, nullptr, 10));
            if (pid > 0 && pid != ::getpid()) ::kill(pid, SIGTERM);
        }
        ::close(fd);
    }
}

void cleanup() {
    if (::getpid() != owner_pid) return;  // children leave the folders alone
    std::error_code ec;
    for (const auto &r : made()) stop_services(r);
    for (const auto &r : made()) {
        remove_objects(r);
        std::filesystem::remove_all(r, ec);
    }
}

std::string new_root() {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kdio-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) std::abort();
    std::string r = buf.data();
    if (made().empty()) {
        owner_pid = ::getpid();
        std::atexit(cleanup);
    }
    made().push_back(r);
    return r;
}

struct Init {
    std::string root;
    Init() {
        root = new_root();
        ::setenv("KDIO_ROOT", root.c_str(), 1);
    }
};

Init &init() {
    static Init i;
    return i;
}

// Each test gets a fresh root when it starts, and the daemons it started
// end when it ends, also when a program runs all its tests in one
// process: no test meets what another left in its store or its services.
class FreshRootPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        init().root = new_root();
        ::setenv("KDIO_ROOT", init().root.c_str(), 1);
    }
    void OnTestEnd(const ::testing::TestInfo &) override { stop_services(init().root); }
};

[[maybe_unused]] const bool early = (init(), ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRootPerTest), true);

}  // namespace

const std::string &root() { return init().root; }
std::string make_root() { return new_root(); }
void use_root(const std::string &r) { ::setenv("KDIO_ROOT", r.c_str(), 1); }

int spawn(int (*fn)(void *), void *arg) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn(arg));
    return pid;
}

IdleChildren::IdleChildren(int n) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    for (int i = 0; i < n; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[1]);
            char c;
            while (::read(fds[0], &c, 1) != 0) {
            }
            ::_exit(0);
        }
        if (pid > 0) pids_.push_back(pid);
    }
    ::close(fds[0]);
    write_end_ = fds[1];
}

IdleChildren::~IdleChildren() {
    if (write_end_ >= 0) ::close(write_end_);
    for (int pid : pids_) wait_child(pid);
}

int wait_child(int pid) {
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return -1;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

}  // namespace kdio::test
