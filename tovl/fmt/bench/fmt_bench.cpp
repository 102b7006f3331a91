// Throughput of formatted writes and reads through an in-memory session.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tovl_fmt.h"
#include "vorba.h"

namespace {

using tovl::fmt::Formatter;
using tovl::fmt::RawIo;

// Swallows writes; answers reads from one prepared message, again and again.
class MemoryIo : public RawIo {
public:
    std::string message;
    std::size_t pos = 0;
    std::size_t written = 0;
    int raw_write(const char *, uint32_t count, bool, uint32_t *actual) override {
        written += count;
        *actual = count;
        return 0;
    }
    int raw_read(char *buf, uint32_t size, uint32_t *actual, int32_t *reason) override {
        const std::size_t n = std::min<std::size_t>(size, message.size() - pos);
        std::memcpy(buf, message.data() + pos, n);
        pos += n;
        *actual = static_cast<uint32_t>(n);
        *reason = pos == message.size() ? I_TERM_END : I_TERM_MAXCNT;
        if (pos == message.size()) pos = 0;
        return 0;
    }
};

int printf_to(Formatter &f, RawIo &io, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int e = f.vprintf(io, format, ap);
    va_end(ap);
    return e;
}
int scanf_from(Formatter &f, RawIo &io, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int e = f.vscanf(io, format, ap);
    va_end(ap);
    return e;
}

constexpr int kElements = 100000;
constexpr int kBlock = 1 << 20;

std::vector<int> sample() {
    std::vector<int> v(kElements);
    for (int k = 0; k < kElements; ++k) v[k] = (k * 7919) % 2000003 - 1000000;
    return v;
}

void WriteIntArray(benchmark::State &state) {
    Formatter f;
    MemoryIo io;
    auto v = sample();
    for (auto _ : state) {
        io.written = 0;
        if (printf_to(f, io, "%,#d\n", kElements, v.data())) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * io.written));
}

void ReadIntArray(benchmark::State &state) {
    Formatter f;
    MemoryIo io;
    auto v = sample();
    {
        // the wire text of the array, made once by the write side
        struct Capture : RawIo {
            std::string s;
            int raw_write(const char *b, uint32_t n, bool, uint32_t *a) override {
                s.append(b, n);
                *a = n;
                return 0;
            }
            int raw_read(char *, uint32_t, uint32_t *, int32_t *) override { return 0; }
        } cap;
        Formatter w;
        printf_to(w, cap, "%,#d\n", kElements, v.data());
        io.message = cap.s;
    }
    std::vector<int> out(kElements);
    for (auto _ : state) {
        int n = kElements;
        if (scanf_from(f, io, "%,#d%*t", &n, out.data()) || n != kElements) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * io.message.size()));
}

void WriteBlock(benchmark::State &state) {
    Formatter f;
    MemoryIo io;
    std::vector<char> data(kBlock, 'x');
    for (auto _ : state)
        if (printf_to(f, io, "%*b\n", kBlock, data.data())) state.SkipWithError("write failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void ReadBlock(benchmark::State &state) {
    Formatter f;
    MemoryIo io;
    io.message = "#7" + std::to_string(kBlock) + std::string(kBlock, 'y') + "\n";
    std::vector<char> out(kBlock);
    for (auto _ : state) {
        int n = kBlock;
        if (scanf_from(f, io, "%#b%*t", &n, out.data()) || n != kBlock) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

BENCHMARK(WriteIntArray)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadIntArray)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBlock)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
