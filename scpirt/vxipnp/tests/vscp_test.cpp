// The VXIplug&play build: the run time's ordinals and its own, the kept
// VISA session and the VISA form of card addresses.
#include <gtest/gtest.h>

#include <cstdlib>

#include "init.h"
#include "kdvscp.h"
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
