// TOVL's formatted read: any reply bytes, in several transfers with and
// without END, a termination character, read buffers of every small size
// (partial reads), read by any read format.  Every destination is a heap
// block exactly as large as the conversion may fill for the input given,
// so a store past it is a finding.
#include <algorithm>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "binary.h"
#include "fake_io.h"
#include "formats.h"
#include "fuzz_util.h"

namespace {

using kdio::fuzz::Input;
using namespace tovl::fmt;

constexpr size_t kMaxPointers = 40;
constexpr size_t kMaxFormat = 300;

struct CountArg {
    int *p;
    int cap;
    bool text;  // a text's count: its capacity holds the zero too
};

struct Args {
    std::vector<void *> ptrs;
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<CountArg> counts;
    void *block(size_t n) {
        blocks.emplace_back(new char[n ? n : 1]);
        std::memset(blocks.back().get(), 0x5a, n ? n : 1);
        return blocks.back().get();
    }
    void count(Input &in, bool text) {
        int cap = static_cast<int>(in.byte() % 34) - 1;
        int *p = static_cast<int *>(block(sizeof(int)));
        *p = cap;
        counts.push_back({p, cap, text});
        ptrs.push_back(p);
    }
    int last_cap() const { return counts.back().cap < 0 ? 0 : counts.back().cap; }
};

size_t number_bytes(const Directive &s) {
    if (is_float_conv(s.conv)) return s.size == 'L' ? sizeof(long double) : s.size == 'l' ? 8 : 4;
    return s.size == 'h' ? 2 : s.size == 'q' ? 8 : 4;
}

// The arguments of a read format in the order the reader takes them;
// total is the number of reply bytes, which bounds what any conversion
// can store.
bool build(const char *format, size_t total, Input &in, Args &a) {
    return kdio::fuzz::each_directive(format, Dir::Read, [&](const Directive &s) {
        const bool dst = !s.suppress;
        switch (s.conv) {
        case '%':
            break;
        case 'c': {
            size_t cap = s.width_kind == Count::Fixed && s.width > 0 ? static_cast<size_t>(s.width) : 1;
            if (s.width_kind == Count::InOut) {
                a.count(in, false);
                cap = static_cast<size_t>(a.last_cap());
            }
            if (dst) a.ptrs.push_back(a.block(std::min(cap, total)));
            break;
        }
        case 's': case '[': case 't': case 'T': {
            size_t room = SIZE_MAX;
            if (s.width_kind == Count::Fixed && s.width > 0) room = static_cast<size_t>(s.width);
            if (s.width_kind == Count::InOut) {
                a.count(in, true);
                room = a.last_cap() > 0 ? static_cast<size_t>(a.last_cap()) - 1 : 0;
            }
            if (dst) a.ptrs.push_back(a.block(std::min(room, total) + 1));
            break;
        }
        case 'b': case 'B': case 'y': {
            size_t cap = s.width_kind == Count::Fixed ? static_cast<size_t>(s.width) : 0;
            if (s.width_kind == Count::InOut) {
                a.count(in, false);
                cap = static_cast<size_t>(a.last_cap());
            }
            const size_t esize = element_size(s.size);
            if (dst) a.ptrs.push_back(a.block(std::min(cap, total) * esize));
            break;
        }
        default: {  // numbers
            size_t cap = 1;
            if (s.array) {
                if (s.array_kind == Count::InOut) {
                    a.count(in, false);
                    cap = static_cast<size_t>(a.last_cap());
                } else {
                    cap = static_cast<size_t>(s.array_count);
                }
            }
            if (dst) a.ptrs.push_back(a.block(std::min(cap, total + 1) * number_bytes(s)));
            break;
        }
        }
        return a.ptrs.size() <= kMaxPointers;
    });
}

int scan(Formatter &f, RawIo &io, const char *format, const std::vector<void *> &v) {
    void *p[kMaxPointers] = {};
    std::copy(v.begin(), v.end(), p);
    return test::scanf_from(f, io, format, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11],
                            p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22], p[23], p[24],
                            p[25], p[26], p[27], p[28], p[29], p[30], p[31], p[32], p[33], p[34], p[35], p[36], p[37],
                            p[38], p[39]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    const uint8_t buf_size = in.byte(), term = in.byte(), mode = in.byte();
    uint8_t caps[8];  // capacities of the '#' counts
    for (auto &c : caps) c = in.byte();
    const std::string format = in.text();
    if (format.size() > kMaxFormat) return -1;
    Formatter f;
    test::FakeIo io;
    if (buf_size) FUZZ_CHECK(f.set_buffers(kReadBuf, buf_size % 32 + 1) == 0, "set_buffers");
    io.termchar = term % 4 == 0 ? -1 : term % 4 == 1 ? '\n' : term;
    size_t total = 0;
    for (int i = 0; i < 16 && !in.empty(); ++i) {
        const uint8_t flags = in.byte();
        std::string r = in.bytes(64);
        total += r.size();
        io.reply(std::move(r), flags & 1);
    }
    const char *fmt = format.c_str();
    if (validate_format(fmt, Dir::Read) != 0) {
        FUZZ_CHECK(test::scanf_from(f, io, fmt) == I_ERR_BADFMT, "a bad format is not refused");
        FUZZ_CHECK(io.read_sizes.empty(), "a bad format read");
        return 0;
    }
    // Runs the format up to three times over the replies; between runs the
    // read buffer is kept, discarded, or flushed to the end of the message.
    for (int run = 0; run <= mode % 3; ++run) {
        Input arg_in(caps, sizeof caps);
        Args a;
        if (!build(fmt, total, arg_in, a)) return -1;
        scan(f, io, fmt, a.ptrs);
        for (const auto &c : a.counts) {
            if (c.cap < 0 || (c.text && c.cap == 0)) continue;
            FUZZ_CHECK(*c.p >= 0 && *c.p <= c.cap, "count %d beyond the capacity %d", *c.p, c.cap);  // the capacity itself when not reached
        }
        const int flush = (mode >> 2) % 3;
        if (flush == 1) f.flush(io, kReadBuf);
        if (flush == 2) f.flush(io, kReadDiscard);
    }
    return 0;
}
