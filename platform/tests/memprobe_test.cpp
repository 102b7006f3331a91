// The memory probes against mappings made for the purpose: holes,
// permissions, ranges across mappings, and mappings that change between
// two probes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "winhost/memprobe.h"

#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#define ADDRESS_SANITIZER __has_feature(address_sanitizer)
#else
#define ADDRESS_SANITIZER 0
#endif

namespace {

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// Pages [0, n) of one reserved stretch, each with its own protection; a
// page given -1 is left unmapped.
struct Pages {
    char *base = nullptr;
    size_t n;
    explicit Pages(std::vector<int> prot) : n(prot.size()) {
        void *p = ::mmap(nullptr, n * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base = static_cast<char *>(p);
        for (size_t i = 0; i < n; ++i) {
            if (prot[i] < 0) ::munmap(at(i), kPage);
            else ::mprotect(at(i), kPage, prot[i]);
        }
    }
    ~Pages() { ::munmap(base, n * kPage); }
    char *at(size_t page, size_t offset = 0) const { return base + page * kPage + offset; }
};

constexpr int RW = PROT_READ | PROT_WRITE;
constexpr int RO = PROT_READ;
constexpr int NONE = PROT_NONE;
constexpr int HOLE = -1;

struct Case {
    const char *what;
    std::vector<int> pages;
    size_t page, offset, length;  // the probed range
    bool readable, writable;
};

TEST(MemoryProbes, RangesOverMappingsOfEachKind) {
    const Case cases[] = {
        {"inside a writable page", {RW}, 0, 100, 8, true, true},
        {"a whole writable page", {RW}, 0, 0, kPage, true, true},
        {"read-only", {RO}, 0, 0, 4, true, false},
        {"no access", {NONE}, 0, 0, 1, false, false},
        {"unmapped", {RW, HOLE}, 1, 0, 1, false, false},
        {"across two writable mappings", {RW, RW}, 0, kPage - 2, 4, true, true},
        {"from writable into read-only", {RW, RO}, 0, kPage - 2, 4, true, false},
        {"from read-only into writable", {RO, RW}, 0, kPage - 2, 4, true, false},
        {"into no access", {RW, NONE}, 0, kPage - 1, 2, false, false},
        {"into a hole", {RW, HOLE}, 0, kPage - 1, 2, false, false},
        {"ending where the mapping ends", {RW, HOLE}, 0, kPage - 4, 4, true, true},
        {"over a hole in the middle", {RW, HOLE, RW}, 0, 10, 2 * kPage, false, false},
        {"unaligned start, last byte only on the next page", {RW, RO}, 0, kPage - 3, 4, true, false},
        {"many writable pages", std::vector<int>(40, RW), 0, 1, 39 * kPage, true, true},
        {"many pages, one read-only", {RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RO, RW},
         0, 0, 20 * kPage, true, false},
        {"many pages, a hole", {RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, RW, HOLE, RW},
         0, 0, 20 * kPage, false, false},
    };
    for (const Case &c : cases) {
        Pages p(c.pages);
        char *a = p.at(c.page, c.offset);
        EXPECT_EQ(!IsBadReadPtr(a, c.length), c.readable) << c.what;
        EXPECT_EQ(!IsBadWritePtr(a, c.length), c.writable) << c.what;
    }
}

TEST(MemoryProbes, NullZeroLengthAndWrapping) {
    int local = 7;
    EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
    EXPECT_TRUE(IsBadWritePtr(nullptr, 1));
    EXPECT_FALSE(IsBadReadPtr(nullptr, 0));
    EXPECT_FALSE(IsBadWritePtr(nullptr, 0));
    EXPECT_FALSE(IsBadWritePtr(reinterpret_cast<void *>(16), 0));
    EXPECT_TRUE(IsBadReadPtr(reinterpret_cast<void *>(16), 4));
    EXPECT_TRUE(IsBadReadPtr(&local, SIZE_MAX));
    EXPECT_TRUE(IsBadReadPtr(reinterpret_cast<void *>(UINTPTR_MAX - 3), 8));
    EXPECT_EQ(local, 7);
}

TEST(MemoryProbes, ProbesChangeNothing) {
    Pages p({RW, RW});
    uint32_t *word = reinterpret_cast<uint32_t *>(p.at(0, 64));
    *word = 0x5a5;  // the value the write probe compares with
    p.at(1)[0] = 'x';
    EXPECT_FALSE(IsBadWritePtr(p.at(0, 65), kPage));
    EXPECT_FALSE(IsBadReadPtr(p.at(0, 65), kPage));
    EXPECT_EQ(*word, 0x5a5u);
    EXPECT_EQ(p.at(1)[0], 'x');
}

TEST(MemoryProbes, SeeMappingsThatChangedSinceTheLastProbe) {
    void *v = ::mmap(nullptr, kPage, RW, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(v, MAP_FAILED);
    char *a = static_cast<char *>(v);
    EXPECT_FALSE(IsBadWritePtr(a, 8));
    ASSERT_EQ(::munmap(a, kPage), 0);
    EXPECT_TRUE(IsBadReadPtr(a, 8));
    EXPECT_TRUE(IsBadWritePtr(a, 8));
    ASSERT_EQ(::mmap(a, kPage, RO, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0), v);
    EXPECT_FALSE(IsBadReadPtr(a, 8));
    EXPECT_TRUE(IsBadWritePtr(a, 8));
    ASSERT_EQ(::mprotect(a, kPage, NONE), 0);
    EXPECT_TRUE(IsBadReadPtr(a, 8));
    ASSERT_EQ(::mprotect(a, kPage, RW), 0);
    EXPECT_FALSE(IsBadWritePtr(a, 8));
    ::munmap(a, kPage);
}

// Holes are left to the tests above: with several threads running, the
// sanitizers' run time maps memory of its own now and then, which may land
// in a hole for a moment.
TEST(MemoryProbes, ManyThreadsAtOnce) {
    Pages p({RW, RO, NONE});
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                if (IsBadWritePtr(p.at(0), kPage)) ++wrong[t];
                if (!IsBadWritePtr(p.at(1), 1)) ++wrong[t];
                if (IsBadReadPtr(p.at(1), kPage)) ++wrong[t];
                if (!IsBadReadPtr(p.at(2), 1)) ++wrong[t];
            }
        });
    for (auto &t : threads) t.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

TEST(MemoryProbes, LocalsOfThisThreadAndOfAnother) {
    int mine = 0;
    EXPECT_FALSE(IsBadWritePtr(&mine, sizeof mine));
    EXPECT_FALSE(IsBadReadPtr(&mine, sizeof mine));
    std::thread t([&] {
        int local = 0;
        EXPECT_FALSE(IsBadWritePtr(&local, sizeof local));
        EXPECT_FALSE(IsBadWritePtr(&mine, sizeof mine));  // another thread's stack
    });
    t.join();
}

// Code running on a stack of its own (a coroutine's) must not be taken for
// code running on the thread's stack.
struct OtherStack {
    Pages pages{{RW, RW, HOLE}};
    ucontext_t main_ctx{}, ctx{};
    bool read_ok = true, write_ok = true, local_ok = false;
    static void run(unsigned hi, unsigned lo) {
        auto *self = reinterpret_cast<OtherStack *>((static_cast<uintptr_t>(hi) << 32) | lo);
        int local = 0;
        // From a local up into the hole above this stack.
        const size_t to_hole = static_cast<size_t>(self->pages.at(2) + 8 - reinterpret_cast<char *>(&local));
        self->read_ok = !IsBadReadPtr(&local, to_hole);
        self->write_ok = !IsBadWritePtr(&local, to_hole);
        self->local_ok = !IsBadWritePtr(&local, sizeof local);
        swapcontext(&self->ctx, &self->main_ctx);
    }
};

TEST(MemoryProbes, CodeOnAStackOfItsOwn) {
#if ADDRESS_SANITIZER
    // AddressSanitizer keeps the code's locals off the stack the probe is
    // asked about, and clang's run time faults in its thread-local lookup
    // (DTLS_on_tls_get_addr) on a stack it did not make, even with the
    // switch announced (__sanitizer_start_switch_fiber).
    GTEST_SKIP() << "AddressSanitizer does not follow a switch of stacks";
#endif
    OtherStack o;
    ASSERT_EQ(getcontext(&o.ctx), 0);
    o.ctx.uc_stack.ss_sp = o.pages.at(0);
    o.ctx.uc_stack.ss_size = 2 * kPage;
    o.ctx.uc_link = &o.main_ctx;
    const auto self = reinterpret_cast<uintptr_t>(&o);
    makecontext(&o.ctx, reinterpret_cast<void (*)()>(&OtherStack::run), 2, static_cast<unsigned>(self >> 32),
                static_cast<unsigned>(self & 0xffffffffu));
    ASSERT_EQ(swapcontext(&o.main_ctx, &o.ctx), 0);
    EXPECT_FALSE(o.read_ok);
    EXPECT_FALSE(o.write_ok);
    EXPECT_TRUE(o.local_ok);
}

void some_function() {}

TEST(MemoryProbes, CodePointers) {
    int local = 0;
    EXPECT_FALSE(IsBadCodePtr(reinterpret_cast<const void *>(&some_function)));
    EXPECT_TRUE(IsBadCodePtr(&local));
    EXPECT_TRUE(IsBadCodePtr(nullptr));
}

}  // namespace
