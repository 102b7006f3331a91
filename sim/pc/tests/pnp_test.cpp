// The PC's ISA Plug and Play logic and the embedded controller, driven
// port by port as a driver would.
#include <cstring>

#include "pc_fixture.h"

using namespace pctest;

namespace {

void out(uint32_t port, uint8_t v) { WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{port}), v); }
uint8_t in(uint32_t port) { return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{port})); }

void reg(uint8_t r, uint8_t v) {
    out(KDSIM_PC_PNP_ADDRESS, r);
    out(KDSIM_PC_PNP_WRITE_DATA, v);
}

void key() {
    out(KDSIM_PC_PNP_ADDRESS, 0);
    out(KDSIM_PC_PNP_ADDRESS, 0);
    uint8_t b = 0x6A;
    for (int i = 0; i < 32; ++i) {
        out(KDSIM_PC_PNP_ADDRESS, b);
        b = static_cast<uint8_t>(((b ^ (b >> 1)) & 1) << 7 | (b >> 1));
    }
}

bool translates(uint32_t port) {
    ULONG space = 1;
    PHYSICAL_ADDRESS a, t;
    a.QuadPart = port;
    return HalTranslateBusAddress(Isa, 0, a, &space, &t);
}

// One isolation round on read port rp: the 9 identifier bytes.
std::vector<uint8_t> isolate(uint32_t rp) {
    reg(0x03, 0);
    reg(0x00, static_cast<uint8_t>(rp >> 2));
    out(KDSIM_PC_PNP_ADDRESS, 0x01);
    std::vector<uint8_t> id(9, 0);
    for (int bit = 0; bit < 72; ++bit) {
        const uint8_t a = in(rp), b = in(rp);
        EXPECT_TRUE((a == 0x55 && b == 0xAA) || (a == 0xFF && b == 0xFF)) << bit;
        if (a == 0x55) id[bit / 8] = static_cast<uint8_t>(id[bit / 8] | 1u << (bit % 8));
    }
    return id;
}

struct Recorder {
    std::vector<std::pair<uint8_t, uint8_t>> changes;
    static void changed(void *c, uint8_t r, uint8_t v) { static_cast<Recorder *>(c)->changes.emplace_back(r, v); }
};

kdsim_pc_pnp_card *attach(kdsim_pc *pc, uint32_t id, uint32_t serial, Recorder *rec = nullptr) {
    static const unsigned char res[] = {0x0A, 0x10, 0x10, 0x79, 0x00};
    kdsim_pc_pnp_desc d{id, serial, res, sizeof res, rec, rec ? Recorder::changed : nullptr, nullptr};
    kdsim_pc_pnp_card *c = nullptr;
    EXPECT_EQ(kdsim_pc_pnp_attach(pc, &d, &c), KDSIM_PC_OK);
    return c;
}

int state_of(kdsim_pc_pnp_card *c) {
    kdsim_pc_pnp_status s{};
    kdsim_pc_pnp_get_status(c, &s);
    return s.state;
}

constexpr uint32_t kRp = 0x27B;

}  // namespace

TEST_F(Pc, PlugAndPlayCardsAreIsolatedInSerialOrderWithTheirChecksumAndNumbered) {
    EXPECT_FALSE(translates(KDSIM_PC_PNP_ADDRESS));  // no card, no logic
    kdsim_pc_pnp_card *a = attach(pc, 0x2C891411, 0x00000102);
    kdsim_pc_pnp_card *b = attach(pc, 0x2C891411, 0x00000101);
    EXPECT_TRUE(translates(KDSIM_PC_PNP_ADDRESS));
    EXPECT_TRUE(translates(KDSIM_PC_PNP_WRITE_DATA));
    EXPECT_TRUE(translates(0x203));
    EXPECT_TRUE(translates(0x3FF));
    kdsim_pc_resource r;
    ASSERT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_PORTS, 0x279, 0x279, &r), KDSIM_PC_OK);
    EXPECT_STREQ(r.owner, "ISA Plug and Play");

    // A key with a wrong byte wakes nobody; the whole key does.
    out(KDSIM_PC_PNP_ADDRESS, 0x6A);
    out(KDSIM_PC_PNP_ADDRESS, 0x00);
    EXPECT_EQ(state_of(a), KDSIM_PC_PNP_WAIT_FOR_KEY);
    key();
    EXPECT_EQ(state_of(a), KDSIM_PC_PNP_SLEEP);

    // Serial 0x101 has a 1 at bit 32 where 0x102 has a 0: b wins first.
    const uint8_t want_b[] = {0x2C, 0x89, 0x14, 0x11, 0x01, 0x01, 0x00, 0x00};
    std::vector<uint8_t> id = isolate(kRp);
    EXPECT_EQ(std::memcmp(id.data(), want_b, 8), 0);
    EXPECT_EQ(state_of(a), KDSIM_PC_PNP_SLEEP);
    reg(0x06, 1);
    EXPECT_EQ(state_of(b), KDSIM_PC_PNP_CONFIG);
    // In Config: resource data begins with the same serial identifier,
    // checksum included; the status is ready; the number reads back.
    out(KDSIM_PC_PNP_ADDRESS, 0x04);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(in(kRp), id[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(in(kRp), 0x0A);
    out(KDSIM_PC_PNP_ADDRESS, 0x05);
    EXPECT_EQ(in(kRp), 0x01);
    out(KDSIM_PC_PNP_ADDRESS, 0x06);
    EXPECT_EQ(in(kRp), 1);
    EXPECT_EQ(in(0x277), 0xFF);  // not the read port

    id = isolate(kRp);
    EXPECT_EQ(id[4], 0x02);
    reg(0x06, 2);
    id = isolate(kRp);  // nobody left
    EXPECT_EQ(id, std::vector<uint8_t>(9, 0));

    // A card that is not waiting for the key ignores it: it keeps its
    // state through a second key sequence.
    reg(0x03, 2);
    EXPECT_EQ(state_of(a), KDSIM_PC_PNP_CONFIG);
    key();
    EXPECT_EQ(state_of(a), KDSIM_PC_PNP_CONFIG);
    reg(0x02, 0x02);
    EXPECT_EQ(state_of(a), KDSIM_PC_PNP_WAIT_FOR_KEY);
    kdsim_pc_pnp_status s{};
    kdsim_pc_pnp_get_status(a, &s);
    EXPECT_EQ(s.number, 2u);
    EXPECT_EQ(s.read_port, kRp);
    kdsim_pc_pnp_detach(a);
    kdsim_pc_pnp_detach(b);
}

TEST_F(Pc, ConfigControlResetsTheLogicalRegistersAndTheNumberAndTheCardHearsIt) {
    Recorder rec;
    kdsim_pc_pnp_card *c = attach(pc, 0x12345678, 7, &rec);
    ASSERT_EQ(kdsim_pc_pnp_set_number(c, 1), KDSIM_PC_OK);
    ASSERT_EQ(kdsim_pc_pnp_set_register(c, 0x60, 0x03), KDSIM_PC_OK);
    EXPECT_EQ(kdsim_pc_pnp_set_register(c, 0x05, 1), KDSIM_PC_INVALID);
    key();
    reg(0x03, 1);
    reg(0x30, 1);
    reg(0x21, 3);
    out(KDSIM_PC_PNP_ADDRESS, 0x30);
    EXPECT_EQ(in(0x203), 0xFF);  // RD_DATA not yet set to it
    reg(0x00, 0x203 >> 2);
    out(KDSIM_PC_PNP_ADDRESS, 0x30);
    EXPECT_EQ(in(0x203), 1);
    reg(0x02, 0x07);
    kdsim_pc_pnp_status s{};
    kdsim_pc_pnp_get_status(c, &s);
    EXPECT_EQ(s.state, KDSIM_PC_PNP_WAIT_FOR_KEY);
    EXPECT_EQ(s.number, 0u);
    EXPECT_EQ(s.registers[0x30], 0);
    EXPECT_EQ(s.registers[0x60], 0);
    EXPECT_EQ(s.registers[0x21], 3);  // card-level registers stay
    const std::vector<std::pair<uint8_t, uint8_t>> want = {{0x60, 3}, {0x30, 1}, {0x21, 3}, {0x30, 0}, {0x60, 0}};
    EXPECT_EQ(rec.changes, want);
    kdsim_pc_pnp_detach(c);
}

TEST_F(Pc, ReadPortCandidatesMakeWayForClaimsAndReservations) {
    kdsim_pc_pnp_card *c = attach(pc, 0x12345678, 7);
    // A device on 0x250-0x257 takes the candidates 0x253 and 0x257 and
    // gives them back when it goes.
    auto device = [](void *, uint32_t, int) -> uint32_t { return 0x00; };
    const kdsim_pc_port_ops ops{nullptr, device, [](void *, uint32_t, int, uint32_t) {}};
    ASSERT_EQ(kdsim_pc_claim_ports(pc, "device", 0x250, 8, &ops), KDSIM_PC_OK);
    EXPECT_EQ(in(0x253), 0x00);
    ASSERT_EQ(kdsim_pc_release_ports(pc, 0x250), KDSIM_PC_OK);
    EXPECT_TRUE(translates(0x253));
    EXPECT_EQ(in(0x253), 0xFF);
    // A reserved candidate does not translate until the reservation goes.
    ASSERT_EQ(kdsim_pc_reserve(pc, KDSIM_PC_PORTS, 0x274, 0x277, "printer"), KDSIM_PC_OK);
    EXPECT_FALSE(translates(0x277));
    EXPECT_TRUE(translates(0x27B));
    ASSERT_EQ(kdsim_pc_release_owner(pc, "printer"), KDSIM_PC_OK);
    EXPECT_TRUE(translates(0x277));
    // ADDRESS and WRITE_DATA are the logic's.
    EXPECT_EQ(kdsim_pc_claim_ports(pc, "device", 0x278, 8, &ops), KDSIM_PC_CONFLICT);
    kdsim_pc_pnp_detach(c);
}

TEST_F(Pc, TheEmbeddedControllerHasItsRomBlockAndExpansionSlots) {
    unsigned char *bios = static_cast<unsigned char *>(kdsim_pc_isa_memory(pc, KDSIM_PC_BIOS_BASE, KDSIM_PC_BIOS_LENGTH));
    EXPECT_EQ(kdsim_pc_embedded_install(pc, 0xFFE0, 0, 14), KDSIM_PC_INVALID);  // over the reset vector
    ASSERT_EQ(kdsim_pc_embedded_install(pc, 0x1234, 2, 0x0122), KDSIM_PC_OK);
    EXPECT_EQ(kdsim_pc_embedded_install(pc, 0x2000, 0, 8), KDSIM_PC_EXISTS);
    EXPECT_EQ(std::memcmp(bios + 0x1234, "VelkornRomInfo", 14), 0);
    EXPECT_EQ(bios[0x1234 + 14], 2);
    EXPECT_EQ(bios[0x1234 + 23], 0x22);
    EXPECT_EQ(bios[0x1234 + 24], 0x01);

    const unsigned char module[8] = {0xD9, 0x8F, 0x05, 0, 0, 0, 0, 0x77};
    ASSERT_EQ(kdsim_pc_expansion_slot(pc, 4, module), KDSIM_PC_OK);
    EXPECT_EQ(kdsim_pc_expansion_slot(pc, 6, module), KDSIM_PC_INVALID);
    for (unsigned slot = 0; slot < 6; ++slot) {
        out(0x96, static_cast<uint8_t>(slot));
        EXPECT_EQ(in(0x100), slot == 4 ? 0xD9 : 0xFF) << slot;
        EXPECT_EQ(in(0x107), slot == 4 ? 0x77 : 0xFF) << slot;
    }
    out(0x96, 0xFF);
    EXPECT_EQ(in(0x100), 0xFF);
    ASSERT_EQ(kdsim_pc_expansion_slot(pc, 4, nullptr), KDSIM_PC_OK);
    out(0x96, 4);
    EXPECT_EQ(in(0x102), 0xFF);
}
