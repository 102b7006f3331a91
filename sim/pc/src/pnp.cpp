// The ISA Plug and Play logic: the ADDRESS, WRITE_DATA and READ_DATA
// ports, the initiation key, isolation by the serial identifier, card
// numbers, resource data and the configuration registers of the attached
// cards (kdsim/pc.h, "ISA Plug and Play").
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "pc_state.h"

using namespace kdsim_pc_impl;

// One card's state, guarded by the PC's pnp_mutex. The resources buffer serves two readers:
// isolation takes its first 72 bits through bit, and resource data takes bytes through
// resource_at. Attach creates the card; detach or uninstall_pnp deletes it.
struct kdsim_pc_pnp_card {
    kdsim_pc *pc;
    kdsim_pc_pnp_desc desc;
    std::vector<uint8_t> resources;  // the serial identifier, then the descriptors
    int state = KDSIM_PC_PNP_WAIT_FOR_KEY;
    // 0 means not numbered yet; a Wake of 0 picks such cards for isolation.
    unsigned number = 0;
    std::array<uint8_t, 256> regs{};
    size_t resource_at = 0;  // the next resource byte
    unsigned bit = 0;        // the next isolation bit
};

namespace kdsim_pc_impl {

// State common to the cards, as they all see the same port writes. It is made with the first card
// and stays when the last one detaches, until uninstall_pnp.
struct Pnp {
    std::vector<kdsim_pc_pnp_card *> cards;
    uint8_t address = 0;     // the register ADDRESS selects
    uint32_t read_port = 0;  // 0 until Set RD_DATA
    unsigned key_at = 0;     // initiation key bytes matched so far
    bool second_read = false;  // the next isolation read is a pair's second
    bool driven = false;       // a card drove the pair's first read
};

void PnpDeleter::operator()(Pnp *p) const { delete p; }

}  // namespace kdsim_pc_impl

namespace {

constexpr uint8_t kSetReadData = 0x00, kIsolation = 0x01, kConfigControl = 0x02, kWake = 0x03,
                  kResourceData = 0x04, kStatus = 0x05, kCardNumber = 0x06, kFirstStored = 0x07,
                  kFirstLogical = 0x30;
// The 64 identifier bits and the 8 checksum bits.
constexpr unsigned kIdentifierBits = 72;
constexpr size_t kMaxResources = 4096;
constexpr const char *kOwner = "ISA Plug and Play";

// The step of 4 matches Set RD_DATA, whose value moves the read port by 4 for each count.
uint32_t candidate_port(unsigned i) { return KDSIM_PC_PNP_READ_FIRST + 4 * i; }

// The initiation key: 0x6A, each next byte the last shifted right with
// bit 7 the exclusive or of its two low bits.
const std::array<uint8_t, 32> &initiation_key() {
    static const std::array<uint8_t, 32> key = [] {
        std::array<uint8_t, 32> k{};
        uint8_t b = 0x6A;
        for (uint8_t &x : k) {
            x = b;
            // From 0x6A the low bits 1 and 0 differ, so bit 7 is set: 0x80 | 0x35 = 0xB5, and then
            // 0xDA.
            b = static_cast<uint8_t>(((b ^ (b >> 1)) & 1) << 7 | (b >> 1));
        }
        return k;
    }();
    return key;
}

// The checksum of the serial identifier's 64 bits, bit 0 of byte 0 first.
uint8_t checksum(const uint8_t id[8]) {
    // The key's shift register with each identifier bit mixed into the new bit 7. From 0x6A, a
    // first bit of 0 gives 0xB5 and a first bit of 1 gives 0x35.
    uint8_t sum = 0x6A;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            const unsigned in = (id[i] >> j) & 1u;
            sum = static_cast<uint8_t>(((((sum ^ (sum >> 1)) & 1u) ^ in) << 7) | (sum >> 1));
        }
    return sum;
}

// Past the last bit a card drives nothing, which reads as 0. Attach makes the buffer at least nine
// bytes long, so the index stays inside it.
bool isolation_bit(const kdsim_pc_pnp_card &c) {
    if (c.bit >= kIdentifierBits) return false;
    return (c.resources[c.bit / 8] >> (c.bit % 8)) & 1u;
}

// The changed hook runs after the value is stored, with pnp_mutex held, so it must not call back
// into the functions that take that mutex.
void store(kdsim_pc_pnp_card &c, uint8_t reg, uint8_t value) {
    c.regs[reg] = value;
    if (c.desc.changed) c.desc.changed(c.desc.context, reg, value);
}

// The three bits act independently and may come together: 0x06 clears the number and sends the
// card back to wait for the key. The reset skips registers that are already 0, so the hook hears
// only of real changes, and it leaves those below 0x30 alone.
void config_control(kdsim_pc_pnp_card &c, uint8_t value) {
    if (value & 0x01)
        for (unsigned r = kFirstLogical; r < 256; ++r)
            if (c.regs[r] != 0) store(c, static_cast<uint8_t>(r), 0);
    if (value & 0x04) c.number = 0;
    if (value & 0x02) c.state = KDSIM_PC_PNP_WAIT_FOR_KEY;
}

// Wake of 3 puts a sleeping card 3 into configuration and sends other cards in isolation or
// configuration to sleep. Wake of 0 puts sleeping cards without a number into isolation.
void wake(Pnp &p, kdsim_pc_pnp_card &c, uint8_t number) {
    const bool mine = c.number == number;
    if (number == 0 ? mine && c.state == KDSIM_PC_PNP_SLEEP
                    : mine && (c.state == KDSIM_PC_PNP_SLEEP || c.state == KDSIM_PC_PNP_CONFIG)) {
        c.state = number == 0 ? KDSIM_PC_PNP_ISOLATION : KDSIM_PC_PNP_CONFIG;
        // Resource data starts again at the serial identifier, also when a card already in
        // configuration is woken by its own number.
        c.resource_at = 0;
        c.bit = 0;
        // An odd isolation read before the Wake must not shift the pairs that follow it.
        p.second_read = false;
    } else if (c.state == KDSIM_PC_PNP_ISOLATION || c.state == KDSIM_PC_PNP_CONFIG) {
        c.state = KDSIM_PC_PNP_SLEEP;
    }
}

// Every write to ADDRESS both selects a register and counts as a possible key byte.
void write_address(Pnp &p, uint8_t value) {
    p.address = value;
    const auto &key = initiation_key();
    // A mismatch may itself start a new key: after 0x6A, 0x6A the match stands at one byte, so a
    // following 0xB5 continues it.
    if (value == key[p.key_at])
        ++p.key_at;
    else
        p.key_at = value == key[0] ? 1 : 0;
    if (p.key_at < key.size()) return;
    // Must go back to 0 here, or the next write would index past the key's end.
    p.key_at = 0;
    for (kdsim_pc_pnp_card *c : p.cards)
        if (c->state == KDSIM_PC_PNP_WAIT_FOR_KEY) c->state = KDSIM_PC_PNP_SLEEP;
}

void write_data(Pnp &p, uint8_t value) {
    const uint8_t reg = p.address;
    for (kdsim_pc_pnp_card *c : p.cards) {
        // A card waiting for the key ignores all data writes. While every card waits, even Set
        // RD_DATA has no effect.
        if (c->state == KDSIM_PC_PNP_WAIT_FOR_KEY) continue;
        switch (reg) {
        // A value of 0x80 gives port 0x203.
        case kSetReadData: p.read_port = uint32_t{value} << 2 | 3; break;
        case kConfigControl: config_control(*c, value); break;
        case kWake: wake(p, *c, value); break;
        case kCardNumber:
            // Only cards still in isolation take the number. Cards with the same identifier and
            // serial never part during isolation, so they would take the same one.
            if (c->state == KDSIM_PC_PNP_ISOLATION) {
                c->number = value;
                c->state = KDSIM_PC_PNP_CONFIG;
            }
            break;
        case kIsolation:
        case kResourceData:
        case kStatus: break;  // read only
        default:
            if (c->state == KDSIM_PC_PNP_CONFIG && reg >= kFirstStored) store(*c, reg, value);
        }
    }
}

// Two reads make one bit. If one card has a 1 and another a 0, the reads give 0x55 and 0xAA, the
// second card goes to sleep and the first moves to its next bit. If all have 0, both reads give
// 0xFF and all move on.
uint8_t isolation_read(Pnp &p) {
    std::vector<kdsim_pc_pnp_card *> in;
    for (kdsim_pc_pnp_card *c : p.cards)
        if (c->state == KDSIM_PC_PNP_ISOLATION) in.push_back(c);
    if (in.empty()) return 0xFF;
    // The first read only records what is driven; cards change state or bit on the second, so both
    // reads see the same bit.
    if (!p.second_read) {
        p.driven = std::any_of(in.begin(), in.end(), [](kdsim_pc_pnp_card *c) { return isolation_bit(*c); });
        p.second_read = true;
        return p.driven ? 0x55 : 0xFF;
    }
    p.second_read = false;
    for (kdsim_pc_pnp_card *c : in) {
        // A card with a 0 that saw another drive a 1 leaves the isolation.
        if (p.driven && !isolation_bit(*c))
            c->state = KDSIM_PC_PNP_SLEEP;
        else if (c->bit < kIdentifierBits)
            ++c->bit;
    }
    return p.driven ? 0xAA : 0xFF;
}

uint8_t config_read(Pnp &p, kdsim_pc_pnp_card &c) {
    const uint8_t reg = p.address;
    switch (reg) {
    // The first nine bytes after a Wake are the serial identifier with its checksum, then come the
    // descriptors. Past the end this gives 0 and the index stays put.
    case kResourceData: return c.resource_at < c.resources.size() ? c.resources[c.resource_at++] : 0;
    // The resource bytes are already in memory, so a poll before each one succeeds at once.
    case kStatus: return 0x01;
    case kCardNumber: return static_cast<uint8_t>(c.number);
    default:
        if (reg < kFirstStored) return 0xFF;
        // The hook gets the stored value and may answer with another; the register itself is not
        // changed.
        if (c.desc.read) return c.desc.read(c.desc.context, reg, c.regs[reg]);
        return c.regs[reg];
    }
}

uint8_t read_data(Pnp &p) {
    if (p.address == kIsolation) return isolation_read(p);
    uint8_t value = 0xFF;  // what no card drives
    // Cards in configuration together share the bus, so a 0 bit from one wins: 0xF0 and 0x3C read
    // as 0x30.
    for (kdsim_pc_pnp_card *c : p.cards)
        if (c->state == KDSIM_PC_PNP_CONFIG) value &= config_read(p, *c);
    return value;
}

uint32_t port_read(void *context, uint32_t port, int) {
    auto *pc = static_cast<kdsim_pc *>(context);
    std::lock_guard lock(pc->pnp_mutex);
    // All open candidates lead here, but only the port chosen by Set RD_DATA answers.
    if (!pc->pnp || port != pc->pnp->read_port) return 0xFF;
    return read_data(*pc->pnp);
}

// Writes to a read candidate match neither port below and are dropped.
void port_write(void *context, uint32_t port, int, uint32_t value) {
    auto *pc = static_cast<kdsim_pc *>(context);
    std::lock_guard lock(pc->pnp_mutex);
    if (!pc->pnp) return;
    if (port == KDSIM_PC_PNP_ADDRESS) write_address(*pc->pnp, static_cast<uint8_t>(value));
    if (port == KDSIM_PC_PNP_WRITE_DATA) write_data(*pc->pnp, static_cast<uint8_t>(value));
}

bool map_holds(const kdsim_pc *pc, uint32_t port) {
    for (const kdsim_pc_resource &r : pc->resources)
        if (r.kind == KDSIM_PC_PORTS && r.first <= port && port <= r.last) return true;
    return false;
}

// Brings the logic up (pnp_mutex held): its two ports, then the
// candidates.
int install_locked(kdsim_pc *pc) {
    std::lock_guard map(pc->map_mutex);
    // Checked before the host is touched. map_mutex stays held to the end, so the map_add calls
    // below cannot conflict.
    if (map_holds(pc, KDSIM_PC_PNP_ADDRESS) || map_holds(pc, KDSIM_PC_PNP_WRITE_DATA)) return KDSIM_PC_CONFLICT;
    const kh_port_model model{pc, port_read, port_write};
    if (!kh_add_ports(KDSIM_PC_PNP_ADDRESS, 1, &model)) return KDSIM_PC_HOST;
    if (!kh_add_ports(KDSIM_PC_PNP_WRITE_DATA, 1, &model)) {
        // Undone so that a failed attach leaves no port behind and a later one can try again.
        kh_remove_ports(KDSIM_PC_PNP_ADDRESS);
        return KDSIM_PC_HOST;
    }
    map_add(pc, KDSIM_PC_PORTS, KDSIM_PC_PNP_ADDRESS, KDSIM_PC_PNP_ADDRESS, kOwner, false, false);
    map_add(pc, KDSIM_PC_PORTS, KDSIM_PC_PNP_WRITE_DATA, KDSIM_PC_PNP_WRITE_DATA, kOwner, false, false);
    // Set before the refresh, which opens nothing while this is false.
    pc->pnp_open = true;
    candidates_refresh(pc);
    return KDSIM_PC_OK;
}

}  // namespace

namespace kdsim_pc_impl {

// Brings the host's ports in line with the map, so it is called after a change to the map and does
// nothing for candidates already as they should be. The caller holds map_mutex.
void candidates_refresh(kdsim_pc *pc) {
    const kh_port_model model{pc, port_read, port_write};
    for (unsigned i = 0; i < KDSIM_PC_PNP_READ_CANDIDATES; ++i) {
        const bool open = pc->pnp_open && !map_holds(pc, candidate_port(i));
        if (open == pc->candidate_open[i]) continue;
        if (open)
            pc->candidate_open[i] = kh_add_ports(candidate_port(i), 1, &model);
        else
            kh_remove_ports(candidate_port(i));
        if (!open) pc->candidate_open[i] = false;
    }
}

void candidates_close(kdsim_pc *pc, uint32_t base, uint32_t count) {
    for (unsigned i = 0; i < KDSIM_PC_PNP_READ_CANDIDATES; ++i) {
        const uint32_t port = candidate_port(i);
        // Compares port - base with count, after ruling out port < base, so that base + count is
        // never formed and cannot wrap.
        if (!pc->candidate_open[i] || port < base || port - base >= count) continue;
        kh_remove_ports(port);
        pc->candidate_open[i] = false;
    }
}

// Cards still attached are deleted here, so their handles must not be used afterwards. Takes
// pnp_mutex before map_mutex, as install does.
void uninstall_pnp(kdsim_pc *pc) {
    std::lock_guard lock(pc->pnp_mutex);
    if (!pc->pnp) return;
    std::lock_guard map(pc->map_mutex);
    pc->pnp_open = false;
    // With pnp_open false this closes every open candidate.
    candidates_refresh(pc);
    kh_remove_ports(KDSIM_PC_PNP_ADDRESS);
    kh_remove_ports(KDSIM_PC_PNP_WRITE_DATA);
    map_remove(pc, KDSIM_PC_PORTS, KDSIM_PC_PNP_ADDRESS, kOwner);
    map_remove(pc, KDSIM_PC_PORTS, KDSIM_PC_PNP_WRITE_DATA, kOwner);
    for (kdsim_pc_pnp_card *c : pc->pnp->cards) delete c;
    pc->pnp.reset();
}

}  // namespace kdsim_pc_impl

extern "C" int kdsim_pc_pnp_attach(kdsim_pc *pc, const kdsim_pc_pnp_desc *desc, kdsim_pc_pnp_card **out) {
    if (out) *out = nullptr;
    if (!pc || !desc || !out || desc->resource_length > kMaxResources || (!desc->resources && desc->resource_length))
        return KDSIM_PC_INVALID;
    auto *card = new (std::nothrow) kdsim_pc_pnp_card{pc, *desc, {}};
    if (!card) return KDSIM_PC_NO_MEMORY;
    // The identifier goes in high byte first and the serial number low byte first: 0x01020304 and
    // 0x11 give 01 02 03 04 11 00 00 00, then the checksum.
    uint8_t id[9] = {static_cast<uint8_t>(desc->identifier >> 24), static_cast<uint8_t>(desc->identifier >> 16),
                     static_cast<uint8_t>(desc->identifier >> 8),  static_cast<uint8_t>(desc->identifier),
                     static_cast<uint8_t>(desc->serial),           static_cast<uint8_t>(desc->serial >> 8),
                     static_cast<uint8_t>(desc->serial >> 16),     static_cast<uint8_t>(desc->serial >> 24),
                     0};
    id[8] = checksum(id);
    card->resources.resize(9 + desc->resource_length);
    std::memcpy(card->resources.data(), id, 9);
    if (desc->resource_length) std::memcpy(card->resources.data() + 9, desc->resources, desc->resource_length);
    // The bytes were copied above; the caller's buffer may go away after the call.
    card->desc.resources = nullptr;
    std::lock_guard lock(pc->pnp_mutex);
    // The first card brings the logic up. On failure pnp is emptied again, so the next attach
    // starts afresh.
    if (!pc->pnp) {
        pc->pnp.reset(new (std::nothrow) Pnp);
        if (!pc->pnp) {
            delete card;
            return KDSIM_PC_NO_MEMORY;
        }
        if (int r = install_locked(pc)) {
            pc->pnp.reset();
            delete card;
            return r;
        }
    }
    pc->pnp->cards.push_back(card);
    *out = card;
    return KDSIM_PC_OK;
}

// The card leaves the list under the lock before it is deleted, so no port access can still reach
// it. The logic and its ports stay up even with no card left.
extern "C" void kdsim_pc_pnp_detach(kdsim_pc_pnp_card *card) {
    if (!card) return;
    kdsim_pc *pc = card->pc;
    std::lock_guard lock(pc->pnp_mutex);
    if (pc->pnp) std::erase(pc->pnp->cards, card);
    delete card;
}

// Changes the number only: a card waiting for the key still needs the key and then a Wake of this
// number.
extern "C" int kdsim_pc_pnp_set_number(kdsim_pc_pnp_card *card, unsigned number) {
    if (!card || number > 255) return KDSIM_PC_INVALID;
    std::lock_guard lock(card->pc->pnp_mutex);
    card->number = number;
    return KDSIM_PC_OK;
}

// Unlike a write through the port, this works in any state, but it calls the changed hook just the
// same.
extern "C" int kdsim_pc_pnp_set_register(kdsim_pc_pnp_card *card, unsigned reg, uint8_t value) {
    if (!card || reg < kFirstStored || reg > 255) return KDSIM_PC_INVALID;
    std::lock_guard lock(card->pc->pnp_mutex);
    store(*card, static_cast<uint8_t>(reg), value);
    return KDSIM_PC_OK;
}

extern "C" int kdsim_pc_pnp_get_status(kdsim_pc_pnp_card *card, kdsim_pc_pnp_status *out) {
    if (!card || !out) return KDSIM_PC_INVALID;
    std::lock_guard lock(card->pc->pnp_mutex);
    out->state = card->state;
    out->number = card->number;
    out->read_port = card->pc->pnp ? card->pc->pnp->read_port : 0;
    // These are the stored values; the card's read hook is not asked.
    std::memcpy(out->registers, card->regs.data(), 256);
    std::memset(out->registers, 0, kFirstStored);
    return KDSIM_PC_OK;
}
