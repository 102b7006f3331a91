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
    {134, entry(os_get_t)},
    {135, entry(os_init)},
    {137, entry(os_mem_alloc2)},
    {140, entry(os_mem_free)},
    {142, entry(os_pause_p)},
    {143, entry(os_pause_usec)},
    {240, entry(mem_alloc)},
    {0, nullptr},
};
