// Throughput and latency of the RS-232 driver over a pseudo-terminal pair,
// beside a plain write/read loop on the same kind of pair.  A pty has no
// line rate, so the plain loop is the limit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config_store.h"
#include "rsport_codes.h"
#include "vorba.h"
#include "winhost/winhost.h"

extern "C" void rsport_getentry(vorba_table *table, vorba_info *info);

namespace {

constexpr size_t MB = 1 << 20;

// A pty pair whose master side a thread drains (counting bytes) or echoes.
struct Pair {
    int master = -1;
    std::string slave;
    std::thread peer;
    std::atomic<bool> stop{false};
    std::atomic<size_t> drained{0};

    explicit Pair(bool echo) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        slave = ::ptsname(master);
        peer = std::thread([this, echo] {
            std::vector<char> buf(65536);
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                ssize_t n = ::read(master, buf.data(), buf.size());
                if (n <= 0) continue;
                drained += static_cast<size_t>(n);
                if (echo) (void)!::write(master, buf.data(), static_cast<size_t>(n));
            }
        });
    }
    ~Pair() {
        stop = true;
        peer.join();
        ::close(master);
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

struct Driver {
    vorba_table t{};
    void *s = nullptr;
    explicit Driver(const std::string &device) {
        std::string root = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/rsport-bench-XXXXXX";
        std::vector<char> r(root.begin(), root.end());
        r.push_back('\0');
        ::setenv("KDIO_ROOT", ::mkdtemp(r.data()), 1);
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT "\\SerialDevices", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        RegSetValueExA(key, "COM1", 0, REG_SZ, reinterpret_cast<const BYTE *>(device.c_str()),
                       static_cast<DWORD>(device.size() + 1));
        RegCloseKey(key);
        vorba_info info{};
        info.busaddr = 1;
        rsport_getentry(&t, &info);
        t.open(nullptr, -1, -1, 0, nullptr, nullptr, &info, &s);
        int32_t no_end[2] = {rsport::I_SERIAL_READ_EOI, 0x200};
        t.docmd(s, 0, 0, rsport::CMD_SERIALCTRL, 8, 4, no_end);
    }
    ~Driver() {
        if (s) t.close(s);
        std::filesystem::remove_all(std::getenv("KDIO_ROOT"));
    }
};

void BM_PlainWrite1MB(benchmark::State &state) {
    Pair pair(false);
    int fd = raw_slave(pair.slave);
    std::vector<char> data(MB, 'x');
    for (auto _ : state) {
        size_t start = pair.drained;
        for (size_t done = 0; done < MB;) {
            ssize_t n = ::write(fd, data.data() + done, MB - done);
            if (n > 0) done += static_cast<size_t>(n);
        }
        while (pair.drained - start < MB) std::this_thread::yield();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MB));
    ::close(fd);
}

void BM_DriverWrite1MB(benchmark::State &state) {
    Pair pair(false);
    Driver d(pair.slave);
    if (!d.s) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<char> data(MB, 'x');
    for (auto _ : state) {
        size_t start = pair.drained;
        uint32_t n = 0;
        d.t.write(d.s, 0, 0, data.data(), MB, &n);
        while (pair.drained - start < MB) std::this_thread::yield();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MB));
}

// Reading 1 MB that the peer sends.
void BM_PlainRead1MB(benchmark::State &state) {
    Pair pair(false);
    int fd = raw_slave(pair.slave);
    std::vector<char> data(MB, 'y'), in(65536);
    for (auto _ : state) {
        std::thread feed([&] {
            for (size_t done = 0; done < MB;) {
                ssize_t n = ::write(pair.master, data.data() + done, MB - done);
                if (n > 0) done += static_cast<size_t>(n);
            }
        });
        for (size_t got = 0; got < MB;) {
            ssize_t n = ::read(fd, in.data(), in.size());
            if (n > 0) got += static_cast<size_t>(n);
        }
        feed.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MB));
    ::close(fd);
}

void BM_DriverRead1MB(benchmark::State &state) {
    Pair pair(false);
    Driver d(pair.slave);
    if (!d.s) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<char> data(MB, 'y'), in(65536);
    for (auto _ : state) {
        std::thread feed([&] {
            for (size_t done = 0; done < MB;) {
                ssize_t n = ::write(pair.master, data.data() + done, MB - done);
                if (n > 0) done += static_cast<size_t>(n);
            }
        });
        for (size_t got = 0; got < MB;) {
            uint32_t n = 0;
            int32_t reason = 0;
            d.t.read(d.s, 0, 0, 0, in.data(), static_cast<uint32_t>(in.size()), &n, &reason);
            got += n;
        }
        feed.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MB));
}

// One byte out and its echo back.
void BM_PlainQueryLatency(benchmark::State &state) {
    Pair pair(true);
    int fd = raw_slave(pair.slave);
    char c = 'q';
    for (auto _ : state) {
        (void)!::write(fd, &c, 1);
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 1000);
        (void)!::read(fd, &c, 1);
    }
    ::close(fd);
}

void BM_DriverQueryLatency(benchmark::State &state) {
    Pair pair(true);
    Driver d(pair.slave);
    if (!d.s) {
        state.SkipWithError("open failed");
        return;
    }
    char c = 'q';
    for (auto _ : state) {
        uint32_t n = 0;
        int32_t reason = 0;
        d.t.write(d.s, 0, 1000, &c, 1, &n);
        d.t.read(d.s, 0, 1000, 0, &c, 1, &n, &reason);
    }
}

BENCHMARK(BM_PlainWrite1MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverWrite1MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead1MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverRead1MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainQueryLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DriverQueryLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
