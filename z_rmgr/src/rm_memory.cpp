// A24 and A32 memory: per bus, recursively, the sums of what each bus
// needs, the extenders' windows, and a block for each passed device,
// largest blocks first, the lowest free aligned address inside its bus's
// window and the allowed range.
#include <vector>

#include "rm_bus.h"
#include "rm_hierarchy.h"
#include "rm_output.h"

namespace rmgr {
namespace {

struct Space {
    bool a32;
    uint64_t lo, hi;  // the allowed range; hi exclusive
    uint64_t whole;   // the size of the space
    uint16_t memtype;
    uint64_t unit;        // of the messages and the offset value: 256 or 65536
    uint64_t min_window;  // 128 KB or 32 MB
    uint64_t window_unit; // of a window register's size field: 64 KB or 16 MB
    const char *name, *upper;
    int reg;
};

Space space_of(const Run &r, bool a32) {
    Space s{};
    s.a32 = a32;
    s.whole = a32 ? uint64_t(1) << 32 : uint64_t(1) << 24;
    s.lo = r.opt.full_memory ? 0 : (a32 ? 0x20000000u : 0x200000u);
    s.hi = r.opt.full_memory ? s.whole : (a32 ? 0xE0000000u : 0xE00000u);
    s.memtype = a32 ? kMemA32 : kMemA24;
    s.unit = a32 ? 65536 : 256;
    s.min_window = a32 ? 0x2000000 : 0x20000;
    s.window_unit = a32 ? 0x1000000 : 0x10000;
    s.name = a32 ? "a32" : "a24";
    s.upper = a32 ? "A32" : "A24";
    s.reg = a32 ? kRegA32Window : kRegA24Window;
    return s;
}

struct Region {
    uint64_t base, size;
    // Both ranges are half open, so blocks that only touch do not overlap: 0x200000 with size
    // 0x1000 leaves 0x201000 free.
    bool overlaps(uint64_t b, uint64_t n) const { return b < base + size && base < b + n; }
};

struct Window {
    int bus;
    Region at;
};

bool is_extender(const dev &d) { return d.kind == kKindExtenderVxi || d.kind == kKindExtenderMxi; }

// Works on one address space in two walks of the bus tree: size_bus goes from the leaves up and
// fixes how large each window must be, then allocate_bus goes from bus 0 down and places blocks
// and windows. The blocks and windows placed so far are kept for all buses together, so a block on
// one bus is seen from every other.
class Allocator {
public:
    Allocator(Run &r, bool a32) : r_(r), s_(space_of(r, a32)) {}

    void run() {
        size_bus(0);
        allocate_bus(0, s_.lo, s_.hi);
    }

private:
    uint64_t &win_size(int bus) { return s_.a32 ? r_.buses[bus].a32_size : r_.buses[bus].a24_size; }

    // The requested size is never 0 past this test, which find_block needs because it divides by
    // it.
    bool has_memory(const dev &d) const { return d.memtype == s_.memtype && d.reqmem; }

    std::vector<int> extenders_on(int busno) const {
        std::vector<int> out;
        for (int la : r_.buses[busno].devices) {
            const dev &d = r_.devices.d[la];
            // Leaves out the bus's own extender and keeps those whose parent is this bus, so the
            // recursion only goes downward.
            if (la != busno && is_extender(d) && d.bus == busno && r_.buses[la].exists) out.push_back(la);
        }
        return out;
    }

    void cant_allocate(int la) { rm_error("Can't allocate VXI %s memory: laddr: %d\n", s_.name, la); }

    // Step 1 and 2: what bus busno needs, and the size of its window.
    void size_bus(int busno) {
        uint64_t fixed = 0;
        for (const dev &v : r_.vme)
            if (v.status == kStatusPassed && v.bus == busno && has_memory(v)) fixed += v.reqmem;
        for (int ext : extenders_on(busno)) {
            // The child's window must be sized before it can be counted in this bus's needs.
            size_bus(ext);
            fixed += win_size(ext);
        }
        if (fixed > s_.hi) {
            cant_allocate(busno);
            fatal_end();
        }
        uint64_t sum = fixed;
        const uint64_t room = s_.hi - s_.lo;
        for (int la : r_.buses[busno].devices) {
            dev *d = table_passed(r_.devices, la);
            if (!d || la == busno || is_extender(*d) || !has_memory(*d)) continue;
            // Behind an extender, a device that would push the sum past the allowed range loses
            // its memory and the run is marked failed, but the rest go on. Bus 0 has no window to
            // size, so its devices are judged only when find_block looks for room.
            if (busno != 0 && sum + d->reqmem > room) {
                d->memtype = kMemNone;
                r_.failed = true;
                cant_allocate(la);
                continue;
            }
            sum = sum + d->reqmem > s_.whole ? s_.whole : sum + d->reqmem;
        }
        if (busno == 0) return;
        // The extender's own memory lies inside its window and is counted in it.
        if (const dev *e = table_passed(r_.devices, busno); e && has_memory(*e)) sum += e->reqmem;
        uint64_t size = 0;
        if (sum) {
            // Windows are powers of two from the minimum up: in A24 a need of 0x50000 goes
            // 0x20000, 0x40000, 0x80000. With no need at all the size stays 0, which later closes
            // the window.
            size = s_.min_window;
            while (size < sum && size < s_.whole) size <<= 1;
        }
        win_size(busno) = size;
    }

    // Whether bus busno lies behind the window of bus wbus.
    bool behind(int busno, int wbus) const {
        // Climbs from bus to parent bus through each extender's record; the hop limit ends the
        // walk even if the records form a loop.
        for (int b = busno, hops = 0; hops < kAddresses; b = r_.devices.d[b].bus, ++hops) {
            if (b == wbus) return true;
            if (b <= 0) return false;
        }
        return false;
    }

    // Another window blocks its whole range, used or not, except for buses behind it, which must
    // take their blocks from inside. Blocks of passed VME devices in this space count whatever
    // their bus.
    bool free_block(int busno, uint64_t base, uint64_t size) const {
        for (const Region &g : given_)
            if (g.overlaps(base, size)) return false;
        for (const Window &w : windows_)
            if (!behind(busno, w.bus) && w.at.overlaps(base, size)) return false;
        for (const dev &v : r_.vme)
            if (v.status == kStatusPassed && has_memory(v) && Region{v.membase, v.reqmem}.overlaps(base, size))
                return false;
        return true;
    }

    // The lowest block of size, aligned to it, inside [lo, hi) and free.
    bool find_block(int busno, uint64_t lo, uint64_t hi, uint64_t size, uint64_t *at) const {
        if (lo < s_.lo) lo = s_.lo;
        if (hi > s_.hi) hi = s_.hi;
        // Rounds lo up to a multiple of size, and stepping by size keeps the alignment: lo
        // 0x210000 with size 0x40000 starts at 0x240000.
        for (uint64_t b = (lo + size - 1) / size * size; b + size <= hi; b += size)
            if (free_block(busno, b, size)) {
                *at = b;
                return true;
            }
        return false;
    }

    void allocate_device(int busno, dev &d, uint64_t lo, uint64_t hi) {
        rm_verbose("            Allocating memory for device at ");
        rm_verbose("logical address = %d\n", d.la);
        const uint64_t size = d.reqmem;
        rm_verbose("                Finding memory block ");
        rm_verbose("(m=%u, size=0x%llx)\n", d.mem_m, static_cast<unsigned long long>(size / s_.unit));
        uint64_t at = 0;
        if (!find_block(busno, lo, hi, size, &at)) {
            rm_error("            Can't get memory for device #%d.\n", d.la);
            // Without a memory type the device no longer passes has_memory, so it is not counted
            // as having memory again.
            d.memtype = kMemNone;
            r_.failed = true;
            return;
        }
        given_.push_back({at, size});
        d.membase = static_cast<uint32_t>(at);
        // The base in units of the space: 0x240000 in A24 gives 0x2400, and 0x20000000 in A32
        // gives 0x2000.
        d.offset_value = static_cast<uint16_t>(at / s_.unit);
        rm_verbose("                Block allocated:  ");
        rm_verbose("start=0x%llx, size=0x%llx, m=%u\n", static_cast<unsigned long long>(at / s_.unit),
                   static_cast<unsigned long long>(size / s_.unit), d.mem_m);
    }

    // Size 0 writes 0. Otherwise bits 8-10 hold 8 - e, where the window is 2^e units, and the low
    // byte holds the top eight bits of the base. In A24, size 0x80000 at 0x400000 gives e = 3 and
    // 0x5D40, or 0x7D40 when the extenders are not of the MXI kind.
    void write_window(int busno, uint64_t base, uint64_t size) {
        uint16_t value = 0;
        if (size) {
            int e = 0;
            while ((s_.window_unit << e) < size) ++e;
            if (e < 1) e = 1;
            const unsigned top = static_cast<unsigned>(base >> (s_.a32 ? 24 : 16)) & 0xFF;
            value = static_cast<uint16_t>(0x5800 | (8 - e) << 8 | top |
                                          (r_.extender_kind == kKindExtenderMxi ? 0 : 0x2000));
        }
        dev &ext = r_.devices.d[busno];
        (s_.a32 ? ext.a32_window : ext.a24_window) = static_cast<int16_t>(value);
        rm_verbose("        %s window set to: 0x%x, bus: %d\n", s_.name, value, busno);
        if (!bus_write16(reg_of(busno, s_.reg), value)) {
            rm_error("rsrcm: Can't configure %s window reg: bus: #%d\n", s_.name, busno);
            r_.failed = true;
        }
    }

    void place_window(int busno, int ext, uint64_t lo, uint64_t hi) {
        const uint64_t size = win_size(ext);
        uint64_t at = 0;
        if (!find_block(busno, lo, hi, size, &at)) {
            rm_error("         Can't get %s memory for bus #%d.\n", s_.upper, ext);
            r_.failed = true;
            // The size goes to 0 together with the register, so the bus record agrees with the
            // closed window.
            win_size(ext) = 0;
            write_window(ext, 0, 0);
            return;
        }
        // Recorded so that later searches for buses outside this window keep clear of it.
        windows_.push_back({ext, {at, size}});
        (s_.a32 ? r_.buses[ext].a32_base : r_.buses[ext].a24_base) = at;
        write_window(ext, at, size);
        allocate_bus(ext, at, at + size);
    }

    // Step 3: the devices of bus busno inside [lo, hi), largest blocks first.
    void allocate_bus(int busno, uint64_t lo, uint64_t hi) {
        std::vector<int> pending = extenders_on(busno);
        for (uint32_t m = 0; m < 16; ++m) {
            const uint64_t block = (uint64_t(1) << (23 - m)) * (s_.a32 ? 256 : 1);
            std::vector<int> here;
            for (int la : r_.buses[busno].devices)
                if (la != busno || busno == 0) here.push_back(la);
            if (busno != 0) here.push_back(busno);  // the extender's own memory, inside its window
            for (int la : here) {
                dev *d = table_passed(r_.devices, la);
                // A child extender's own memory waits until its own bus is allocated, since it
                // must lie inside that window.
                if (!d || (is_extender(*d) && la != busno) || !has_memory(*d) || d->mem_m != m) continue;
                allocate_device(busno, *d, lo, hi);
            }
            for (auto it = pending.begin(); it != pending.end();) {
                const uint64_t size = win_size(*it);
                if (!size) {
                    write_window(*it, 0, 0);
                    it = pending.erase(it);
                } else if (size >= block) {
                    place_window(busno, *it, lo, hi);
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    Run &r_;
    Space s_;
    std::vector<Region> given_;
    std::vector<Window> windows_;
};

}  // namespace

// Each space gets its own allocator with empty lists, since equal addresses in A24 and A32 do not
// collide.
void allocate_memory(Run &r) {
    Allocator(r, false).run();
    Allocator(r, true).run();
}

}  // namespace rmgr
