// The shared library binds by ordinal and by name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tovl.h"
#include "winhost/loader.h"

// Looks up each listed function twice, by its number and by its name, and expects the same address
// from both. A renumbered export fails here even when its name still resolves.
TEST(TovlExports, OrdinalsAndNamesMeet) {
    // Set before LoadLibraryA, so that the library is looked for in the test's own directory.
    setenv("KDIO_LIBPATH", TOVL_TEST_LIBPATH, 1);
    HMODULE m = LoadLibraryA("tovl32.dll");
    ASSERT_NE(m, nullptr);
    struct Case {
        unsigned ordinal;
        const char *name;
    } cases[] = {{1, "iopen"},        {2, "iclose"},      {17, "isend"},        {18, "irecv"},
                 {21, "ionsrq"},      {26, "ireleaseintr"}, {27, "iholdintr"},  {28, "iwaithdlr"},
                 {29, "ilock"},       {33, "itimeout"},   {48, "igetintfsess"}, {51, "igetluinfo"},
                 {98, "igeterrno"},   {100, "icauseerr"}, {105, "icmd"},        {111, "_tovlcleanup"},
                 {135, "ilogline"},    {54, "iswap"},      {58, "igpibatnctl"},  {60, "igpibbusstatus"},
                 {67, "igpibsendcmd"}, {68, "iserialbreak"}, {69, "iserialctrl"}, {70, "iserialmclctrl"},
                 {71, "iserialmclstat"}, {72, "iserialstat"}, {73, "ivxibusstatus"}, {74, "ivxitrigon"},
                 {75, "ivxitrigoff"}, {76, "ivxitrigroute"}, {78, "ibusrminfo"}, {79, "ivxiservants"},
                 {82, "imap"},         {83, "iunmap"},     {84, "imapinfo"},     {92, "iwpopfifo"},
                 {93, "ilpopfifo"},    {136, "imapx"},     {137, "iunmapx"},     {138, "iderefptr"},
                 {139, "ifetchx8"},    {140, "ifetchx16"}, {141, "ifetchx32"},   {142, "istorex8"},
                 {143, "istorex16"},   {144, "istorex32"}, {145, "iblockmovex"}};
    for (const auto &c : cases) {
        FARPROC by_ordinal = GetProcAddress(m, KDH_ORDINAL(c.ordinal));
        // This check is needed before the comparison: if both lookups failed, two null pointers
        // would compare equal and the row would pass.
        ASSERT_NE(by_ordinal, nullptr) << c.ordinal;
        EXPECT_EQ(by_ordinal, GetProcAddress(m, c.name)) << c.name;
    }
    EXPECT_NE(GetProcAddress(m, "tovl_put_log"), nullptr);
    // These are looked up by name alone; the test fixes no number for them.
    for (const char *name : {"igpibppoll", "igpibpulseifc", "ivxiws", "ivxigettrigroute", "ivxiwaitnormop"})
        EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
    // The internal binding function must stay hidden from users of the library.
    EXPECT_EQ(GetProcAddress(m, "bind_driver"), nullptr);
    FreeLibrary(m);
}
