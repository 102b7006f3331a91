// A message-based round trip through VISA beside the same round trip
// through TOVL alone: "*IDN?\n" out and the reply in until END, on the
// default installation's COM1 with the simulated instrument on a
// pseudo-terminal.  viWrite + viRead on ASRL1::INSTR against isend + irecv
// on a TOVL session of the same port ("COM1"), which is what the VISA
// session carries.  The ratio is VISA's time per round trip over TOVL's.
// The two run in turns, trial after trial, and the medians of the times
// and of the per-trial ratios are printed, real and CPU time.  Runs in a
// fresh root folder of its own.
//
//   vclass_bench [trials [round trips per trial]]   (default 31 and 200)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "config_store.h"
#include "kdsim/serial_instrument.h"
#include "layout.h"
#include "tovl.h"
#include "visa.h"

namespace {

const char kQuery[] = "*IDN?\n";
constexpr uint32_t kQueryLen = sizeof kQuery - 1;

struct Bench {
    std::unique_ptr<kdsim::SerialInstrument> instrument;
    ViSession rm = 0, vi = 0;
    INST tovl = 0;
    bool ok = false;

    Bench() {
        if (!kdinstall::make_folders().empty() || !kdinstall::write_default_store().empty() ||
            !kdinstall::link_installed(KDIO_BUILD_DIR).empty())
            return;
        instrument = kdsim::SerialInstrument::on_pty();
        if (!instrument || !update_tovl_config("SerialDevices", "COM1", instrument->slave_path().c_str())) return;
        if (viOpenDefaultRM(&rm) != VI_SUCCESS || viOpen(rm, "ASRL1::INSTR", VI_NULL, VI_NULL, &vi) != VI_SUCCESS)
            return;
        tovl = iopen("COM1");
        if (!tovl || itimeout(tovl, 2000) != 0) return;
        ok = true;
    }
};

Bench &bench() {
    static Bench b;
    return b;
}

// One round trip of each kind; false when it failed.
bool tovlRoundTrip(Bench &b) {
    char reply[256];
    uint32_t n = 0;
    int reason = 0;
    return isend(b.tovl, kQuery, kQueryLen, 1, &n) == 0 && irecv(b.tovl, reply, sizeof reply, &reason, &n) == 0 &&
           (reason & I_TERM_END);
}

bool visaRoundTrip(Bench &b) {
    ViByte reply[256];
    ViUInt32 n = 0;
    return viWrite(b.vi, reinterpret_cast<ViConstBuf>(kQuery), kQueryLen, &n) == VI_SUCCESS &&
           viRead(b.vi, reply, sizeof reply, &n) == VI_SUCCESS;
}

struct Times {
    double real = 0, cpu = 0;  // seconds per round trip
};

double threadCpu() {
    timespec t;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallNow() {
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool timed(Bench &b, bool (*trip)(Bench &), int n, Times *out) {
    const double w0 = wallNow(), c0 = threadCpu();
    for (int i = 0; i < n; ++i)
        if (!trip(b)) return false;
    out->real = (wallNow() - w0) / n;
    out->cpu = (threadCpu() - c0) / n;
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    const int perTrial = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    Bench &b = bench();
    if (!b.ok) {
        std::fprintf(stderr, "vclass_bench: the bench did not come up\n");
        return 1;
    }
    // Warm both paths up, then measure them in turns.
    Times t;
    if (!timed(b, tovlRoundTrip, 50, &t) || !timed(b, visaRoundTrip, 50, &t)) return 1;
    std::vector<double> tovlReal, visaReal, tovlCpu, visaCpu, realRatio, cpuRatio;
    for (int i = 0; i < trials; ++i) {
        Times a, v;
        if (!timed(b, tovlRoundTrip, perTrial, &a) || !timed(b, visaRoundTrip, perTrial, &v)) {
            std::fprintf(stderr, "vclass_bench: a round trip failed\n");
            return 1;
        }
        tovlReal.push_back(a.real);
        visaReal.push_back(v.real);
        tovlCpu.push_back(a.cpu);
        visaCpu.push_back(v.cpu);
        realRatio.push_back(v.real / a.real);
        cpuRatio.push_back(v.cpu / a.cpu);
    }
    std::printf("*IDN? round trips on ASRL1::INSTR, %d trials of %d in turns (medians):\n", trials, perTrial);
    std::printf("  isend + irecv (baseline)   %8.2f us   CPU %7.2f us\n", median(tovlReal) * 1e6, median(tovlCpu) * 1e6);
    std::printf("  viWrite + viRead           %8.2f us   CPU %7.2f us\n", median(visaReal) * 1e6, median(visaCpu) * 1e6);
    std::printf("  ratio VISA / TOVL          time %.2fx   CPU %.2fx   (<= 1.10 wanted)\n", median(realRatio),
                median(cpuRatio));
    viClose(b.rm);
    return 0;
}
