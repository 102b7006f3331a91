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
    if (::read(p[0], &ns, sizeof ns) != sizeof ns) std::abort();
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ns;
}

void BM_ColdManager(benchmark::State &state) {
    double base = 0;
    int n = 0;
    for (auto _ : state) {
        state.SetIterationTime(in_child_ns(cold_open) * 1e-9);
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

int main(int argc, char **argv) {
    char root[] = "/tmp/kdio-cold-bench-XXXXXX";
    if (!::mkdtemp(root)) return 1;
    ::setenv("KDIO_ROOT", root, 1);
    char *args[] = {const_cast<char *>(KDINSTALL), nullptr};
    pid_t pid;
    int status = 1;
    if (::posix_spawn(&pid, KDINSTALL, nullptr, nullptr, args, environ) != 0 || ::waitpid(pid, &status, 0) < 0 ||
        status != 0) {
        std::fprintf(stderr, "kdinstall failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    char *rm[] = {const_cast<char *>("rm"), const_cast<char *>("-rf"), root, nullptr};
    if (::posix_spawnp(&pid, "rm", nullptr, nullptr, rm, environ) == 0) ::waitpid(pid, &status, 0);
    return 0;
}
