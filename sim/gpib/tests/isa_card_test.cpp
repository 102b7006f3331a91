// The card as the driver's set-up meets it: identification, the FPGA load,
// the scratch register, the control bits, its instruments and its clock;
// and the C++ interface's refusals.
#include "isa_card_fixture.h"

#include "winhost/wintime.h"

using namespace isatest;
using kdsim::GpibIsaCard;
using kdsim::GpibIsaCardConfig;

namespace {

// Leaves owner empty, which make() turns into "GPIB0"; a test that calls GpibIsaCard::create
// directly has to set it itself. The defaults give repeated cards the same base and line, so two
// cards alive together need other values for both.
GpibIsaCardConfig config(int type, uint32_t base = 0x250, unsigned irq = 15) {
    GpibIsaCardConfig c;
    c.type = type;
    c.base = base;
    c.irq = irq;
    return c;
}

}  // namespace

// All three cards live at once, on separate bases and lines, so each compare runs against the
// bytes of every type and not just its own.
TEST_F(IsaCard, EachTypeIsFoundOnlyByItsOwnCompareAndAnEmptyBaseByNone) {
    make(config(2, 0x250, 15));
    make(config(3, 0x270, 11));
    make(config(4, 0x350, 5));
    struct Case {
        uint32_t base;
        int type;  // 0: no card there
    } cases[] = {{0x250, 2}, {0x270, 3}, {0x350, 4}, {0x220, 0}};
    for (const Case &c : cases) {
        uint8_t id[4];
        Ports{c.base}.id(id);
        // In the driver's order: 4, then 3, then 2.
        int found = 0;
        // The first match wins: once found is set, the later types are not compared. At 0x220 no
        // compare may match, so found stays 0.
        for (int type : {4, 3, 2})
            if (!found && zelph_id_matches(type, id)) found = type;
        EXPECT_EQ(found, c.type) << std::hex << c.base;
    }
    // Type 2's bytes need the compare without bit 7.
    uint8_t id[4];
    Ports{0x250}.id(id);
    // A type 2 card reads back with bit 7 set in its identification bytes, so the raw byte differs
    // from the table's even though zelph_id_matches accepted it above.
    EXPECT_NE(id[0], zelph_identifier(2).bytes[0]);
}

TEST_F(IsaCard, FpgaIsConfiguredOnlyByItsWholeImageAndTheFaultsHoldItBack) {
    const uint32_t a = zelph_fpga_length(ZELPH_FPGA_A), b = zelph_fpga_length(ZELPH_FPGA_B);
    struct Case {
        const char *what;
        int type, kind;
        uint32_t length;
        int64_t corrupt;
        kdsim::GpibIsaCardFaults faults;
        // The two results are independent: ready is what load() returns, that every byte found the
        // FPGA ready, while configured is the state afterwards. A wrong, short or damaged image is
        // still taken byte by byte and shows up only in configured.
        bool ready, configured;
    } cases[] = {
        {"type 2, image A", 2, ZELPH_FPGA_A, a, -1, {}, true, true},
        {"type 4, image B", 4, ZELPH_FPGA_B, b, -1, {}, true, true},
        {"type 4, image B and a byte more", 4, ZELPH_FPGA_B, b + 1, -1, {}, true, true},
        {"type 4, image A", 4, ZELPH_FPGA_A, a, -1, {}, true, false},
        {"type 2, image A a byte short", 2, ZELPH_FPGA_A, a - 1, -1, {}, true, false},
        {"type 4, image B with a bad last byte", 4, ZELPH_FPGA_B, b, b - 1, {}, true, false},
        {"type 4, never ready", 4, ZELPH_FPGA_B, b, -1, {.fpga_never_ready = true}, false, false},
        {"type 2, never done", 2, ZELPH_FPGA_A, a, -1, {.fpga_never_done = true}, true, false},
    };
    // Each case needs a fresh card, because a configured FPGA would carry over. The clear() at the
    // end of the loop frees the base and line that the next make() claims again.
    for (const Case &c : cases) {
        GpibIsaCardConfig cfg = config(c.type);
        cfg.faults = c.faults;
        GpibIsaCard &card = make(cfg);
        const Ports p = ports(card);
        EXPECT_EQ(p.load(c.kind, c.length, c.corrupt), c.ready) << c.what;
        // Reading this offset gives the FPGA's state; writing it sets the program bit and the
        // interrupt line's code.
        const uint8_t status = p.in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG);
        EXPECT_EQ(bool(status & ZELPH_FPGA_CONFIGURED), c.configured) << c.what;
        EXPECT_EQ(card.fpga_configured(), c.configured) << c.what;
        cards.clear();
    }
}

// Follows the stream counter through the FPGA's life: it reads 0xFFFF before the load, keeps
// 0x1234 after it, and reads 0xFFFF again after the program pulse. A driver that pulses the
// program bit must therefore load the whole image again before it uses the counter.
TEST_F(IsaCard, ProgramPulseUnloadsTheFpgaAndItsRegistersAndTypeThreeNeedsNoLoad) {
    GpibIsaCard &four = make(config(4));
    const Ports p = ports(four);
    // Unconfigured, the counter holds nothing.
    p.out16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW, 0x1234);
    EXPECT_EQ(p.in16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW), 0xFFFF);
    p.load_image(4);
    EXPECT_EQ(four.fpga_bytes_taken(), zelph_fpga_length(ZELPH_FPGA_B));
    p.out16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW, 0x1234);
    EXPECT_EQ(p.in16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW), 0x1234);
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG, ZELPH_CONFIG_PROGRAM);
    EXPECT_EQ(p.in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG), 0);  // held: neither ready nor configured
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG, 0);
    EXPECT_EQ(p.in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG), ZELPH_FPGA_READY);
    EXPECT_EQ(p.in16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW), 0xFFFF);

    // The type 4 card is still alive here, so this one takes another base and line.
    GpibIsaCard &three = make(config(3, 0x270, 11));
    const Ports q = ports(three);
    EXPECT_TRUE(q.in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG) & ZELPH_FPGA_CONFIGURED);
    // The result is ignored on purpose: what counts is that a program pulse and ten bytes neither
    // unconfigure a type 3 card nor add to its byte count.
    q.load(ZELPH_FPGA_A, 10);
    EXPECT_TRUE(q.in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG) & ZELPH_FPGA_CONFIGURED);
    EXPECT_EQ(three.fpga_bytes_taken(), 0u);
}

TEST_F(IsaCard, ScratchRegisterKeepsTheSetUpPatternsInBothWidthsUnlessBroken) {
    for (bool broken : {false, true}) {
        for (int type : {2, 3, 4}) {
            GpibIsaCardConfig cfg = config(type);
            cfg.faults.broken_scratch = broken;
            // Ports copies only the base address, so p holds no reference to the card and is
            // usable just as long as the card lives.
            const Ports p = ports(make(cfg));
            p.load_image(type);
            std::vector<uint16_t> wrong;
            for (uint16_t v : {0x00, 0xFF, 0xA5, 0x5A}) {
                p.out16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW, v);
                if (p.in16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW) != v) wrong.push_back(v);
            }
            // The patterns that fail are the two with zeros where 0x5A has ones, as a bit of 0x5A
            // stuck high would give; 0xFF and 0x5A still read back right. The order is that of the
            // writes.
            const std::vector<uint16_t> expected = broken ? std::vector<uint16_t>{0x00, 0xA5} : std::vector<uint16_t>{};
            EXPECT_EQ(wrong, expected) << "type " << type;
            if (!broken) {
                // 8-bit halves, and the counter's top bits beside them.
                p.out8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW, 0x34);
                // The byte at the higher offset is the upper half: 0x34 and then 0x12 read back as
                // the word 0x1234. The top bits are a register of their own and leave that word
                // alone.
                p.out8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW + 1, 0x12);
                p.out8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_HIGH, 0xF7);
                EXPECT_EQ(p.in16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW), 0x1234);
                EXPECT_EQ(p.in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW + 1), 0x12);
                EXPECT_EQ(p.in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_HIGH), 0xF7);
                // Wide accesses split as an ISA bus splits them: the two
                // identification bytes, then the 16-bit counter; past the
                // window's end nothing answers.
                const zelph_card_id id = zelph_identifier(type);
                // Identification byte 0 lands in bits 0 to 7 and byte 1 in bits 8 to 15. Type 2
                // reads with bit 7 of each set, hence 0x8080. The counter's 0x1234 fills the upper
                // half of the 32-bit value.
                const uint32_t low = (id.bytes[0] | id.bytes[1] << 8) | (type == 2 ? 0x8080u : 0u);
                EXPECT_EQ(p.in32(ZELPH_WINDOW_STREAM, ZELPH_STREAM_ID0), low | 0x1234u << 16);
                EXPECT_EQ(p.in32(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_HIGH), 0xFFFFFFF7u);
            }
            cards.clear();
        }
    }
}

// Bit 0 of the value read follows the slot, whatever was written. The system controller bit needs
// both the write and the strap: 0x08 in an 8-bit slot reads 0x09, but without the strap it reads
// 0x00. Of 0x68 only 0x08 comes back, so a driver can't recover all it wrote by reading.
TEST_F(IsaCard, ControlShowsSlotSystemControllerByStrapAndWriteAndTheChipsRole) {
    struct Case {
        bool eight_bit, strap;
        uint8_t written, read;
    } cases[] = {
        {false, true, 0x08, 0x08}, {true, true, 0x08, 0x09}, {false, false, 0x08, 0x00},
        {true, true, 0x00, 0x01},  {false, true, 0x68, 0x08},
    };
    for (const Case &c : cases) {
        GpibIsaCardConfig cfg = config(4);
        cfg.eight_bit_slot = c.eight_bit;
        cfg.system_controller_strap = c.strap;
        GpibIsaCard &card = make(cfg);
        const Ports p = ports(card);
        p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, c.written);
        EXPECT_EQ(p.in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL), c.read) << int(c.written);
        EXPECT_EQ(card.chip().system_controller(), bool(c.read & ZELPH_CONTROL_SYSTEM_CONTROLLER));
        // Active controller follows the chip: IFC as system controller
        // takes control (refused without it), rlc gives it up.
        p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x8F);
        // The first write asserts IFC and this one releases it.
        p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x0F);
        const bool active = c.read & ZELPH_CONTROL_SYSTEM_CONTROLLER;
        EXPECT_EQ(bool(p.in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL) & ZELPH_CONTROL_ACTIVE_CONTROLLER), active);
        p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x12);
        // After rlc the whole register must equal the first reading again, so giving up control
        // clears the active controller bit and disturbs no other.
        EXPECT_EQ(p.in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL), c.read);
        cards.clear();
    }
}

// A reply that is not yet due makes read_from return an empty string, and the query stays
// outstanding: once enough time has passed, a second read gets the answer without a new *IDN?. The
// instruments add the newline to their identification.
TEST_F(IsaCard, InstrumentsAnswerThroughTheChipAndTheirDelaysPassByTheHostClock) {
    ASSERT_EQ(kdh_clock_set(1000, 1), 0);
    GpibIsaCard &card = make(config(4));
    kdsim::GpibInstrument *meter = nullptr;
    ASSERT_EQ(card.add_instrument(5, -1, "KDIO,METER,1,1.0", &meter), KDSIM_PC_OK);
    ASSERT_EQ(card.add_instrument(9, -1, "KDIO,SOURCE,2,1.0"), KDSIM_PC_OK);
    const Ports p = ports(card);
    // Has to come before any send_to or read_from, since both address the instruments as
    // controller in charge.
    take_control(p);
    ASSERT_TRUE(send_to(p, 9, "*IDN?\n"));
    EXPECT_EQ(read_from(p, 9), "KDIO,SOURCE,2,1.0\n");

    // A reply 5 s of bus time away comes only when the host clock got there.
    meter->set_reply_delay_ms(5000);
    ASSERT_TRUE(send_to(p, 5, "*IDN?\n"));
    EXPECT_EQ(read_from(p, 5), "");
    ASSERT_EQ(kdh_clock_set(GetTickCount() + 5000, 1), 0);
    EXPECT_EQ(read_from(p, 5), "KDIO,METER,1,1.0\n");

    // Not following the host: only the test moves the bus clock.
    card.set_clock_follows_host(false);
    ASSERT_TRUE(send_to(p, 5, "*IDN?\n"));
    ASSERT_EQ(kdh_clock_set(GetTickCount() + 60000, 1), 0);
    EXPECT_EQ(read_from(p, 5), "");
    // The 60 s of host time above released nothing; these 5000 ms on the bus's own clock are
    // exactly the reply's delay.
    card.bus().advance_ms(5000);
    EXPECT_EQ(read_from(p, 5), "KDIO,METER,1,1.0\n");

    // Across the tick's wrap, and a clock set back moves nothing.
    card.set_clock_follows_host(true);
    ASSERT_TRUE(send_to(p, 5, "*IDN?\n"));
    // The tick stood at about 66000, so as an unsigned difference this would be a huge step
    // forward and the reply would come at once. The empty read shows that it is taken as a step
    // back.
    ASSERT_EQ(kdh_clock_set(0xFFFFF000u, 1), 0);  // back: no step
    EXPECT_EQ(read_from(p, 5), "");
    // 0x00000800 - 0xFFFFF000 is 0x1800 modulo 2^32, that is 6144 ms, more than the 5000 needed.
    // It also shows that the step back became the new reference: counted from 66000, this tick
    // would still lie in the past.
    ASSERT_EQ(kdh_clock_set(0x00000800u, 1), 0);  // 6 s on, through 0
    EXPECT_EQ(read_from(p, 5), "KDIO,METER,1,1.0\n");
}

TEST_F(IsaCard, BadConfigsAndAddressesAreRefusedAndAFailedClaimLeavesNothing) {
    const int bare = kdsim_pc_resource_count(pc);
    struct Case {
        const char *what;
        GpibIsaCardConfig config;
    } bad[] = {
        {"type 5", config(5)},           {"type 1", config(1)},
        {"base 0x300", config(4, 0x300)}, {"base 0x251", config(4, 0x251)},
        {"line 4", config(4, 0x250, 4)},  {"line 16", config(4, 0x250, 16)},
    };
    for (Case &c : bad) {
        // create() is called directly here, so the owner is filled in to keep an empty one from
        // being the cause of the refusal.
        c.config.owner = "GPIB0";
        std::unique_ptr<GpibIsaCard> card;
        EXPECT_EQ(GpibIsaCard::create(pc, c.config, &card), KDSIM_PC_INVALID) << c.what;
        EXPECT_FALSE(card) << c.what;
    }
    std::unique_ptr<GpibIsaCard> card;
    GpibIsaCardConfig ok = config(4);
    EXPECT_EQ(GpibIsaCard::create(nullptr, ok, &card), KDSIM_PC_INVALID);  // no owner, no PC
    // One character over the longest owner name allowed.
    ok.owner = std::string(KDSIM_PC_OWNER_MAX + 1, 'x');
    EXPECT_EQ(GpibIsaCard::create(pc, ok, &card), KDSIM_PC_INVALID);
    ok.owner = "GPIB0";
    EXPECT_EQ(GpibIsaCard::create(nullptr, ok, &card), KDSIM_PC_INVALID);
    EXPECT_EQ(kdsim_pc_resource_count(pc), bare);

    // A taken line: the windows it had claimed are given back.
    ASSERT_EQ(kdsim_pc_reserve(pc, KDSIM_PC_LINE, 15, 15, "another driver"), KDSIM_PC_OK);
    EXPECT_EQ(GpibIsaCard::create(pc, ok, &card), KDSIM_PC_CONFLICT);
    EXPECT_EQ(kdsim_pc_resource_count(pc), bare + 1);
    EXPECT_EQ(GpibIsaCard::find("gpib0"), nullptr);

    // Windows of another card.
    GpibIsaCard &first = make(config(4, 0x250, 11));
    // The lookup ignores case: the card's owner is "GPIB0".
    EXPECT_EQ(GpibIsaCard::find("gpib0"), &first);
    // Another owner and a free line, so that only the windows at 0x250 can clash.
    GpibIsaCardConfig again = config(2, 0x250, 5);
    again.owner = "GPIB1";
    EXPECT_EQ(GpibIsaCard::create(pc, again, &card), KDSIM_PC_CONFLICT);
    EXPECT_EQ(kdsim_pc_resource_count(pc), bare + 1 + 5);  // four windows and a line
    // Destroys the card and gives back its five resources; first must not be used after this.
    cards.clear();
    EXPECT_EQ(kdsim_pc_resource_count(pc), bare + 1);

    GpibIsaCard &c = make(config(4, 0x250, 11));
    struct Address {
        int primary, secondary;
        const char *idn;
        int code;
    } addresses[] = {
        {5, -1, "A", KDSIM_PC_OK},       {5, -1, "B", KDSIM_PC_EXISTS}, {5, 0, "C", KDSIM_PC_OK},
        {31, -1, "D", KDSIM_PC_INVALID}, {-1, -1, "E", KDSIM_PC_INVALID}, {6, 31, "F", KDSIM_PC_INVALID},
        {6, -2, "G", KDSIM_PC_INVALID},  {6, -1, "", KDSIM_PC_INVALID},
    };
    for (const Address &a : addresses)
        EXPECT_EQ(c.add_instrument(a.primary, a.secondary, a.idn), a.code) << a.primary << "," << a.secondary;
    // Only "A" and "C" were accepted; the refused entries at primary 6 left nothing behind.
    EXPECT_EQ(c.instrument_count(), 2u);
    ASSERT_NE(c.instrument(5, 0), nullptr);
    EXPECT_NE(c.instrument(5, 0), c.instrument(5));
    EXPECT_EQ(c.instrument(6), nullptr);
}
