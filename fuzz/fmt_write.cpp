// TOVL's formatted write: any format, with arguments of the types its
// conversions take (built from the input and passed through libffi, so a
// format of any shape gets a well-typed argument list), over a session
// stand-in with small buffers, partial and failing writes.  Where a
// format is also a C format, the wire bytes must be what the C library
// prints.
#include <ffi.h>

#include <cmath>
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

// build gives up on a format that goes past kMaxArgs or kMaxElements, and the input is then
// dropped with -1, which tells libFuzzer not to add it to the corpus.
constexpr size_t kMaxArgs = 48;
constexpr size_t kMaxFormat = 400;
constexpr long kMaxElements = 1024;

struct Arg {
    ffi_type *type;
    union {
        int i;
        long long q;
        double d;
        long double ld;
        void *p;
    };
};

extern "C" int call_vprintf(Formatter *f, RawIo *io, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int e = f->vprintf(*io, format, ap);
    va_end(ap);
    return e;
}

// Holds both the values and the memory they point to, so it must outlive the calls made with it.
// Growing blocks moves the owners, not the arrays, so pointers already handed out stay valid.
class Args {
public:
    std::vector<Arg> list;
    std::vector<std::unique_ptr<char[]>> blocks;  // each exactly as large as the conversion may read

    void add_int(int v) { push(&ffi_type_sint, [&](Arg &a) { a.i = v; }); }
    void add_ll(long long v) { push(&ffi_type_sint64, [&](Arg &a) { a.q = v; }); }
    void add_double(double v) { push(&ffi_type_double, [&](Arg &a) { a.d = v; }); }
    void add_ld(long double v) { push(&ffi_type_longdouble, [&](Arg &a) { a.ld = v; }); }
    void add_ptr(void *v) { push(&ffi_type_pointer, [&](Arg &a) { a.p = v; }); }
    char *block(Input &in, size_t n) {
        blocks.emplace_back(new char[n ? n : 1]);
        char *b = blocks.back().get();
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(in.byte());
        return b;
    }
    char *copy(const char *p, size_t n) {
        blocks.emplace_back(new char[n]);
        std::memcpy(blocks.back().get(), p, n);
        return blocks.back().get();
    }

private:
    template <class F>
    void push(ffi_type *t, F set) {
        Arg a;
        a.type = t;
        a.ld = 0;
        set(a);
        list.push_back(a);
    }
};

// An int that is small more often than not.
int any_int(Input &in) {
    // Bytes 0 to 199 give -100 to 99; the other 56 values take further bytes for a full int.
    uint8_t b = in.byte();
    if (b < 200) return static_cast<int>(b) - 100;
    return in.value<int>();
}

long double any_ld(Input &in) {
    double d = in.value<double>();
    int8_t e = static_cast<int8_t>(in.byte());
    // The scale is 2 to the power of 64e, with e from -128 to 127, so the value can go far outside
    // double's range. Starting from a double avoids raw bytes that are no valid long double.
    return std::ldexp(static_cast<long double>(d), e * 64);
}

size_t element_bytes(const Directive &s) {
    // These are sizes in memory, for array elements. A lone float or short is passed as double or
    // int instead, through C's default promotions.
    if (is_float_conv(s.conv)) return s.size == 'L' ? sizeof(long double) : s.size == 'l' ? 8 : 4;
    return s.size == 'h' ? 2 : s.size == 'q' ? 8 : 4;
}

// Whether the conversion means the same as in C's printf.
bool c_compatible(const Directive &s) {
    if (s.conv == '%') return true;
    if (!std::strchr("diouxXeEfgGcs", s.conv) || s.form || s.array || s.size == 'l') return false;
    // C leaves the 0 flag with c and s, # with d, i, u, c and s, and a precision with c undefined,
    // so its output is no yardstick there.
    if (s.zero && (s.conv == 'c' || s.conv == 's')) return false;
    if (s.alt && std::strchr("diucs", s.conv)) return false;
    if (s.prec_kind != Count::None && s.conv == 'c') return false;
    return true;
}

// Builds the arguments of a format in the order the writer takes them;
// false when the format asks for more than the harness gives.
bool build(const char *format, Input &in, Args &args, bool &c_like) {
    c_like = std::strchr(format, '\\') == nullptr;
    return kdio::fuzz::each_directive(format, Dir::Write, [&](const Directive &s) {
        c_like = c_like && c_compatible(s);
        if (s.conv == '%') return true;
        long width = s.width;
        const bool block = s.conv == 'b' || s.conv == 'B' || s.conv == 'y';
        if (s.width_kind == Count::Value) {
            // A block's width is its element count, here -1 to 38; a negative one goes to the
            // writer as it is, with an empty block behind it.
            width = block ? static_cast<int>(in.byte() % 40) - 1 : any_int(in);
            args.add_int(static_cast<int>(width));
        }
        if (block) {
            if (width > kMaxElements) return false;
            const size_t n = width > 0 ? static_cast<size_t>(width) : 0;
            args.add_ptr(args.block(in, n * element_size(s.size)));
            return true;
        }
        long count = 1;
        if (s.array) {
            if (s.array_kind == Count::Fixed) {
                count = s.array_count;
            } else {
                count = static_cast<int>(in.byte() % 20) - 1;
                args.add_int(static_cast<int>(count));
            }
            if (count > kMaxElements) return false;
        }
        // Arguments are pulled by position: width, array count, precision, value. Pushed in
        // another order, they would be read with the wrong type.
        if (s.prec_kind == Count::Value) args.add_int(any_int(in));
        if (s.conv == 'c') {
            args.add_int(any_int(in));
        } else if (s.conv == 's') {
            std::string t = in.bytes(24);
            // Cutting at the first zero makes the block end right after the terminator, so a read
            // past it leaves the allocation.
            t.resize(std::strlen(t.c_str()));
            args.add_ptr(in.byte() == 0xff ? nullptr : args.copy(t.c_str(), t.size() + 1));
        } else if (s.array) {
            const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
            char *b = args.block(in, n * element_bytes(s));
            if (s.size == 'L' && is_float_conv(s.conv))
                for (size_t k = 0; k < n; ++k) reinterpret_cast<long double *>(b)[k] = any_ld(in);
            args.add_ptr(b);
        } else if (is_float_conv(s.conv)) {
            if (s.size == 'L')
                args.add_ld(any_ld(in));
            else
                args.add_double(in.value<double>());
        } else if (s.size == 'q') {
            args.add_ll(in.value<long long>());
        } else {
            args.add_int(in.value<int>());
        }
        return args.list.size() <= kMaxArgs;
    });
}

// Calls fn (variadic after `fixed` pointer-sized leading arguments) with args.
int ffi_variadic(void (*fn)(), std::vector<ffi_type *> fixed_types, std::vector<void *> fixed_values, Args &args) {
    std::vector<ffi_type *> types = fixed_types;
    std::vector<void *> values = fixed_values;
    for (auto &a : args.list) {
        types.push_back(a.type);
        // The union's members share one address, so &a.i serves every type. The loop takes a
        // reference because the address must stay valid until ffi_call.
        values.push_back(&a.i);
    }
    ffi_cif cif;
    if (ffi_prep_cif_var(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(fixed_types.size()),
                         static_cast<unsigned>(types.size()), &ffi_type_sint, types.data()) != FFI_OK)
        std::abort();
    // libffi widens small integer results to ffi_arg, so a plain int could be too small to receive
    // one.
    ffi_arg r = 0;
    ffi_call(&cif, fn, &r, values.data());
    return static_cast<int>(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    const uint8_t buf_size = in.byte(), limit = in.byte(), fail = in.byte();
    std::string format = in.text();
    if (format.size() > kMaxFormat) return -1;

    Formatter f;
    test::FakeIo io;
    if (buf_size) FUZZ_CHECK(f.set_buffers(kWriteBuf, buf_size % 64 + 1) == 0, "set_buffers");
    if (limit) io.write_limit = limit % 16 + 1;
    // Values 0 to 15 set up a failing write, at 0 to 7; with the others the checks on complete
    // output can be reached.
    if (fail < 16) {
        io.fail_write_at = fail % 8;
        io.write_error = I_ERR_TIMEOUT;
    }

    Args args;
    bool c_like = false;
    const char *fmt = format.c_str();
    if (validate_format(fmt, Dir::Write) != 0) {
        FUZZ_CHECK(call_vprintf(&f, &io, fmt) == I_ERR_BADFMT, "a bad format is not refused");
        FUZZ_CHECK(io.writes.empty(), "a bad format wrote");
        return 0;
    }
    if (!build(fmt, in, args, c_like)) return -1;

    // libffi wants the address of each argument, so the pointers need variables of their own.
    Formatter *fp = &f;
    RawIo *iop = &io;
    const int e = ffi_variadic(reinterpret_cast<void (*)()>(call_vprintf),
                               {&ffi_type_pointer, &ffi_type_pointer, &ffi_type_pointer}, {&fp, &iop, &fmt}, args);
    FUZZ_CHECK(e == 0 || e == I_ERR_PARAM || e == I_ERR_TIMEOUT || e == I_ERR_IO, "vprintf: %d", e);
    for (const auto &w : io.writes)
        FUZZ_CHECK(!w.end || (!w.bytes.empty() && w.bytes.back() == '\n'), "END on a byte that is no line feed");
    // After an error the output may be cut short, so only a successful call is compared.
    if (e) return 0;

    // Every format sends what it wrote before it returns.
    const size_t writes = io.writes.size();
    FUZZ_CHECK(f.flush(io, kWriteBuf) == 0 && io.writes.size() == writes, "bytes left in the write buffer");

    if (c_like) {
        char *op = nullptr;
        size_t osz = 0;
        // Captures by reference, so one lambda serves both calls: the first, with a null buffer
        // and size 0, returns the length; the second prints into a buffer of that length plus one
        // for the zero.
        auto c_printf = [&] {
            return ffi_variadic(reinterpret_cast<void (*)()>(&std::snprintf),
                                {&ffi_type_pointer, &ffi_type_uint64, &ffi_type_pointer}, {&op, &osz, &fmt}, args);
        };
        const int n = c_printf();
        std::vector<char> out(n >= 0 ? static_cast<size_t>(n) + 1 : 1);
        op = out.data();
        osz = out.size();
        if (n >= 0 && c_printf() == n)
            FUZZ_CHECK(io.wire() == std::string(out.data(), static_cast<size_t>(n)),
                       "wire differs from C's printf for '%s': '%s' vs '%s'", fmt, io.wire().c_str(), out.data());
    }
    return 0;
}
