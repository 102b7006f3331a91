// Uncontended viLock + viUnlock pairs per second on the default
// installation's manager resource, beside the lock and unlock of a
// process-shared robust pthread mutex in shared memory; and transactions
// under the exclusive lock of one resource by many threads, each with a
// session of its own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <pthread.h>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "lock_fixture.h"
#include "visa.h"

namespace {

ViSession manager() {
    static ViSession rm = [] {
        locktest::defaultInstallation();
        ViSession s = 0;
        if (viOpenDefaultRM(&s) != VI_SUCCESS) std::abort();
        return s;
    }();
    return rm;
}

// The argument is the check level: 0 as applications run, 2 without the
// entry layer's pointer probes and call bracket.
void BM_ViLockUnlock(benchmark::State &state) {
    ViSession rm = manager();
    viSetAttribute(VI_NULL, VI_KDATTR_CHECK_LEVEL, static_cast<ViAttrState>(state.range(0)));
    for (auto _ : state) {
        if (viLock(rm, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL) != VI_SUCCESS || viUnlock(rm) != VI_SUCCESS) {
            state.SkipWithError("lock refused");
            break;
        }
    }
    viSetAttribute(VI_NULL, VI_KDATTR_CHECK_LEVEL, 0);
}
BENCHMARK(BM_ViLockUnlock)->Arg(0)->Arg(2);

// The work of a transaction while the lock is held, outside every VISA
// call (an application's own work between its calls): about 10 us.
void transactionWork() {
    for (int i = 0; i < 20000; ++i) benchmark::DoNotOptimize(i);
}

// One iteration: 512 transactions (viLock, the work, viUnlock) shared out
// among the argument's number of threads, each with a manager session of
// its own on the manager resource.  The lock serialises them, so the time
// per iteration should not depend on how many threads wait.
void BM_LockedTransactions(benchmark::State &state) {
    manager();
    const int threads = static_cast<int>(state.range(0));
    constexpr int TRANSACTIONS = 512;
    static std::vector<ViSession> sessions;
    while (static_cast<int>(sessions.size()) < threads) {
        ViSession s = 0;
        if (viOpenDefaultRM(&s) != VI_SUCCESS) std::abort();
        sessions.push_back(s);
    }
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back([&, t] {
                for (int i = t; i < TRANSACTIONS; i += threads) {
                    if (viLock(sessions[t], VI_EXCLUSIVE_LOCK, 60000, VI_NULL, VI_NULL) != VI_SUCCESS) {
                        failed = true;
                        return;
                    }
                    transactionWork();
                    if (viUnlock(sessions[t]) != VI_SUCCESS) failed = true;
                }
            });
        for (std::thread &r : running) r.join();
        if (failed) {
            state.SkipWithError("lock refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * TRANSACTIONS);
}
BENCHMARK(BM_LockedTransactions)->Arg(1)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RobustSharedMutex(benchmark::State &state) {
    void *m = ::mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        state.SkipWithError("no shared memory");
        return;
    }
    auto *mutex = static_cast<pthread_mutex_t *>(m);
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(mutex, &a);
    pthread_mutexattr_destroy(&a);
    for (auto _ : state) {
        pthread_mutex_lock(mutex);
        pthread_mutex_unlock(mutex);
    }
    pthread_mutex_destroy(mutex);
    ::munmap(m, sizeof(pthread_mutex_t));
}
BENCHMARK(BM_RobustSharedMutex);

}  // namespace

int main(int argc, char **argv) {
    return kdio::bench::RunWithRatios(argc, argv,
                                      {{"BM_ViLockUnlock/0", "BM_RobustSharedMutex"},
                                       {"BM_ViLockUnlock/2", "BM_RobustSharedMutex"},
                                       {"BM_LockedTransactions/16", "BM_LockedTransactions/1"},
                                       {"BM_LockedTransactions/64", "BM_LockedTransactions/1"},
                                       {"BM_LockedTransactions/64", "BM_LockedTransactions/16"}});
}
