// Throughput of formatted writes and reads through an in-memory session,
// each beside a baseline that does the same work without the format
// language: a strtol loop for the integer array, memcpy for the blocks,
// snprintf for the written array.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "tovl_fmt.h"
#include "vorba.h"

namespace {

using tovl::fmt::Formatter;
using tovl::fmt::RawIo;

// Copies writes into a sink, as a session moves them to its device;
// answers reads from one prepared message, again and again.
class MemoryIo : public RawIo {
public:
    std::string message;
    std::size_t pos = 0;
    std::size_t written = 0;
    // Room for one block message: the block benchmarks copy as much memory
    // as their memcpy baseline.
    std::vector<char> sink = std::vector<char>((1 << 20) + 8192);
    std::size_t sunk = 0;
    int raw_write(const char *data, uint32_t count, bool, uint32_t *actual) override {
        if (sunk + count > sink.size()) sunk = 0;
        std::memcpy(sink.data() + sunk, data, std::min<std::size_t>(count, sink.size()));
        sunk += count;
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

// Baseline of WriteIntArray: the same text made by snprintf.
void SnprintfLoop(benchmark::State &state) {
    auto v = sample();
    std::vector<char> text(kElements * 12 + 2);
    std::size_t n = 0;
    for (auto _ : state) {
        n = 0;
        for (int k = 0; k < kElements; ++k)
            n += static_cast<std::size_t>(
                std::snprintf(text.data() + n, text.size() - n, k + 1 < kElements ? "%d," : "%d\n", v[k]));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The wire text of the array, made once by the write side.
std::string int_array_text() {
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
    auto v = sample();
    printf_to(w, cap, "%,#d\n", kElements, v.data());
    return cap.s;
}

// Baseline of ReadIntArray: strtol over the same text, with a range check.
void StrtolLoop(benchmark::State &state) {
    const std::string text = int_array_text();
    std::vector<int> out(kElements);
    for (auto _ : state) {
        const char *p = text.c_str();
        for (int k = 0; k < kElements; ++k) {
            char *end;
            long x = std::strtol(p, &end, 10);
            if (end == p || x < INT32_MIN || x > INT32_MAX) state.SkipWithError("bad text");
            out[k] = static_cast<int>(x);
            p = *end == ',' ? end + 1 : end;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ReadIntArray(benchmark::State &state) {
    Formatter f;
    MemoryIo io;
    io.message = int_array_text();
    std::vector<int> out(kElements);
    for (auto _ : state) {
        int n = kElements;
        if (scanf_from(f, io, "%,#d%*t", &n, out.data()) || n != kElements) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * io.message.size()));
}

// Baseline of the block benchmarks: one copy of the block.
void Memcpy(benchmark::State &state) {
    std::vector<char> from(kBlock, 'x'), to(kBlock);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBlock);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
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

BENCHMARK(SnprintfLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteIntArray)->Unit(benchmark::kMillisecond);
BENCHMARK(StrtolLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadIntArray)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    return kdio::bench::RunWithRatios(argc, argv,
                                      {{"WriteIntArray", "SnprintfLoop"},
                                       {"ReadIntArray", "StrtolLoop"},
                                       {"WriteBlock", "Memcpy"},
                                       {"ReadBlock", "Memcpy"}});
}
