/*
 * Turns bus reads and writes into backplane cycles, command packets and firmware loads. write
 * sorts by address: a packet goes to command, bulk data collects until finish_large, the
 * ok-to-send quadlet starts pump, and the rest is offered to the firmware loader and then to the
 * register windows. Packet results travel back as separate writes into the host's mapped memory,
 * through reply. cmd_m_ guards the packet and download state, evt_m_ the event vectors and the
 * return area; where both are needed, cmd_m_ is taken first. pump sends one event packet, then
 * waits for the next ok-to-send.
 */
#include "link_unit.h"

#include <algorithm>
#include <cstdio>

#include "bus1394.h"
#include "ierrno.h"
#include "kdsim/vxi_wire.h"

namespace kdsim {

namespace {

constexpr uint32_t kCommandArea = 0xE8000000, kBulkArea = 0xE8800000, kOkToSend = 0xE9100000;
constexpr uint8_t kRcodeData = 5, kRcodeAddress = 7, kRcodeConflict = 4;
// How long the unit waits for a module's handshake before it answers
// I_ERR_TIMEOUT (the host sends again while its own time lasts).
constexpr uint32_t kModuleWaitMs = 500;
// Bounds a reply that carries data: a small block read has 8 bytes in front of its data, so at
// most 2040 fit; a byte-serial read has 12, which leaves 2036.
constexpr uint32_t kReplyArea = 2048;

// Big-endian reading of a packet; a read past the end marks it short.
struct Reader {
    // A failed get returns 0 and does not advance, and bad stays set, so a caller can read a whole
    // group of fields and test bad once before using them.
    const uint8_t *p;
    uint32_t n, at = 0;
    bool bad = false;
    uint32_t get(int bytes) {
        if (at + static_cast<uint32_t>(bytes) > n) {
            bad = true;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | p[at++];
        return v;
    }
};

// Appends the low bytes of v, highest first: 0x7001 in 2 bytes gives 70 01. Higher bits are
// dropped.
void put(std::vector<uint8_t> &out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Block {
    uint32_t count, address;
    uint8_t am, flags;
    int width;
};

// Takes 12 bytes. Behind the 12-byte packet header this puts the data of a small block write at
// offset 24.
Block block_body(Reader &r) {
    Block b{};
    b.count = r.get(4);
    b.address = r.get(4);
    r.get(1);
    b.am = static_cast<uint8_t>(r.get(1));
    b.flags = static_cast<uint8_t>(r.get(1));
    b.width = static_cast<int>(r.get(1));
    // Width 8 with count 8 and flags 0 becomes width 4 with flags 8, so the second half goes to
    // the next address; with count 16 the flags stay as sent.
    if (b.width == 8) {  // D64 moves as pairs of D32
        b.width = 4;
        if (b.count == 8) b.flags = static_cast<uint8_t>(b.flags | 8);  // one item: its halves at rising addresses
    }
    return b;
}

uint16_t result_of(int rc) { return static_cast<uint16_t>(rc); }

}  // namespace

LinkUnit::LinkUnit(VxiMainframe &bus, const VxiMainframeBench &bench, Bus1394 &link)
    : bus_(bus), bench_(bench), link_(link) {
    revision_ = second_revision_ = bench.firmware;
}

// The bus calls this with its own mutex held. It must not take cmd_m_ or evt_m_, because a thread
// holding one of those may be waiting for the bus in host_write.
bool LinkUnit::present() { return bus_.fault_of(0) != VxiFault::OffBus; }

// Has a lock of its own, so it can be called with cmd_m_ or evt_m_ held. Once 4096 lines are
// stored, new ones are dropped and the oldest stay.
void LinkUnit::note(const std::string &line) {
    std::lock_guard<std::mutex> lock(log_m_);
    if (log_.size() < 4096) log_.push_back(line);
}

std::vector<std::string> LinkUnit::log() {
    std::lock_guard<std::mutex> lock(log_m_);
    return log_;
}

// The window that holds lo picks the address modifier and the access width, and the offset in it
// is the VXI address: 0xE601C00A lies in the second window and becomes a 2-byte access to 0xC00A
// with modifier 0x29. A bus error gives kRcodeData, an address in no window kRcodeAddress.
uint8_t LinkUnit::window(bool write, uint32_t lo, uint32_t &value) {
    struct Window {
        uint32_t base, size;
        uint8_t am;
        int width;
    } const windows[] = {
        {0xE6000000, 0x10000, 0x29, 1},   {0xE6010000, 0x10000, 0x29, 2}, {0xEC000000, 0x10000, 0x29, 4},
        {0xEB000000, 0x1000000, 0x39, 1}, {0xE7000000, 0x1000000, 0x39, 2}, {0xEA000000, 0x1000000, 0x39, 4},
    };
    for (const Window &w : windows) {
        if (lo < w.base || lo - w.base >= w.size) continue;
        const uint32_t address = lo - w.base;
        // Width 4 has its own case because shifting a 32-bit value by 32 is undefined in C++.
        const uint32_t mask = w.width == 4 ? 0xFFFFFFFFu : (1u << (8 * w.width)) - 1;
        if (write) return bus_.write(w.am, address, w.width, value & mask) ? kRcodeData : 0;
        uint32_t v = 0;
        if (bus_.read(w.am, address, w.width, v)) return kRcodeData;
        value = v & mask;  // D16: the module's status word 0 in the first two bytes
        return 0;
    }
    return kRcodeAddress;
}

uint8_t LinkUnit::read(uint32_t lo, uint32_t length, std::vector<uint8_t> &out) {
    out.clear();
    if (length != 4) return kRcodeAddress;
    uint32_t value = 0;
    {
        std::lock_guard<std::mutex> lock(cmd_m_);
        // An armed fake answers one read and comes before the registers and windows, so no
        // backplane cycle takes place.
        if (fake_read_.armed && fake_read_.lo == lo) {
            fake_read_.armed = false;
            put(out, fake_read_.value, 4);
            return 0;
        }
    }
    switch (lo) {
    case 0xE9000000: value = revision_; break;         // CR
    case 0xE9000001: value = second_revision_; break;  // XR
    case 0xE9000008: value = boot_info_; break;        // BI: 0x17 internal flash, up to date
    case 0xE900000D: value = protocol_; break;         // protocol revision
    default: {
        uint8_t rc = window(false, lo, value);
        if (rc) return rc;
    }
    }
    put(out, value, 4);
    return 0;
}

uint8_t LinkUnit::write(uint32_t lo, const uint8_t *data, uint32_t length, uint32_t flags) {
    if (lo == kCommandArea) {
        std::lock_guard<std::mutex> lock(cmd_m_);
        if (large_.active) return kRcodeConflict;  // bulk data still expected
        command(data, length, flags);
        return 0;
    }
    if (lo == kBulkArea) {
        std::lock_guard<std::mutex> lock(cmd_m_);
        if (!large_.active) return kRcodeAddress;
        note("bulk " + std::to_string(length));
        // Bytes beyond the announced count are dropped. A count of 1000 sent as 488, 488 and 24
        // bytes finishes on the third write.
        const uint32_t left = large_.count - static_cast<uint32_t>(large_.data.size());
        large_.data.insert(large_.data.end(), data, data + std::min(left, length));
        if (large_.data.size() >= large_.count) finish_large();
        return 0;
    }
    if (length != 4) return kRcodeAddress;
    const uint32_t value = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    if (lo == kOkToSend) {
        {
            // The lock ends before pump is called, since pump takes evt_m_ itself and the mutex is
            // not recursive.
            std::lock_guard<std::mutex> lock(evt_m_);
            ok_to_send_ = true;
        }
        note("ok to send");
        pump();
        return 0;
    }
    uint8_t rc = 0;
    {
        std::lock_guard<std::mutex> lock(cmd_m_);
        // The download gets the first look at each quadlet, as its state decides whether the value
        // belongs to it; what it turns down goes to the windows.
        if (firmware_write(lo, value, &rc)) return rc;
    }
    uint32_t v = value;
    return window(true, lo, v);
}

// The host matches the answer by tcode, which comes back first: tcode 0x0012, no error and a body
// of count 16 give 00 12 00 00 00 00 00 10. Without a mapped area the reply is lost and only
// logged.
void LinkUnit::reply(uint16_t tcode, uint32_t hi, uint32_t lo, uint16_t err, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> out;
    put(out, tcode, 2);
    put(out, err, 2);
    out.insert(out.end(), body.begin(), body.end());
    if (!link_.host_write(bench_.adapter, hi, lo, out.data(), static_cast<uint32_t>(out.size())))
        note("no host area at " + std::to_string(hi) + ":" + std::to_string(lo));
}

// The caller holds cmd_m_. Bulk writes carry no packet header, so the tcode and reply address come
// from the command that opened the transfer. Clearing active lets the next command packet in.
void LinkUnit::finish_large() {
    uint32_t moved = 0;
    int rc = bus_.block_write(large_.am, large_.address, large_.width, large_.increment, large_.data.data(),
                              large_.count, &moved);
    large_.active = false;
    std::vector<uint8_t> body;
    put(body, moved, 4);
    if (large_.answer) reply(large_.tcode, large_.reply_hi, large_.reply_lo, result_of(rc), body);
}

// Runs with cmd_m_ held and handles the packet to its end, so the reply is normally on its way
// before the bus write returns.
void LinkUnit::command(const uint8_t *p, uint32_t n, uint32_t flags) {
    Reader r{p, n};
    const uint16_t tcode = static_cast<uint16_t>(r.get(2));
    const uint16_t code = static_cast<uint16_t>(r.get(2));
    const uint32_t hi = r.get(4), lo = r.get(4);
    if (r.bad) {
        note("short packet");
        return;  // no reply address to answer to
    }
    char name[32];
    std::snprintf(name, sizeof name, "packet 0x%x", code);
    note(name);
    // The flag suppresses the reply only; the packet's work is still done.
    const bool answer = !(flags & kVxiKitNoReply);
    std::vector<uint8_t> body;
    int rc = 0;
    // Tested before the switch, so the faked packet touches no module. The body has the 12-byte
    // layout of the word-serial reply, whatever the packet code.
    if (fake_.armed && fake_.code == code) {
        fake_.armed = false;
        put(body, 0, 4);  // retCount, the response register, retDataTransferred, flags, response
        put(body, 0, 2);
        put(body, fake_.transferred ? 1 : 0, 1);
        put(body, 0, 1);
        put(body, fake_.response, 4);
        note("faked reply");
        if (answer) reply(tcode, hi, lo, fake_.error, body);
        return;
    }
    switch (code) {
    case 0x1002: {  // PACKET_CONFIGURE: noted, not used
        uint32_t v[6];
        for (uint32_t &x : v) x = r.get(2);
        char line[96];
        std::snprintf(line, sizeof line, "configure timer %u reqlvl %u clock %u outpol %u inlevel %d inpol %u", v[0],
                      v[1], v[2], v[3], static_cast<int16_t>(v[4]), v[5]);
        if (!r.bad) note(line);
        break;
    }
    case 0x1003: bus_.set_commander_ready(r.get(2) == 1); r.get(2); break;
    case 0x2000: {  // small block write
        Block b = block_body(r);
        // r.bad is tested first; after that r.at is at most n and the subtraction cannot wrap.
        if (r.bad || b.count > n - r.at) {
            rc = I_ERR_PARAM;
            break;
        }
        uint32_t moved = 0;
        rc = bus_.block_write(b.am, b.address, b.width, b.flags & 8, p + r.at, b.count, &moved);
        put(body, moved, 4);
        break;
    }
    case 0x2001: {  // large block write: the data follows in the bulk area
        Block b = block_body(r);
        r.get(4);
        if (r.bad || b.count > kVxiMaxBlock) {
            rc = I_ERR_PARAM;
            break;
        }
        // From here on write refuses command packets until all count bytes have arrived. The
        // answer flag is kept because finish_large runs from a later write with flags of its own.
        large_ = Large{true, answer, b.am, b.address, b.count, b.width, (b.flags & 8) != 0, tcode, hi, lo, {}};
        // With nothing to move no bulk write would follow, and the transfer would stay open.
        if (b.count == 0) finish_large();
        return;
    }
    case 0x3000: {  // small block read
        Block b = block_body(r);
        if (r.bad || b.count > kReplyArea - 8) {
            rc = I_ERR_PARAM;
            break;
        }
        std::vector<uint8_t> data(b.count);
        uint32_t moved = 0;
        rc = bus_.block_read(b.am, b.address, b.width, b.flags & 8, data.data(), b.count, &moved);
        put(body, moved, 4);
        body.insert(body.end(), data.begin(), data.begin() + moved);
        break;
    }
    case 0x3001: {  // large block read into the host's mapped memory
        Block b = block_body(r);
        r.get(4);
        const uint32_t dhi = r.get(4), dlo = r.get(4);
        if (r.bad || b.count > kVxiMaxBlock) {
            rc = I_ERR_PARAM;
            break;
        }
        std::vector<uint8_t> data(b.count);
        uint32_t moved = 0;
        rc = bus_.block_read(b.am, b.address, b.width, b.flags & 8, data.data(), b.count, &moved);
        // The data goes out before the reply, so the host finds it in place when it sees the
        // completion. If no area holds the target, that error replaces the read's result, but
        // moved is still reported.
        if (moved && !link_.host_write(bench_.adapter, dhi, dlo, data.data(), moved)) rc = I_ERR_BADADDR;
        put(body, moved, 4);
        break;
    }
    case 0x2002: {  // byte-serial write
        const uint32_t count = r.get(4);
        const int la = static_cast<int>(r.get(2));
        const bool transfer = r.get(2) != 0;
        r.get(3);
        const bool end = r.get(1) != 0;
        if (r.bad || count > n - r.at) {
            rc = I_ERR_PARAM;
            break;
        }
        uint32_t sent = 0;
        // A failing byte leaves by break, which skips ++sent, so sent counts the accepted bytes
        // only.
        for (; transfer && sent < count && rc == 0; ++sent) {
            const bool last = sent + 1 == count;
            // Only the last byte can carry the END bit, and only if the host asked for it: 0x41
            // goes out as 0xBD41 then, otherwise as 0xBC41.
            rc = bus_.ws_command(la, static_cast<uint16_t>((last && end ? 0xBD00 : 0xBC00) | p[r.at + sent]), false,
                                 nullptr, kModuleWaitMs);
            if (rc) break;
        }
        uint32_t resp = 0;
        // Register 0x0A of the module's 64-byte block in A16 space: la 5 gives 0xC000 + 0x140 +
        // 0x0A = 0xC14A.
        bus_.read(0x29, 0xC000u + 64u * static_cast<uint32_t>(la) + 0x0A, 2, resp);
        put(body, sent, 4);
        put(body, resp, 2);
        put(body, sent ? 1 : 0, 1);
        put(body, 0, 1);
        break;
    }
    case 0x2003: {  // word-serial command
        r.get(4);
        const int la = static_cast<int>(r.get(2));
        const bool transfer = r.get(2) != 0;
        r.get(1);
        const bool expect = r.get(1) != 0;
        r.get(2);
        const uint32_t command = r.get(4);
        if (r.bad) {
            rc = I_ERR_PARAM;
            break;
        }
        uint16_t response = 0;
        bool written = false;
        if (transfer) {
            rc = bus_.ws_command(la, static_cast<uint16_t>(command), expect, &response, kModuleWaitMs);
            // I_ERR_IO still counts as a written command, so the transferred flag is 1 for it and
            // 0 for the other failures.
            written = rc == 0 || rc == I_ERR_IO;
        } else if (expect) {
            rc = bus_.ws_response(la, &response, kModuleWaitMs);
        }
        uint32_t resp = 0;
        bus_.read(0x29, 0xC000u + 64u * static_cast<uint32_t>(la) + 0x0A, 2, resp);
        put(body, 1, 4);
        put(body, resp, 2);
        put(body, written || !transfer ? 1 : 0, 1);
        put(body, 0, 1);
        put(body, response, 4);
        break;
    }
    case 0x3002: {  // byte-serial read
        const uint32_t count = r.get(4);
        const int la = static_cast<int>(r.get(2));
        r.get(4);
        const bool match = r.get(1) != 0;
        const uint8_t match_char = static_cast<uint8_t>(r.get(1));
        if (r.bad || count > kReplyArea - 12) {
            rc = I_ERR_PARAM;
            break;
        }
        std::vector<uint8_t> data;
        uint8_t seen = 0;
        // Each round waits for the module, then asks for one byte; bit 0x100 of the response is
        // END. The reasons for stopping add up in seen: 8 END, 4 match character, 2 count reached.
        // Five bytes requested with END on the fifth give 10; a count of 0 skips the loop and
        // gives 2.
        while (data.size() < count && rc == 0) {
            rc = bus_.ws_wait_data(la, kModuleWaitMs);
            uint16_t b = 0;
            if (rc == 0) rc = bus_.ws_command(la, 0xDEFF, true, &b, kModuleWaitMs);
            if (rc) break;
            data.push_back(static_cast<uint8_t>(b));
            if (b & 0x100) seen |= 8;
            if (match && static_cast<uint8_t>(b) == match_char) seen |= 4;
            if (seen) break;
        }
        if (data.size() == count) seen |= 2;
        uint32_t resp = 0;
        bus_.read(0x29, 0xC000u + 64u * static_cast<uint32_t>(la) + 0x0A, 2, resp);
        put(body, static_cast<uint32_t>(data.size()), 4);
        put(body, resp, 2);
        put(body, data.empty() ? 0 : 1, 1);
        put(body, seen, 1);
        body.insert(body.end(), data.begin(), data.end());
        break;
    }
    case 0x4000: {  // VXI to VXI
        Block src = block_body(r);
        const uint32_t dest = r.get(4);
        r.get(1);
        const uint8_t dam = static_cast<uint8_t>(r.get(1));
        const uint8_t dflags = static_cast<uint8_t>(r.get(1));
        int dwidth = static_cast<int>(r.get(1));
        if (dwidth == 8) dwidth = 4;
        if (r.bad || src.count > kVxiMaxBlock) {
            rc = I_ERR_PARAM;
            break;
        }
        std::vector<uint8_t> data(src.count);
        uint32_t moved = 0, written = 0;
        // The whole source is read before the first write, so overlapping ranges copy correctly. A
        // failed read writes nothing, and the count reported is that of the destination.
        rc = bus_.block_read(src.am, src.address, src.width, src.flags & 8, data.data(), src.count, &moved);
        if (rc == 0) rc = bus_.block_write(dam, dest, dwidth, dflags & 8, data.data(), moved, &written);
        put(body, written, 4);
        break;
    }
    case 0x5000: r.get(2); break;            // log level
    case 0x5001: r.get(4); break;            // handler line: carried
    case 0x5002:                              // trigger interrupts
    case 0x5003: {                            // other interrupts
        const uint32_t rhi = r.get(4), rlo = r.get(4);
        r.get(2);
        const uint16_t vector = static_cast<uint16_t>(r.get(2));
        if (r.bad) {
            rc = I_ERR_PARAM;
            break;
        }
        // Held to the end of this case only; the pump call after the reply needs the mutex free.
        // Both packets set the same return area, so the later one decides where events go.
        std::lock_guard<std::mutex> lock(evt_m_);
        return_hi_ = rhi;
        return_lo_ = rlo;
        return_set_ = true;
        if (code == 0x5002) {
            trig_vector_ = vector;
            // Takes the present counts as the baseline, so pulses from before this packet are not
            // reported.
            for (int i = 0; i < 10; ++i) trig_seen_[i] = bus_.trigger_count(i);
        } else {
            other_vector_ = vector;
        }
        break;
    }
    case 0x5004: {  // MODID lines: Set MODID 0xAExx slots 0-6, 0xADxx slots 7-12
        r.get(2);
        const uint16_t ws = static_cast<uint16_t>(r.get(2));
        uint16_t modid = bus_.modid();
        // Each command replaces its own group of lines and keeps the other: 0xAE04 leaves only
        // slot 2 set among 0-6, and 0xAD01 sets bit 7 for slot 7.
        if ((ws >> 8) == 0xAE) modid = static_cast<uint16_t>((modid & ~0x7Fu) | (ws & 0x7F));
        else if ((ws >> 8) == 0xAD) modid = static_cast<uint16_t>((modid & 0x7Fu) | (ws & 0x3F) << 7);
        else rc = I_ERR_PARAM;
        if (!rc) bus_.set_modid(modid);
        break;
    }
    case 0x6000:  // SYSRESET: the backplane, then the 1394 bus; no reply
        bus_.sysreset();
        {
            // Released before bus_reset, which calls forget_vectors on this same unit and takes
            // evt_m_ there. That also clears the return area, so the host has to name it again.
            std::lock_guard<std::mutex> lock(evt_m_);
            ok_to_send_ = true;
        }
        link_.bus_reset(bench_.adapter);
        return;
    case 0x6001: {  // XTRIG: a pulse on each line
        r.get(2);
        // Bits 0-7 are the TTL lines, 8 and 9 the ECL lines: 0x0101 pulses TTL 0 and ECL 0.
        const uint32_t lines = r.get(2);
        for (int i = 0; i < 10; ++i)
            if (lines >> i & 1) bus_.trigger(i >= 8, i >= 8 ? i - 8 : i);
        break;
    }
    case 0x6002: r.get(2); asserted_ = static_cast<uint16_t>(asserted_ | r.get(2)); break;
    case 0x6003: r.get(2); asserted_ = static_cast<uint16_t>(asserted_ & ~r.get(2)); break;
    case 0x6004:
        r.get(2);
        put(body, 0, 2);
        put(body, r.get(2) == 0 ? asserted_ : 0, 2);
        break;
    case 0x6005: {
        r.get(2);
        const uint16_t in = static_cast<uint16_t>(r.get(2));
        r.get(2);
        const uint16_t out = static_cast<uint16_t>(r.get(2));
        bool found = false;
        // An input already known gets its output replaced, so each input appears once; the query
        // in 0x6006 gives 0 for an input without an entry.
        for (auto &route : routes_)
            if (route.first == in) {
                route.second = out;
                found = true;
            }
        if (!found) routes_.push_back({in, out});
        break;
    }
    case 0x6006: {
        r.get(2);
        const uint16_t in = static_cast<uint16_t>(r.get(2));
        uint16_t out = 0;
        for (const auto &route : routes_)
            if (route.first == in) out = route.second;
        put(body, 0, 2);
        put(body, out, 2);
        break;
    }
    default: rc = I_ERR_NOTSUPP; break;  // a packet the unit does not know
    }
    if (r.bad && rc == 0) rc = I_ERR_PARAM;  // the body ended early
    // A failed transfer still reports its counts, response register and
    // flags: the host decides by them how to go on.
    if (r.bad) body.clear();
    if (answer) reply(tcode, hi, lo, result_of(rc), body);
    // Comes after the reply, so the host sees its packet completed first; events already waiting
    // then go out at once.
    if (code == 0x5002 || code == 0x5003) pump();
}

void LinkUnit::fake_next(uint16_t code, uint16_t error, bool transferred, uint32_t response) {
    std::lock_guard<std::mutex> lock(cmd_m_);
    fake_ = Fake{true, code, error, transferred, response};
}

void LinkUnit::fake_read(uint32_t lo, uint32_t value) {
    std::lock_guard<std::mutex> lock(cmd_m_);
    fake_read_ = FakeRead{true, lo, value};
}

// Sends even when no ok-to-send is outstanding, then clears the flag so that pump waits for the
// host's next one. A packet over 2048 bytes is cut.
int LinkUnit::send_raw(const uint8_t *packet, uint32_t length) {
    std::lock_guard<std::mutex> lock(evt_m_);
    if (!return_set_) return I_ERR_NOINTF;
    ok_to_send_ = false;
    note("sent raw");
    link_.host_write(bench_.adapter, return_hi_, return_lo_, packet, std::min(length, kReplyArea));
    return 0;
}

// Must not take cmd_m_: the SYSRESET packet gets here through bus_reset with that mutex held.
// Afterwards pump sends nothing until 0x5002 or 0x5003 names a return area.
void LinkUnit::forget_vectors() {
    std::lock_guard<std::mutex> lock(evt_m_);
    other_vector_ = trig_vector_ = 0;
    return_set_ = false;
    ok_to_send_ = true;
}

// Builds at most one packet per call. Interrupts and signals come first, then triggers, then
// SYSFAIL; triggers left behind by a packet of interrupts keep their old baseline and show up in a
// later call.
void LinkUnit::pump() {
    std::lock_guard<std::mutex> lock(evt_m_);
    if (!ok_to_send_ || !return_set_) return;
    std::vector<uint8_t> packet;
    std::vector<uint8_t> entries;
    uint32_t count = 0;
    for (int line = 1; line <= 7; ++line) {
        if (!(other_vector_ >> (line - 1) & 1)) continue;
        uint16_t sid = 0;
        while (count < 500 && bus_.iack(line, sid) == 0) {
            put(entries, 0, 1);
            put(entries, 1u << (line - 1), 1);
            put(entries, sid, 2);
            ++count;
        }
    }
    uint16_t sid = 0;
    while ((other_vector_ & 0x200) && count < 500 && bus_.take_signal(sid)) {
        put(entries, 0, 2);
        put(entries, sid, 2);
        ++count;
    }
    if (count) {
        put(packet, 0x7001, 2);
        put(packet, 0, 2);
        put(packet, count, 4);
        packet.insert(packet.end(), entries.begin(), entries.end());
    } else {
        uint16_t fired = 0;
        for (int i = 0; i < 10; ++i) {
            const uint32_t now = bus_.trigger_count(i);
            // Compares counts, so several pulses on a line since the last look become one bit. The
            // baseline moves for lines that are not enabled too, and their old pulses do not
            // appear once they are.
            if (now != trig_seen_[i] && (trig_vector_ >> i & 1)) fired = static_cast<uint16_t>(fired | 1u << i);
            trig_seen_[i] = now;
        }
        const bool sysfail = bus_.sysfail();
        if (fired) {
            put(packet, 0x7002, 2);
            put(packet, 0, 4);
            put(packet, fired, 2);
        } else if (sysfail && !sysfail_seen_ && (other_vector_ & 0x1000)) {
            put(packet, 0x7003, 2);
            put(packet, 0, 2);
            put(packet, 1, 4);
        }
        // Remembers the level, so a SYSFAIL that stays asserted is not sent again.
        sysfail_seen_ = sysfail;
    }
    if (packet.empty()) return;
    // The next packet has to wait until the host writes to kOkToSend, or until a reset sets the
    // flag again.
    ok_to_send_ = false;
    char line[48];
    std::snprintf(line, sizeof line, "sent 0x%x", static_cast<unsigned>(packet[0] << 8 | packet[1]));
    note(line);
    link_.host_write(bench_.adapter, return_hi_, return_lo_, packet.data(), static_cast<uint32_t>(packet.size()));
}

}  // namespace kdsim
