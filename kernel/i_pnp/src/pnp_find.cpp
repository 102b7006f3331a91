// The Plug and Play card search: the numbered cards, the re-numbering and
// isolation, and the requested card's serial identifier.
#include <cstring>

#include "i_pnp/pnp.h"
#include "i_zelph/zelph_card.h"
#include "nthost/ntkernel.h"
#include "o_winnt/pil_os.h"

namespace {

// Plug and Play registers.
constexpr uint8_t kSetReadData = 0x00, kSerialIsolation = 0x01, kConfigControl = 0x02, kWake = 0x03,
                  kResourceData = 0x04, kStatus = 0x05, kCardNumber = 0x06;
constexpr uint8_t kWaitForKey = 0x02, kResetAll = 0x07;  // Config Control values
constexpr uint8_t kAllAsleep = 0xFF;                     // a Wake that matches no card

// The registers saved and given back per card number: activate, I/O range
// check, the first memory descriptors, the first two I/O bases, both
// interrupts, both DMA channels.
constexpr uint8_t kSaved[22] = {0x30, 0x31, 0x40, 0x41, 0x42, 0x43, 0x44, 0x48, 0x49, 0x4A, 0x4B,
                                0x4C, 0x60, 0x61, 0x62, 0x63, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75};
constexpr int kMaxNumber = 19;
constexpr int kStatusPolls = 1000;
constexpr int kIdentifierBits = 72;

struct Ports {
    PUCHAR address, read, write;

    void select(uint8_t reg) const {
        WRITE_PORT_UCHAR(address, reg);
        pil_short_delay(1);
    }
    void put(uint8_t reg, uint8_t value) const {
        select(reg);
        WRITE_PORT_UCHAR(write, value);
        pil_short_delay(1);
    }
    uint8_t get() const { return READ_PORT_UCHAR(read); }

    // Up to n resource bytes of the card in Config into buffer: the
    // number read (a byte that never gets ready ends the reading).
    int resources(uint8_t *buffer, int n) const {
        for (int got = 0; got < n; ++got) {
            select(kStatus);
            bool ready = false;
            for (int i = 0; i < kStatusPolls && !ready; ++i) ready = get() & 0x01;
            if (!ready) return got;
            select(kResourceData);
            pil_short_delay(1);
            buffer[got] = get();
            pil_short_delay(1);
        }
        return n;
    }
};

bool own_card(const uint8_t *b) {
    const uint32_t id = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return id == ZELPH_PNP_ID;
}

struct Saved {
    bool saved[kMaxNumber + 1] = {};
    uint8_t area[kMaxNumber + 1][32] = {};
};

}  // namespace

int pnpFindCard(uintptr_t address, uintptr_t read, uintptr_t write, uint32_t read_port, int card_number, uint32_t &id,
                uint32_t &serial) {
    const Ports p{reinterpret_cast<PUCHAR>(address), reinterpret_cast<PUCHAR>(read), reinterpret_cast<PUCHAR>(write)};
    const uint8_t rd_data = static_cast<uint8_t>(read_port >> 2);
    p.put(kConfigControl, kWaitForKey);
    pnpSendInitKey(address);
    p.put(kSetReadData, rd_data);

    // The cards numbered already, and their registers.
    Saved s;
    bool first_answered = false, own_present = false;
    int next = 1;
    for (int j = 1; j <= kMaxNumber; ++j) {
        s.saved[j] = false;
        p.put(kWake, static_cast<uint8_t>(j));
        uint8_t b[9];
        std::memset(b, 0xFF, sizeof b);
        const int n = p.resources(b, 9);
        if (n == 0 || (b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF)) break;
        for (unsigned k = 0; k < sizeof kSaved; ++k) {
            p.select(kSaved[k]);
            s.area[j][k] = p.get();
        }
        p.put(kWake, kAllAsleep);
        if (j == 1) first_answered = true;
        if (own_card(b)) own_present = true;
        s.saved[j] = true;
        next = j + 1;
    }

    bool restore = false;
    if (!first_answered || !own_present) {
        // Number every card afresh.
        p.put(kConfigControl, kResetAll);
        pil_short_delay(5000);
        pnpSendInitKey(address);
        next = 1;
        restore = true;
    }

    for (bool finished = false; !finished && next <= kMaxNumber; ++next) {
        p.put(kWake, 0);
        p.put(kSetReadData, rd_data);
        p.select(kSerialIsolation);
        pil_short_delay(1000);
        uint8_t b[9] = {};
        for (int bit = 0; bit < kIdentifierBits; ++bit) {
            const uint8_t first = p.get(), second = p.get();
            pil_short_delay(250);
            if (first == 0x55 && second == 0xAA) {
                b[bit / 8] = static_cast<uint8_t>(b[bit / 8] | 1u << (bit % 8));
            } else if (first != 0xFF || second != 0xFF) {
                pnpMarkReadBad(read_port);
                id = serial = 0;
                p.put(kWake, kAllAsleep);
                return PNP_READ_CONFLICT;
            }
        }
        if (b[0] + b[1] + b[2] + b[3] == 0) {
            finished = true;
            break;
        }
        p.put(kCardNumber, static_cast<uint8_t>(next));
        if (restore && s.saved[next])
            for (unsigned k = 0; k < sizeof kSaved; ++k) p.put(kSaved[k], s.area[next][k]);
        p.put(kWake, kAllAsleep);
    }

    p.put(kWake, static_cast<uint8_t>(card_number));
    uint8_t b[17];
    std::memset(b, 0xFF, sizeof b);
    p.resources(b, 17);
    p.put(kWake, kAllAsleep);
    p.put(kConfigControl, kWaitForKey);
    id = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    serial = b[4] | uint32_t{b[5]} << 8 | uint32_t{b[6]} << 16 | uint32_t{b[7]} << 24;
    return 0;
}
