// The shared library binds by ordinal and by name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kdqart.h"
#include "winhost/loader.h"

TEST(KdqartExports, OrdinalsAndNamesMeet) {
    setenv("KDIO_LIBPATH", KDQART_TEST_LIBPATH, 1);
    HMODULE m = LoadLibraryA("kdqart32.dll");
    ASSERT_NE(m, nullptr);
    struct Case {
        unsigned ordinal;
        const char *name;
    } cases[] = {{134, "os_get_t"},      {135, "os_init"},       {137, "os_mem_alloc2"}, {140, "os_mem_free"},
                 {142, "os_pause_p"},    {143, "os_pause_usec"}, {240, "mem_alloc"}};
    for (const auto &c : cases) {
        FARPROC by_ordinal = GetProcAddress(m, KDH_ORDINAL(c.ordinal));
        ASSERT_NE(by_ordinal, nullptr) << c.ordinal;
        EXPECT_EQ(by_ordinal, GetProcAddress(m, c.name)) << c.name;
    }
    EXPECT_EQ(GetProcAddress(m, KDH_ORDINAL(141)), nullptr);  // os_open is not here yet
    // Through the library: the bound entries work on its own state.
    auto pause_p = reinterpret_cast<int (*)(int)>(GetProcAddress(m, KDH_ORDINAL(142)));
    EXPECT_EQ(pause_p(214749), 4);
    auto init = reinterpret_cast<int (*)(void)>(GetProcAddress(m, KDH_ORDINAL(135)));
    EXPECT_EQ(init(), 0);
    for (const char *name : {"string_open", "string_void", "mem_init", "mem_release", "os_time", "os_mem_calloc",
                             "pos_yield", "pos_setup_pausedata", "pos_get_pausedata"})
        EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(m, "qarto_buffer_input_open"), nullptr);  // inner parts stay inside
    FreeLibrary(m);
}
