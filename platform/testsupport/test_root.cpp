#include "test_root.h"

#include "winhost/service.h"
#include "winhost/synch.h"

#include <cstdlib>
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

// Stops the kernel host a test started in the root (it would also end by
// itself once the root is gone, within seconds).
void stop_kernel_host(const std::string &r) {
    std::error_code ec;
    if (!std::filesystem::exists(r + "/run/services/kdkernelhost.lock", ec)) return;
    use_root(r);
    kdh_service_stop("kdkernelhost", 5000);
}

void cleanup() {
    if (::getpid() != owner_pid) return;  // children leave the folders alone
    std::error_code ec;
    for (const auto &r : made()) stop_kernel_host(r);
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

[[maybe_unused]] const bool early = (init(), true);

}  // namespace

const std::string &root() { return init().root; }
std::string make_root() { return new_root(); }
void use_root(const std::string &r) { ::setenv("KDIO_ROOT", r.c_str(), 1); }

int spawn(int (*fn)(void *), void *arg) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn(arg));
    return pid;
}

int wait_child(int pid) {
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return -1;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

}  // namespace kdio::test
