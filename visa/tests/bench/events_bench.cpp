// Events per second from a raising thread to viWaitOnEvent, beside a plain
// mutex and condition-variable hand-off of the same count.  Both sides
// start one producer thread per round and hand over heap objects; the
// VISA side also makes a context handle per event and closes it, as an
// application does.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "bench_ratio.h"
#include "rsrc_lib.h"
#include "visa.h"
#include "visa_fixture.h"

namespace {

constexpr int EVENTS = 1000;  // per round; below the queue's capacity

struct Opened {
    ViSession rm = 0, vi = 0;
    Opened() {
        visatest::standardStore();
        if (viOpenDefaultRM(&rm) != VI_SUCCESS || viOpen(rm, "GPIB0::22", VI_NULL, 0, &vi) != VI_SUCCESS ||
            viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 4 * EVENTS) != VI_SUCCESS ||
            viEnableEvent(vi, RMTEST_EVENT, VI_QUEUE, VI_NULL) != VI_SUCCESS)
            std::abort();
    }
    ~Opened() {
        viSetAttribute(vi, RMTEST_ATTR_SETTLE, 0);
        viClose(rm);
    }
};

// Made once per process: the store and the manager stay for every run.
Opened &opened() {
    static Opened o;
    return o;
}

// The argument is the check level: 0 as applications run, 2 without the
// pointer probes (which read the process's memory map on each call).
void BM_VisaEventToWaitOnEvent(benchmark::State &state) {
    Opened &o = opened();
    viSetAttribute(VI_NULL, VI_KDATTR_CHECK_LEVEL, static_cast<ViAttrState>(state.range(0)));
    for (auto _ : state) {
        viSetAttribute(o.vi, RMTEST_ATTR_RAISE, EVENTS);
        for (int i = 0; i < EVENTS; ++i) {
            ViEventType type = 0;
            ViEvent ctx = 0;
            if (viWaitOnEvent(o.vi, RMTEST_EVENT, 5000, &type, &ctx) < 0) {
                state.SkipWithError("event lost");
                break;
            }
            viClose(ctx);
        }
        viSetAttribute(o.vi, RMTEST_ATTR_SETTLE, 0);
    }
    viSetAttribute(VI_NULL, VI_KDATTR_CHECK_LEVEL, 0);
    state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_VisaEventToWaitOnEvent)->Arg(0)->Arg(2)->UseRealTime();

struct Item {
    int seq;
};

void BM_CondvarHandoff(benchmark::State &state) {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Item *> q;
    for (auto _ : state) {
        std::thread producer([&] {
            for (int i = 0; i < EVENTS; ++i) {
                std::lock_guard<std::mutex> g(m);
                q.push_back(new Item{i});
                cv.notify_one();
            }
        });
        for (int i = 0; i < EVENTS; ++i) {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return !q.empty(); });
            Item *it = q.front();
            q.pop_front();
            l.unlock();
            benchmark::DoNotOptimize(it->seq);
            delete it;
        }
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_CondvarHandoff)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    return kdio::bench::RunWithRatios(argc, argv,
                                      {{"BM_VisaEventToWaitOnEvent/0", "BM_CondvarHandoff"}, {"BM_VisaEventToWaitOnEvent/2", "BM_CondvarHandoff"}});
}
