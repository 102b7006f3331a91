// The per-handle session's user mappings in process: the handle's map
// entries, the system maps shared by the handles of one process, the map
// and unmap requests, their limits and refusals, and the release at close.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "ierrno.h"
#include "os_internal.h"
#include "shell_fixture.h"

using namespace shelltest;

namespace {

constexpr uint64_t kPhysical = 0x200000;  // the card's memory on the bus
constexpr uint32_t kUnits = 8;
constexpr uint64_t kLength = uint64_t{kUnits} * PIL_MAP_UNIT;
constexpr uintptr_t kPort = 0x2E0;  // what the card's I/O space hands out

// A card whose bmap hands out its memory (space 1 by unit, spaces 0 and 3
// its first unit whatever the first asked for) and its I/O ports (space 2, the
// port address, as a bus gives it), and counts bmaps and bunmaps.
class MapCard : public StubCard {
  public:
    MapCard() : StubCard(50) {}
    int bmap(session &, void *&address, int32_t space, uint32_t first, uint32_t, driver *, int32_t) override {
        ++bmaps;
        switch (space) {
        case 1: address = memory + uint64_t{first} * PIL_MAP_UNIT; return 0;
        case 0:
        case 3: address = memory; return 0;
        case 2: address = reinterpret_cast<void *>(kPort); return 0;
        default: return I_ERR_NOTSUPP;
        }
    }
    int bunmap(session &, void *, int32_t, uint32_t, uint32_t, driver *) override {
        ++bunmaps;
        return 0;
    }
    char *memory = nullptr;
    int bmaps = 0, bunmaps = 0;
};

class Maps : public Shell {
  protected:
    void SetUp() override {
        ASSERT_EQ(load({}), STATUS_SUCCESS);
        int fd = memfd_create("card memory", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kLength)), 0);
        ASSERT_TRUE(kh_add_memory(kPhysical, kLength, fd, 0));
        close(fd);
        PHYSICAL_ADDRESS a;
        a.QuadPart = kPhysical;
        card.memory = static_cast<char *>(MmMapIoSpace(a, kLength, MmNonCached));
        ASSERT_NE(card.memory, nullptr);
        for (int i = 0; i < 3; ++i) {
            files[i] = open(("isagpib00" + std::to_string(i)).c_str());
            ASSERT_NE(files[i], nullptr);
            attach(i, &card);
            pil_handles[i]->process_tag = 100;
        }
        // The error records (level 3) go to the log too.
        pil_os::set_level_mask(0xF);
    }
    void TearDown() override {
        for (kh_file *f : files)
            if (f) kh_close(f);
        pil_os::set_level_mask(0x7);
        if (card.memory) MmUnmapIoSpace(card.memory, kLength);
        Shell::TearDown();
    }

    static pk_k &handle(int i) { return *pil_handles[i]; }
    // Whether the view is one of this process's (through handle i).
    bool has_view(int i, uint32_t id) { return kh_view(files[i], id, nullptr, nullptr, nullptr) != FALSE; }
    // The map or unmap request on handle i.
    pil_map_record request(int i, uint32_t code, pil_map_record r) {
        ULONG_PTR n = 0;
        EXPECT_EQ(kh_ioctl(files[i], code, &r, sizeof r, &r, sizeof r, &n, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(n, sizeof r);
        return r;
    }
    static pil_map_record record(int32_t space, uint32_t first, uint32_t count, uint32_t uaddr = 0) {
        pil_map_record r{};
        r.lockwait = 1;
        r.uaddr = uaddr;
        r.space = space;
        r.first = first;
        r.count = count;
        r.result = -1;
        return r;
    }
    static size_t log_count(const std::string &text) {
        auto lines = kernel_lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.find(text) != std::string::npos;
        }));
    }

    MapCard card;
    kh_file *files[3] = {};
};

TEST_F(Maps, OneHandleMappingAnAddressTwiceSharesOneViewUntilTheSecondUnmap) {
    void *kaddr = card.memory + PIL_MAP_UNIT;
    uint32_t first = 0, second = 0;
    ASSERT_EQ(handle(0).iomap(kaddr, &first, 1, 1, 1), 0);
    ASSERT_EQ(handle(0).iomap(kaddr, &second, 1, 1, 1), 0);
    EXPECT_EQ(second, first);
    // The view shows the card's memory behind kaddr.
    int fd = -1;
    uint64_t offset = 0, length = 0;
    ASSERT_TRUE(kh_view(files[0], first, &fd, &offset, &length));
    EXPECT_EQ(length, PIL_MAP_UNIT);
    void *view = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    ASSERT_NE(view, MAP_FAILED);
    WRITE_REGISTER_UCHAR(reinterpret_cast<PUCHAR>(kaddr) + 0x42, 0x5A);
    EXPECT_EQ(static_cast<unsigned char *>(view)[0x42], 0x5A);
    munmap(view, length);

    void *found = nullptr;
    int i = -1;
    EXPECT_EQ(handle(0).iomapkaddr(first, &found, 2, &i), I_ERR_BADMAP);  // another count
    ASSERT_EQ(handle(0).iomapkaddr(first, &found, 1, &i), 0);
    EXPECT_EQ(found, kaddr);
    ASSERT_EQ(handle(0).iounmap(i), 0);
    EXPECT_TRUE(has_view(0, first));  // one reference left
    ASSERT_EQ(handle(0).iounmap(i), 0);
    EXPECT_FALSE(has_view(0, first));
    EXPECT_EQ(handle(0).iomapkaddr(first, &found, 1, &i), I_ERR_BADMAP);
    EXPECT_EQ(handle(0).iounmap(i), I_ERR_INTERNAL);  // no reference left to take off
}

TEST_F(Maps, HandlesOfOneProcessShareAViewAndAnotherProcessGetsItsOwn) {
    handle(2).process_tag = 200;
    uint32_t u[3] = {};
    for (int h = 0; h < 3; ++h) ASSERT_EQ(handle(h).iomap(card.memory, &u[h], 2, 1, 0), 0) << h;
    EXPECT_EQ(u[1], u[0]);
    EXPECT_NE(u[2], u[0]);
    EXPECT_TRUE(has_view(1, u[0]));  // any handle of this process reaches it
    void *found = nullptr;
    int i = -1;
    ASSERT_EQ(handle(0).iomapkaddr(u[0], &found, 2, &i), 0);
    ASSERT_EQ(handle(0).iounmap(i), 0);
    EXPECT_TRUE(has_view(1, u[0]));  // handle 1 still maps it
    ASSERT_EQ(handle(1).iomapkaddr(u[1], &found, 2, &i), 0);
    ASSERT_EQ(handle(1).iounmap(i), 0);
    EXPECT_FALSE(has_view(1, u[0]));
    EXPECT_TRUE(has_view(2, u[2]));  // the other process's view stays
    EXPECT_EQ(handle(0).iomapkaddr(u[2], &found, 2, &i), I_ERR_BADMAP);  // and is not handle 0's
}

TEST_F(Maps, MapRequestsAnswerTheMappingsResultInTheRecord) {
    struct Case {
        const char *what;
        pil_map_record in;
        int32_t result;
        uint32_t first, count;  // as they come back
    } cases[] = {
        {"space 3: one unit from 0", record(3, 2, 5), 0, 0, 1},
        {"space 0 too", record(0, 4, 3), 0, 0, 1},
        {"a space the card has not: bmap's answer", record(9, 4, 3), I_ERR_NOTSUPP, 4, 3},
        {"space 1 as asked", record(1, 6, 2), 0, 6, 2},
        {"past the card's memory", record(1, 7, 2), I_ERR_BADMAP, 7, 2},
        {"I/O space is never mapped", record(2, 0, 1), I_ERR_BADMAP, 0, 1},
    };
    for (const Case &c : cases) {
        const int bunmaps = card.bunmaps;
        pil_map_record r = request(0, PIL_IOCTL_MAP, c.in);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.first, c.first) << c.what;
        EXPECT_EQ(r.count, c.count) << c.what;
        if (c.result == 0) {
            EXPECT_TRUE(has_view(0, r.uaddr)) << c.what;
            EXPECT_EQ(card.bunmaps, bunmaps) << c.what;
            // The unmap request gives the space's unit count back the same way.
            pil_map_record u = request(0, PIL_IOCTL_UNMAP, record(c.in.space, c.in.first, c.in.count, r.uaddr));
            EXPECT_EQ(u.result, 0) << c.what;
            EXPECT_EQ(card.bunmaps, bunmaps + 1) << c.what;
            EXPECT_FALSE(has_view(0, r.uaddr)) << c.what;
        } else {
            EXPECT_EQ(r.uaddr, 0u) << c.what;
            // A refused mapping gives the card's mapping back; a failed bmap has none.
            EXPECT_EQ(card.bunmaps, bunmaps + (c.result == I_ERR_BADMAP ? 1 : 0)) << c.what;
        }
    }
    EXPECT_EQ(log_count("nt_iomap: HalTranslatephysicalAddress failed"), 1u);
    EXPECT_EQ(log_count("cid=7,ierrno=19"), 2u);
    // Unmapping an address the handle never mapped.
    const int bunmaps = card.bunmaps;
    EXPECT_EQ(request(0, PIL_IOCTL_UNMAP, record(1, 0, 1, 4242)).result, I_ERR_BADMAP);
    EXPECT_EQ(card.bunmaps, bunmaps);
    EXPECT_EQ(log_count("cid=8,ierrno=19"), 1u);
    for (const session_map &m : handle(0).maps) EXPECT_EQ(m.refs, 0);
}

TEST_F(Maps, TheLimitsOfReferencesSessionMapsAndSystemMapsAnswerBadMap) {
    uint32_t u[PIL_SESSION_MAPS] = {};
    for (int k = 0; k < PIL_SESSION_MAPS; ++k)
        ASSERT_EQ(handle(0).iomap(card.memory + k * PIL_MAP_UNIT, &u[k], 1, 1, k), 0) << k;
    uint32_t more = 0;
    EXPECT_EQ(handle(0).iomap(card.memory + 5 * PIL_MAP_UNIT, &more, 1, 1, 5), I_ERR_BADMAP);
    EXPECT_EQ(log_count("User requested too many maps on one session."), 1u);
    EXPECT_EQ(log_count("cid=5,ierrno=19"), 1u);
    EXPECT_EQ(handle(0).iomap(card.memory, &more, 1, 1, 0), 0);  // a shared one still goes
    EXPECT_EQ(more, u[0]);

    // The reference limit: of the handle's entry, and of the system entry
    // that another handle attaches to.
    session_map &m = handle(0).maps[0];
    const int16_t refs = m.refs;
    m.refs = 32766;
    EXPECT_EQ(handle(0).iomap(card.memory, &more, 1, 1, 0), I_ERR_BADMAP);
    m.refs = refs;
    system_map &sys = pil_system_maps[m.sys_index];
    const int16_t sys_refs = sys.refs;
    sys.refs = 32766;
    EXPECT_EQ(handle(1).iomap(card.memory, &more, 1, 1, 0), I_ERR_BADMAP);
    sys.refs = sys_refs;
    EXPECT_EQ(log_count("cid=4,ierrno=19"), 2u);

    // Every system entry in use.
    std::vector<int> filled;
    for (int j = 0; j < PIL_SYSTEM_MAPS; ++j)
        if (pil_system_maps[j].refs == 0) {
            pil_system_maps[j] = system_map{&filled, 0, 1, 1, 999, 1, 0};
            filled.push_back(j);
        }
    EXPECT_EQ(handle(1).iomap(card.memory + 5 * PIL_MAP_UNIT, &more, 1, 1, 5), I_ERR_BADMAP);
    EXPECT_EQ(log_count("User requested too many maps on one system."), 1u);
    for (int j : filled) pil_system_maps[j] = system_map{};
    EXPECT_EQ(handle(1).iomap(card.memory + 5 * PIL_MAP_UNIT, &more, 1, 1, 5), 0);

    // No kernel address, or one outside the card's memory mappings.
    const struct {
        void *kaddr;
        int32_t count;
        int result;
    } refused[] = {{nullptr, 1, I_ERR_INTERNAL},
                   {&filled, 1, I_ERR_BADMAP},              // pool or stack: no physical address
                   {card.memory + 6 * PIL_MAP_UNIT, 0, I_ERR_BADMAP},
                   {card.memory + 6 * PIL_MAP_UNIT, 0x10000, I_ERR_BADMAP}};  // more than 32 bits
    for (const auto &r : refused) EXPECT_EQ(handle(2).iomap(r.kaddr, &more, r.count, 1, 0), r.result) << r.count;
    for (const session_map &e : handle(2).maps) EXPECT_EQ(e.refs, 0);
}

TEST_F(Maps, CloseGivesEveryReferenceBackWithOneBunmapEach) {
    uint32_t a = request(0, PIL_IOCTL_MAP, record(1, 0, 1)).uaddr;
    EXPECT_EQ(request(0, PIL_IOCTL_MAP, record(1, 0, 1)).uaddr, a);
    uint32_t b = request(0, PIL_IOCTL_MAP, record(3, 0, 1)).uaddr;  // the same kaddr, so shared too
    uint32_t c = request(0, PIL_IOCTL_MAP, record(1, 2, 1)).uaddr;
    uint32_t d = request(1, PIL_IOCTL_MAP, record(1, 2, 1)).uaddr;  // another handle of this process
    EXPECT_EQ(b, a);
    EXPECT_EQ(d, c);
    ASSERT_EQ(card.bmaps, 5);
    handle(0).iounmapall();
    EXPECT_EQ(card.bunmaps, 4);  // one per reference of handle 0
    for (const session_map &m : handle(0).maps) EXPECT_EQ(m.refs, 0);
    EXPECT_FALSE(has_view(1, a));
    EXPECT_TRUE(has_view(1, c));  // handle 1 still maps it
    handle(0).iounmapall();  // nothing left
    EXPECT_EQ(card.bunmaps, 4);
    ASSERT_EQ(kh_close(files[1]), STATUS_SUCCESS);  // the close request releases handle 1's
    files[1] = nullptr;
    EXPECT_EQ(card.bunmaps, 5);
    EXPECT_FALSE(has_view(0, c));
    EXPECT_EQ(log_count("iounmap failed"), 0u);
}

}  // namespace
