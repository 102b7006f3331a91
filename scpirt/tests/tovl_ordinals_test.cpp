// The TOVL calls the run time and its drivers bind by ordinal are the
// ones TOVL's ordinal table gives under those numbers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "winhost/loader.h"

// Looks each call up twice, by number and by name, and expects one address. A call bound by a new
// ordinal needs a row here, or a shift in the table would go unnoticed.
TEST(KdqartTovl, OrdinalsTheRunTimeUsesMeetTovlsTable) {
    // Set ahead of LoadLibraryA, so that the path is in place when the library is searched for.
    setenv("KDIO_LIBPATH", KDQART_TEST_LIBPATH, 1);
    HMODULE m = LoadLibraryA("tovl32.dll");
    ASSERT_NE(m, nullptr);
    struct Case {
        unsigned ordinal;
        const char *name;
    } cases[] = {
        {1, "iopen"},         {2, "iclose"},        {23, "ionintr"},       {25, "isetintr"},     {26, "ireleaseintr"},
        {27, "iholdintr"},    {28, "iwaithdlr"},    {31, "isetlockwait"},  {32, "igetlockwait"}, {43, "ixtrig"},
        {45, "igetdevaddr"},  {49, "igetlu"},       {74, "ivxitrigon"},    {75, "ivxitrigoff"},  {76, "ivxitrigroute"},
        {78, "ibusrminfo"},   {82, "imap"},         {83, "iunmap"},        {92, "iwpopfifo"},    {93, "ilpopfifo"},
        {98, "igeterrno"},    {100, "icauseerr"},   {105, "icmd"},         {107, "isetqartodata"},
    };
    for (const auto &c : cases) {
        FARPROC by_ordinal = GetProcAddress(m, KDH_ORDINAL(c.ordinal));
        // Two failed lookups would both be null and compare equal, so the ordinal's result is
        // checked first.
        ASSERT_NE(by_ordinal, nullptr) << c.ordinal;
        EXPECT_EQ(by_ordinal, GetProcAddress(m, c.name)) << c.name;
    }
    FreeLibrary(m);
}
