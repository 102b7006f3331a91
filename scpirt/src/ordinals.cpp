// The ordinals under which programs and drivers bind the run time.
#include "kdqart.h"
#include "winhost/loader.h"

namespace {
template <class F>
void (*entry(F f))(void) {
    return reinterpret_cast<void (*)(void)>(f);
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const kdh_ordinal kdh_ordinal_table[] = {
    {24, entry(pos_igetqartodata)},
    {25, entry(pos_isetqartodata)},
    {101, reinterpret_cast<void (*)(void)>(&qarto_gdata)},  // data export
    {102, entry(qarto_get_int_level)},
    {103, entry(qarto_get_open_error)},
    {104, entry(qarto_get_overlap)},
    {105, entry(qarto_onerror)},
    {106, entry(qarto_overlap)},
    {133, entry(os_close)},
    {134, entry(os_get_t)},
    {135, entry(os_init)},
    {137, entry(os_mem_alloc2)},
    {140, entry(os_mem_free)},
    {141, entry(os_open)},
    {142, entry(os_pause_p)},
    {143, entry(os_pause_usec)},
    {144, entry(os_srq_check)},
    {152, entry(pos_card_address)},
    {155, entry(pos_cardlist)},
    {156, entry(pos_close_cardlist)},
    {158, entry(pos_find_card)},
    {160, entry(pos_number_cards)},
    {161, entry(pos_open_cards)},
    {162, entry(pos_rmgr_cardlist)},
    {163, entry(pos_rmgr_dev_mfrid)},
    {164, entry(pos_rmgr_dev_modelnum)},
    {175, entry(pos_validate_cardset)},
    {183, entry(pos_getserver)},
    {184, entry(pos_setserver)},
    {190, entry(qarto_exe)},
    {240, entry(mem_alloc)},
    {270, entry(form_arb_ascii)},
    {271, entry(form_def_block)},
    {273, entry(form_boolean)},
    {274, entry(form_enum)},
    {277, entry(form_int16_nr1)},
    {278, entry(form_int32_nr1)},
    {279, entry(form_int_to_ascii)},
    {280, entry(form_uint16_nr1)},
    {284, entry(form_str_quoted)},
    {285, entry(form_string)},
    {545, entry(form_block_header)},
    {549, entry(form_fl64_s32)},
    {550, entry(form_fl64_s64)},
    {551, entry(form_float64_nr3)},
    {553, entry(form_float32_nr3)},
    {554, entry(cvt_dbl_str)},
    {555, entry(form_generic)},
    {556, entry(form_int16_array)},
    {558, entry(form_int16_opc)},
    {610, entry(get_card_list)},
    {650, entry(form_def2_block)},
    {0, nullptr},
};
