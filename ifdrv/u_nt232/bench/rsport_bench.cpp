// The RS-232 driver through TOVL on pseudo-terminals, beside the same work
// done with plain reads and writes on a pty pair of its own.  A pty has no
// line rate, so the plain loop is the limit.  Each case runs its baseline
// and the driver in turns and prints the medians and their ratio.
//
//   rsport_bench [trials [only]]   (default 31 trials; only: read, write or query)
//
// read 1 MB    the peer sends 1 MB; plain 64 KB reads on the slave, against
//              irecv on COM1 (interface session, no END, no termination
//              character).  Ratio: plain time / TOVL time (>= 0.8 wanted).
// write 1 MB   the peer drains; plain writes against isend on COM1.
//              Ratio: TOVL time / plain time.
// *IDN? query  the simulated instrument answers; plain write and read
//              until the line feed, against isend + irecv on COM2,488.
//              Ratio: TOVL latency / plain latency (<= 1.15 wanted); also
//              the CPU time the calling thread spends per query.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config_store.h"
#include "kdsim/serial_instrument.h"
#include "store_fixture.h"
#include "tovl.h"
#include "winhost/winhost.h"

namespace {

using storetest::put;

constexpr size_t MB = 1 << 20;
constexpr int QUERIES = 100;

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()> &f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU time of the calling thread.
double cpu_now() {
    timespec t;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A pty pair whose master side a thread drains, or feeds 1 MB on request.
struct Pair {
    int master = -1;
    std::string slave;
    std::thread peer;
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    int feeds = 0;
    std::atomic<size_t> drained{0};

    Pair() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::abort();
        slave = ::ptsname(master);
        peer = std::thread([this] { run(); });
    }
    ~Pair() {
        {
            std::lock_guard<std::mutex> g(m);
            stop = true;
        }
        cv.notify_all();
        peer.join();
        ::close(master);
    }
    void feed() {
        std::lock_guard<std::mutex> g(m);
        ++feeds;
        cv.notify_all();
    }
    void run() {
        std::vector<char> in(65536), out(MB, 'y');
        for (;;) {
            {
                std::unique_lock<std::mutex> g(m);
                if (stop) return;
                if (feeds > 0) {
                    --feeds;
                    g.unlock();
                    for (size_t done = 0; done < MB;) {
                        ssize_t n = ::write(master, out.data() + done, MB - done);
                        if (n > 0) done += static_cast<size_t>(n);
                    }
                    continue;
                }
            }
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            ssize_t n = ::read(master, in.data(), in.size());
            if (n > 0) drained += static_cast<size_t>(n);
        }
    }
};

int raw_slave(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}


void add_interface(int n, int port) {
    std::string com = "COM" + std::to_string(port);
    put("INTF" + std::to_string(n), {{"LU", std::to_string(port)}, {"Name", com}, {"Interface", "Serial"},
                                     {"PortNumber", std::to_string(port)}, {"SRQ", "NONE"},
                                     {"HWFlowControl", "DTR/DSR"}});
}

void report(const char *name, double base, double drv, bool base_over_drv, const char *unit, double scale,
            const char *target) {
    double ratio = base_over_drv ? base / drv : drv / base;
    std::printf("%-12s baseline %9.2f %s   TOVL+rsport %9.2f %s   ratio %.2f  (%s)\n", name, base * scale, unit,
                drv * scale, unit, ratio, target);
}

// One query: "*IDN?\n" out, bytes in until the line feed.
void plain_query(int fd) {
    (void)!::write(fd, "*IDN?\n", 6);
    char buf[256];
    size_t got = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 1000);
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n <= 0) continue;
        got += static_cast<size_t>(n);
        if (std::memchr(buf, '\n', got)) return;
    }
}

}  // namespace

int main(int argc, char **argv) {
    int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    std::string only = argc > 2 ? argv[2] : "";
    auto runs = [&](const char *c) { return only.empty() || only == c; };
    std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/rsport-bench-XXXXXX";
    std::vector<char> root(tmpl.begin(), tmpl.end());
    root.push_back('\0');
    if (!::mkdtemp(root.data())) return 1;
    ::setenv("KDIO_ROOT", root.data(), 1);
    ::setenv("KDIO_LIBPATH", RSPORT_LIBDIR, 1);

    Pair stream_plain, stream_tovl;
    auto inst_plain = kdsim::SerialInstrument::on_pty();
    auto inst_tovl = kdsim::SerialInstrument::on_pty();
    if (!inst_plain || !inst_tovl) return 1;
    put("", {});
    put("PARAMS", {{"rsport", "LU,Name,Interface,NotUsed,PortNumber,SRQ,HWFlowControl"}});
    put("Aliases", {{"Serial", "rsport"}});
    add_interface(0, 1);
    add_interface(1, 2);
    put("SerialDevices", {{"COM1", stream_tovl.slave}, {"COM2", inst_tovl->slave_path()}});

    INST com1 = iopen("COM1");
    INST dev = iopen("COM2,488");
    if (!com1 || !dev) {
        std::fprintf(stderr, "rsport_bench: iopen: %s\n", igeterrstr(igeterrno()));
        return 1;
    }
    int32_t no_end[2] = {10, 0x200};  // read END mode: none
    icmd(com1, 0x40000, 8, 4, no_end);
    itimeout(com1, 10000);
    itimeout(dev, 2000);
    itermchr(dev, '\n');

    int fd_stream = raw_slave(stream_plain.slave);
    int fd_query = raw_slave(inst_plain->slave_path());
    std::vector<char> big(MB), chunk(65536);
    std::vector<double> rp, rt, wp, wt, qp, qt, cp, ct;
    for (int t = 0; t < trials; ++t) {
        if (runs("read")) {
            rp.push_back(seconds_of([&] {
                stream_plain.feed();
                for (size_t got = 0; got < MB;) {
                    ssize_t n = ::read(fd_stream, chunk.data(), chunk.size());
                    if (n > 0) got += static_cast<size_t>(n);
                    else ::poll(nullptr, 0, 0);
                }
            }));
            rt.push_back(seconds_of([&] {
                stream_tovl.feed();
                for (size_t got = 0; got < MB;) {
                    uint32_t n = 0;
                    int reason = 0;
                    irecv(com1, big.data(), static_cast<uint32_t>(MB - got), &reason, &n);
                    got += n;
                }
            }));
        }
        if (runs("write")) {
            wp.push_back(seconds_of([&] {
                size_t start = stream_plain.drained;
                for (size_t done = 0; done < MB;) {
                    ssize_t n = ::write(fd_stream, big.data() + done, MB - done);
                    if (n > 0) done += static_cast<size_t>(n);
                }
                while (stream_plain.drained - start < MB) std::this_thread::yield();
            }));
            wt.push_back(seconds_of([&] {
                size_t start = stream_tovl.drained;
                uint32_t n = 0;
                isend(com1, big.data(), MB, 0, &n);
                while (stream_tovl.drained - start < MB) std::this_thread::yield();
            }));
        }
        if (runs("query")) {
            double c0 = cpu_now();
            qp.push_back(seconds_of([&] {
                for (int q = 0; q < QUERIES; ++q) plain_query(fd_query);
            }) / QUERIES);
            double c1 = cpu_now();
            cp.push_back((c1 - c0) / QUERIES);
            qt.push_back(seconds_of([&] {
                char buf[256];
                for (int q = 0; q < QUERIES; ++q) {
                    uint32_t n = 0;
                    int reason = 0;
                    isend(dev, "*IDN?\n", 6, 1, &n);
                    irecv(dev, buf, sizeof buf, &reason, &n);
                }
            }) / QUERIES);
            ct.push_back((cpu_now() - c1) / QUERIES);
        }
    }
    std::printf("rsport_bench: medians of %d trials\n", trials);
    if (runs("read")) report("read 1 MB", median(rp), median(rt), true, "ms", 1e3, "plain/TOVL, target >= 0.8");
    if (runs("write")) report("write 1 MB", median(wp), median(wt), false, "ms", 1e3, "TOVL/plain, aim <= 1.2");
    if (runs("query")) {
        report("*IDN? query", median(qp), median(qt), false, "us", 1e6, "TOVL/plain, target <= 1.15");
        report("  its CPU", median(cp), median(ct), false, "us", 1e6, "the caller's thread per query");
    }

    ::close(fd_stream);
    ::close(fd_query);
    iclose(dev);
    iclose(com1);
    _tovlcleanup();
    std::filesystem::remove_all(root.data());
    return 0;
}
