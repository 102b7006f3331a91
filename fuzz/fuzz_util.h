// Shared pieces of the harnesses: a fresh root folder for the process and
// a reader that takes typed values from the fuzzer's bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace kdio::fuzz {

// Makes a fresh root folder, selects it (KDIO_ROOT) and removes it at exit.
// It lies in memory (/dev/shm) unless TMPDIR says otherwise: the store
// syncs every write, which a disk makes slow.
inline const std::string &fresh_root() {
    static const std::string root = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string dir = tmp && *tmp ? tmp : std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string templ = dir + "/kdio-fuzz-XXXXXX";
        if (!::mkdtemp(templ.data())) std::abort();
        ::setenv("KDIO_ROOT", templ.c_str(), 1);
        static std::string keep = templ;
        static pid_t owner = ::getpid();
        std::atexit([] {
            std::error_code ec;
            if (::getpid() == owner) std::filesystem::remove_all(keep, ec);
        });
        return templ;
    }();
    return root;
}

// Writes bytes to a host file, replacing it.
inline void put_file(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// Names compared as Windows does: by their upper-case form (ASCII).
inline int icompare(const std::string &a, const std::string &b) {
    auto up = [](char c) { return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (up(a[i]) != up(b[i])) return up(a[i]) < up(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}
struct ILess {
    bool operator()(const std::string &a, const std::string &b) const { return icompare(a, b) < 0; }
};

// Whether a name holds no control character.
inline bool plain(const std::string &s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// Takes values from the front of the input; zeros once it is used up.
class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    size_t left() const { return n_; }
    uint8_t byte() {
        if (!n_) return 0;
        --n_;
        return *p_++;
    }
    template <class T>
    T value() {
        T v{};
        size_t k = n_ < sizeof v ? n_ : sizeof v;
        std::memcpy(&v, p_, k);
        p_ += k;
        n_ -= k;
        return v;
    }
    // Up to max bytes, the count given by the next byte.
    std::string bytes(size_t max) {
        size_t k = byte() % (max + 1);
        if (k > n_) k = n_;
        std::string s(reinterpret_cast<const char *>(p_), k);
        p_ += k;
        n_ -= k;
        return s;
    }
    // The bytes up to the next zero (not included), or all that is left.
    std::string text() {
        size_t k = 0;
        while (k < n_ && p_[k]) ++k;
        std::string s(reinterpret_cast<const char *>(p_), k);
        p_ += k < n_ ? k + 1 : k;
        n_ -= k < n_ ? k + 1 : k;
        return s;
    }
    std::string rest() {
        std::string s(reinterpret_cast<const char *>(p_), n_);
        p_ += n_;
        n_ = 0;
        return s;
    }

private:
    const uint8_t *p_;
    size_t n_;
};

// Whether to print what a harness does (KDIO_FUZZ_TRACE set), to follow
// a reproducer step by step.
inline bool tracing() {
    static const bool on = std::getenv("KDIO_FUZZ_TRACE") != nullptr;
    return on;
}
#define FUZZ_TRACE(...)                          \
    do {                                         \
        if (kdio::fuzz::tracing()) {             \
            std::fprintf(stderr, __VA_ARGS__);   \
            std::fprintf(stderr, "\n");          \
        }                                        \
    } while (0)

// A finding: print what disagrees and stop, so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond, ...)                                                      \
    do {                                                                           \
        if (!(cond)) {                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                     \
            std::fprintf(stderr, "\n");                                            \
            std::abort();                                                          \
        }                                                                          \
    } while (0)

}  // namespace kdio::fuzz
