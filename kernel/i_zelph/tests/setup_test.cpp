// The card's set-up from its card-table entry: base, type, FPGA, register
// test, interrupt line, and what the kernel log says.
#include <algorithm>

#include "zelph_fixture.h"

using namespace ztest;

namespace {

// The bench holds both the simulated card and the table entry that describes it, so a case can
// make the two disagree.
struct SetupCase {
    const char *name;
    Bench bench;
    bool installed;
    std::vector<std::string> lines;  // all of them in the kernel log
};

// base is where the card sits, hwarg0 the selector in its entry: 0 goes with 0x250, 2 with 0x220,
// 4 or 5 with 0x350 and 14 with 0x380.
Bench bench(int type, uint32_t base, int32_t hwarg0, int32_t line = 15) {
    Bench b;
    b.card.type = type;
    b.card.base = base;
    // A line without an interrupt code, such as 4, stays in b.line for the driver to refuse, while
    // the simulated card itself is put on 15.
    b.card.irq = zelph_irq_code(static_cast<unsigned>(line)) >= 0 ? static_cast<unsigned>(line) : 15;
    b.hwarg0 = hwarg0;
    b.line = line;
    return b;
}

// Changes a copy of the bench. The change is a plain function pointer, so the lambdas passed in
// cannot capture anything.
Bench with(Bench b, void (*change)(Bench &)) {
    change(b);
    return b;
}

const char *kInstalled = "isagpib: Initialized, slot = 0, symbolic name = kdib7";

// In BrokenScratch bit 3 reads back as 1 whatever was written: 0 comes back as 0x8 and 0xa5 as
// 0xad. In BrokenBuffer the 0x200 of the log line is the 512 words that passed.
std::vector<SetupCase> cases() {
    return {
        {"BufferCard", bench(4, 0x250, 0), true, {": sys-ctrlr, type = 4", kInstalled}},
        // Bit 0 of the selector is not read: 5 selects 0x350.
        {"StreamCardAtSelectorFive", bench(2, 0x350, 5, 5), true, {": sys-ctrlr, type = 2", kInstalled}},
        {"SelfLoadingStreamCard", with(bench(3, 0x220, 2, 3), [](Bench &b) { b.system_controller = 0; }), true,
         {": non-sys-ctrlr, type = 3", kInstalled}},
        // Type 2 is not looked for at 0x380.
        {"StreamCardAt380", bench(2, 0x380, 14), false,
         {": setup, no card found", "ISA card in slot #0 NOT INSTALLED (Internal error occurred)"}},
        {"NoCard", with(bench(4, 0x250, 0), [](Bench &b) { b.with_card = false; }), false,
         {": setup, bmap() failed", "ISA card in slot #0 NOT INSTALLED (Bad address)"}},
        {"LineWithoutCode", bench(4, 0x250, 0, 4), false,
         {": setup, illegal irq", "ISA card in slot #0 NOT INSTALLED (Invalid parameter)"}},
        {"SixteenBitLineInEightBitSlot", with(bench(4, 0x250, 0, 10), [](Bench &b) { b.card.eight_bit_slot = true; }),
         false, {": setup, illegal 8-bit irq", "ISA card in slot #0 NOT INSTALLED (Invalid parameter)"}},
        {"EightBitLineInEightBitSlot", with(bench(4, 0x250, 0, 7), [](Bench &b) { b.card.eight_bit_slot = true; }),
         true, {": sys-ctrlr, type = 4", kInstalled}},
        {"FpgaNeverReady", with(bench(4, 0x250, 0), [](Bench &b) { b.card.faults.fpga_never_ready = true; }), false,
         {": setup, Xilinx busy bit tout", "ISA card in slot #0 NOT INSTALLED (Timeout occurred)"}},
        {"FpgaNeverDone", with(bench(2, 0x250, 0), [](Bench &b) { b.card.faults.fpga_never_done = true; }), false,
         {": setup, Xilinx done bit tout", "ISA card in slot #0 NOT INSTALLED (Timeout occurred)"}},
        // A broken scratch register is only reported.
        {"BrokenScratch", with(bench(4, 0x250, 0), [](Bench &b) { b.card.faults.broken_scratch = true; }), true,
         {": card failure, val should be 0, is 0x8", ": card failure, val should be 0xa5, is 0xad", kInstalled}},
        // 512 of the 1023 test words survive in a buffer broken from 2048.
        {"BrokenBuffer", with(bench(4, 0x250, 0), [](Bench &b) { b.card.faults.broken_buffer = true; }), false,
         {": buftst failed on 0x200", "ISA card in slot #0 NOT INSTALLED (Internal error occurred)"}},
    };
}

// gtest finds this overload by the argument's type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SetupCase &c, std::ostream *os) { *os << c.name; }

class ZelphSetup : public Zelph, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(ZelphSetup, EndsAsTheCardAndItsEntrySay) {
    const SetupCase &c = GetParam();
    start(c.bench);
    EXPECT_EQ(z != nullptr, c.installed);
    auto all = lines();
    // Each line is searched for in the whole log, so neither their order nor extra lines matter.
    for (const std::string &line : c.lines)
        EXPECT_NE(std::find(all.begin(), all.end(), line), all.end()) << line << "\n" << ::testing::PrintToString(all);
    // The NoCard case runs without a simulated card, hence the test of card before its control
    // register is looked at.
    if (!c.installed) {
        // A failed card is left with its interrupts off (the buffer test
        // fails after they were turned on).
        if (card) {
            EXPECT_EQ(card->control_written() & ZELPH_CONTROL_INTERRUPTS_ON, 0);
        }
        return;
    }
    // The EXPECT_EQ on z above does not stop the test; this keeps a null z from being dereferenced
    // below.
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->window_port[ZELPH_WINDOW_CARD], c.bench.card.base);
    // The buffer window lies three steps of 0x400 above the base, at 0xE50 for a card at 0x250.
    EXPECT_EQ(z->window_port[ZELPH_WINDOW_BUFFER], c.bench.card.base + 0xC00);
    EXPECT_EQ(card->irq_code(), zelph_irq_code(static_cast<unsigned>(c.bench.line)));
    // Bit 0x20 is set on every installed card, 0x08 only on a system controller, so the
    // self-loading card, set up with system_controller 0, shows 0x20.
    EXPECT_EQ(card->control_written() & 0x28, c.bench.system_controller ? 0x28 : 0x20);
    EXPECT_EQ(z->card_type, c.bench.card.type);
    // Type 4 moves data through its buffer; types 2 and 3 have the stream instead, and their
    // buffer size stays 0.
    EXPECT_EQ(z->has_buffer, c.bench.card.type == 4);
    EXPECT_EQ(z->has_stream, c.bench.card.type != 4);
    EXPECT_EQ(z->buffer_size, c.bench.card.type == 4 ? 4094 : 0);
    EXPECT_EQ(card->fpga_configured(), true);
    // The bench's flag doubles as the expected value: a system controller is in charge once set
    // up, another card is not.
    EXPECT_EQ(z->cic, c.bench.system_controller);
    EXPECT_EQ(z->hw_ctlr(2), c.bench.system_controller);
    EXPECT_EQ(z->t1_ns, 800);
    EXPECT_EQ(z->bus_address, 21);
}

INSTANTIATE_TEST_SUITE_P(Cards, ZelphSetup, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<SetupCase> &info) { return info.param.name; });

}  // namespace
