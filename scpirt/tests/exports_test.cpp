// The shared library binds by ordinal and by name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kdqart.h"
#include "winhost/loader.h"

TEST(KdqartExports, OrdinalsAndNamesMeet) {
    // Set before the load so that the loader can see it; the final 1 replaces a value already in
    // the environment.
    setenv("KDIO_LIBPATH", KDQART_TEST_LIBPATH, 1);
    HMODULE m = LoadLibraryA("kdqart32.dll");
    // An assertion that ends the test, since each lookup below needs the module handle.
    ASSERT_NE(m, nullptr);
    // Each pair is looked up on its own, so the order of the rows carries no meaning. A row ties a
    // number to a name: changing either in the library breaks callers that bind by it.
    struct Case {
        unsigned ordinal;
        const char *name;
    } cases[] = {
        {24, "pos_igetqartodata"},
        {25, "pos_isetqartodata"},
        {102, "qarto_get_int_level"},
        {103, "qarto_get_open_error"},
        {104, "qarto_get_overlap"},
        {105, "qarto_onerror"},
        {106, "qarto_overlap"},
        {133, "os_close"},
        {134, "os_get_t"},
        {135, "os_init"},
        {137, "os_mem_alloc2"},
        {140, "os_mem_free"},
        {141, "os_open"},
        {142, "os_pause_p"},
        {143, "os_pause_usec"},
        {144, "os_srq_check"},
        {152, "pos_card_address"},
        {155, "pos_cardlist"},
        {156, "pos_close_cardlist"},
        {158, "pos_find_card"},
        {160, "pos_number_cards"},
        {161, "pos_open_cards"},
        {162, "pos_rmgr_cardlist"},
        {163, "pos_rmgr_dev_mfrid"},
        {164, "pos_rmgr_dev_modelnum"},
        {175, "pos_validate_cardset"},
        {183, "pos_getserver"},
        {184, "pos_setserver"},
        {190, "qarto_exe"},
        {240, "mem_alloc"},
        {270, "form_arb_ascii"},
        {271, "form_def_block"},
        {273, "form_boolean"},
        {274, "form_enum"},
        {277, "form_int16_nr1"},
        {278, "form_int32_nr1"},
        {279, "form_int_to_ascii"},
        {280, "form_uint16_nr1"},
        {284, "form_str_quoted"},
        {285, "form_string"},
        {545, "form_block_header"},
        {549, "form_fl64_s32"},
        {550, "form_fl64_s64"},
        {551, "form_float64_nr3"},
        {553, "form_float32_nr3"},
        {554, "cvt_dbl_str"},
        {555, "form_generic"},
        {556, "form_int16_array"},
        {558, "form_int16_opc"},
        {610, "get_card_list"},
        {650, "form_def2_block"},
        {110, "ds_ui_clear"},
        {265, "status_write"},
        {266, "status_write_ptr"},
        {301, "param_int16"},
        {520, "com_idn_q"},
        {571, "param_short2_block"},
        {602, "status_string2"},
        {622, "syst_err_q"},
        {674, "com_disp_mon_str_q"}};
    for (const auto &c : cases) {
        FARPROC by_ordinal = GetProcAddress(m, KDH_ORDINAL(c.ordinal));
        // Checked before the comparison, because two failed lookups would both be null and compare
        // equal.
        ASSERT_NE(by_ordinal, nullptr) << c.ordinal;
        EXPECT_EQ(by_ordinal, GetProcAddress(m, c.name)) << c.name;
    }
    // The data export: the interface chain's head.
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(m, KDH_ORDINAL(101))),
              reinterpret_cast<void *>(GetProcAddress(m, "qarto_gdata")));
    // Through the library: the bound entries work on its own state.
    auto pause_p = reinterpret_cast<int (*)(int)>(GetProcAddress(m, KDH_ORDINAL(142)));
    // Called before init, so this answer must not depend on it.
    EXPECT_EQ(pause_p(214749), 4);
    // GetProcAddress returns an untyped function pointer, so the compiler cannot check this
    // signature against the library; it has to be kept in step by hand.
    auto init = reinterpret_cast<int (*)(void)>(GetProcAddress(m, KDH_ORDINAL(135)));
    EXPECT_EQ(init(), 0);
    // These are looked up by name alone, with no ordinal to compare. A missing one is reported by
    // its name and the loop goes on to the rest.
    for (const char *name : {"string_open", "string_void", "mem_init", "mem_release", "os_time", "os_mem_calloc",
                             "pos_yield", "pos_setup_pausedata", "pos_get_pausedata"})
        EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(m, "qarto_buffer_input_open"), nullptr);  // inner parts stay inside
    // Comes last because the function pointers fetched above must not be called once the module is
    // released.
    FreeLibrary(m);
}
