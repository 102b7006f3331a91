// The VXIplug&play build: the run time's ordinals and its own, the kept
// VISA session, the VISA form of card addresses and the register calls.
#include <gtest/gtest.h>

#include <cstdlib>

#include "init.h"
#include "kdvscp.h"
#include "records.h"
#include "winhost/loader.h"

TEST(KdvscpExports, EveryRuntimeOrdinalAndTheThreeOfItsOwn) {
    setenv("KDIO_LIBPATH", KDVSCP_TEST_LIBPATH, 1);
    HMODULE runtime = LoadLibraryA("kdqart32.dll");
    HMODULE vscp = LoadLibraryA("kdvscp32.dll");
    ASSERT_NE(runtime, nullptr);
    ASSERT_NE(vscp, nullptr);
    auto *table = reinterpret_cast<const kdh_ordinal *>(GetProcAddress(runtime, KDH_ORDINAL_TABLE_SYMBOL));
    ASSERT_NE(table, nullptr);
    int count = 0;
    for (const kdh_ordinal *e = table; e->ordinal; ++e, ++count)
        EXPECT_NE(GetProcAddress(vscp, KDH_ORDINAL(e->ordinal)), nullptr) << e->ordinal;
    EXPECT_GT(count, 100);
    for (auto [ordinal, name] : {std::pair{680u, "vscp_set_rm"}, {681u, "vscp_take_rm"}, {682u, "vscp_last_instrument"},
                                 {20u, "vscp_read_register"}, {22u, "vscp_write_register"},
                                 {135u, "os_init"}, {141u, "os_open"}, {265u, "status_write"}}) {
        FARPROC by_ordinal = GetProcAddress(vscp, KDH_ORDINAL(ordinal));
        ASSERT_NE(by_ordinal, nullptr) << ordinal;
        EXPECT_EQ(by_ordinal, GetProcAddress(vscp, name)) << name;
    }
    EXPECT_NE(GetProcAddress(vscp, "kdsl"), nullptr);
    EXPECT_EQ(GetProcAddress(vscp, "qarto_buffer_input_open"), nullptr);
    FreeLibrary(vscp);
    FreeLibrary(runtime);
}

TEST(KdvscpEntries, KeepsTheSessionAndWithdrawsIt) {
    uint32_t rm = 99;
    EXPECT_EQ(vscp_set_rm(0), 4);
    EXPECT_EQ(vscp_take_rm(&rm), 0);
    EXPECT_EQ(rm, 0u);
    EXPECT_EQ(vscp_set_rm(0x1234), 0);
    EXPECT_EQ(vscp_take_rm(&rm), 0);
    EXPECT_EQ(rm, 0x1234u);
    EXPECT_EQ(vscp_take_rm(nullptr), 0);  // withdrawn
    EXPECT_EQ(vscp_take_rm(&rm), 0);
    EXPECT_EQ(rm, 0u);
    EXPECT_EQ(vscp_last_instrument(), nullptr);  // nothing opened
}

TEST(KdvscpEntries, CardAddressesInTheVisaForm) {
    ASSERT_NE(qarto::card_address_form, nullptr);
    struct Case {
        const char *in, *out;
    } cases[] = {{"VXI::24", "vxi,24"}, {"VXI::(24,25)", "vxi,(24,25)"}, {"Vxi1::32", "vxi1,32"},
                 {"vxi,24", "vxi,24"}, {"", ""}};
    for (const Case &c : cases) EXPECT_EQ(qarto::card_address_form(c.in), c.out) << c.in;
}

// The register calls find the card by its A16 block (and session); what
// they cannot place is refused before any VISA call.
TEST(KdvscpRegisters, RefuseWhatNoCardOfTheInstrumentHolds) {
    char memory[128] = {};
    char *window = memory + 32;  // the card's block, with room around it
    qarto::Card card{};
    card.a16 = window;
    card.session = 7;
    card.la = 24;
    qarto::Instrument in{};
    in.cards = &card;
    struct Case {
        void *instrument;
        int handle;
        void *address;
        int write_result;
    } cases[] = {
        {nullptr, 0, window + 8, 4},     // no instrument
        {&in, 0, window + 64, 4},        // past the card's block
        {&in, 0, window - 2, 4},         // before it
        {&in, 0, window + 9, 4},         // odd offset
        {&in, 8, window + 8, 4},         // another card's session
        {&in, 7, window + 8, 3},         // the card, but no resource name to open
        {&in, 0, window + 62, 3},        // the same by its block alone
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vscp_write_register(c.instrument, c.handle, c.address, 1), c.write_result) << c.handle;
        EXPECT_EQ(vscp_read_register(c.instrument, c.handle, c.address), -1) << c.handle;
    }
    EXPECT_EQ(card.visa, 0u);
}

// The resource name each card keeps for its VISA session.
TEST(KdvscpRegisters, CardsKeepTheirVisaResourceName) {
    ASSERT_NE(qarto::card_hooks.opened, nullptr);
    struct Case {
        const char *item;
        int16_t la;
        const char *name;
    } cases[] = {{"vxi,24", 24, "VXI::24::INSTR"}, {"vxi1,32", 32, "VXI1::32::INSTR"}, {"VXI::25", 25, "VXI::25::INSTR"}};
    for (const Case &c : cases) {
        qarto::Card card{};
        card.la = c.la;
        qarto::card_hooks.opened(&card, c.item);
        EXPECT_STREQ(card.visa_name, c.name) << c.item;
        qarto::card_hooks.release(&card);  // nothing opened: nothing closed
        EXPECT_EQ(card.visa, 0u);
    }
}
