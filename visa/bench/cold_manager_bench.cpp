// A cold manager: the first viOpenDefaultRM of a process, on the default
// installation (laid out by kdinstall in a fresh root).  Each iteration
// forks a child that times its own first open; the baseline, timed in
// children the same way, is one raw read of the store file (open, read,
// close): the manager reads the store once, so x_base tells how many such
// reads' worth of time its first open costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "visa.h"
#include "winhost/paths.h"
#include "winhost/registry.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

void raw_read() {
    int fd = ::open(kdh_registry_file(), O_RDONLY);
    char buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
}

void cold_open() {
    ViSession rm = 0;
    if (viOpenDefaultRM(&rm) < VI_SUCCESS) std::_Exit(3);
}

// Whether a benchmark could not run; the program then fails.
bool failed = false;

// Nanoseconds that f takes as the first thing a fresh child does.
double in_child_ns(void (*f)()) {
    int p[2];
    if (::pipe(p) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        auto t0 = Clock::now();
        f();
        double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        if (::write(p[1], &ns, sizeof ns) != sizeof ns) std::_Exit(2);
        std::_Exit(0);
    }
    ::close(p[1]);
    double ns = 0;
    if (::read(p[0], &ns, sizeof ns) != sizeof ns) failed = true;
    ::close(p[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0 || status != 0) failed = true;
    return ns;
}

void BM_ColdManager(benchmark::State &state) {
    double base = 0;
    int n = 0;
    for (auto _ : state) {
        state.SetIterationTime(in_child_ns(cold_open) * 1e-9);
        if (failed) return state.SkipWithError("a first viOpenDefaultRM failed");
        base += in_child_ns(raw_read);
        ++n;
    }
    state.counters["base_ns"] = base / n;
    double own = 0;
    for (int i = 0; i < 20; ++i) own += in_child_ns(cold_open);
    state.counters["x_base"] = own / 20 / (base / n);
}

}  // namespace

BENCHMARK(BM_ColdManager)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Runs a program to its end: whether it exited 0.
bool run(const char *program, char *const args[]) {
    pid_t pid;
    int status = 1;
    return ::posix_spawn(&pid, program, nullptr, nullptr, args, environ) == 0 && ::waitpid(pid, &status, 0) >= 0 &&
           status == 0;
}

int main(int argc, char **argv) {
    const char *tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/kdio-cold-bench-XXXXXX";
    if (!::mkdtemp(root.data())) {
        std::fprintf(stderr, "cannot make a root folder %s\n", root.c_str());
        return 1;
    }
    ::setenv("KDIO_ROOT", root.c_str(), 1);
    char *install[] = {const_cast<char *>(KDINSTALL), nullptr};
    int rc = 1;
    if (!run(KDINSTALL, install)) {
        std::fprintf(stderr, "kdinstall failed\n");
    } else {
        benchmark::Initialize(&argc, argv);
        rc = benchmark::RunSpecifiedBenchmarks() > 0 && !failed ? 0 : 1;
        benchmark::Shutdown();
    }
    // What the first opens started in the root (the simulators they
    // needed) ends before the root goes.
    const std::string kdbench = root + "/c/KDIO/bin/kdbench";
    char *stop[] = {const_cast<char *>("kdbench"), const_cast<char *>("stop"), nullptr};
    if (!run(kdbench.c_str(), stop)) std::fprintf(stderr, "kdbench stop failed in %s\n", root.c_str());
    char *rm[] = {const_cast<char *>("rm"), const_cast<char *>("-rf"), root.data(), nullptr};
    pid_t pid;
    int status = 0;
    if (::posix_spawnp(&pid, "rm", nullptr, nullptr, rm, environ) == 0) ::waitpid(pid, &status, 0);
    return rc;
}
