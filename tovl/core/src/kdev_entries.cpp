// The entry table of the kernel card interfaces and their binding.
#include <cstring>

#include "kdev_session.h"

namespace tovl::core {
namespace {

// The card drivers the kernel host serves, by TOVL driver name.
const KdevKind KINDS[] = {
    {"isagpib", "isagpib", "isagpib32", VORBA_INTF_GPIB},
    {"pcigpib", "pcigpib", "pcigpib32", VORBA_INTF_GPIB},
    {"giocard", "giocard", "giocard32", VORBA_INTF_GPIO},
};

// open knows its card driver by the table it was bound through.
template <int K>
int open_kind(void *, int32_t primary, int32_t secondary, int32_t protocol, const char *, const char *remote,
              vorba_info *info, void **session) {
    return kdev_open(KINDS[K], primary, secondary, protocol, remote, info, session);
}

const vorba_open_fn OPENS[] = {open_kind<0>, open_kind<1>, open_kind<2>};
static_assert(sizeof OPENS / sizeof OPENS[0] == sizeof KINDS / sizeof KINDS[0]);

}  // namespace

bool kdev_bind(const std::string &driver, vorba_table *table, vorba_info *info) {
    int kind = -1;
    for (int k = 0; k < static_cast<int>(sizeof KINDS / sizeof KINDS[0]); ++k)
        if (driver == KINDS[k].driver) kind = k;
    if (kind < 0) return false;
    std::memset(reinterpret_cast<char *>(table) + offsetof(vorba_table, open), 0,
                sizeof(vorba_table) - offsetof(vorba_table, open));
    table->open = OPENS[kind];
    table->close = kdev_close;
    table->write = kdev_write;
    table->read = kdev_read;
    table->docmd = kdev_docmd;
    table->map = kdev_map;
    table->unmap = kdev_unmap;
    table->lock = kdev_lock;
    table->unlock = kdev_unlock;
    table->install_srq = kdev_install_srq;
    table->install_intr = kdev_install_intr;
    table->set_intr = kdev_set_intr;
    table->abort = kdev_abort;
    std::memset(info->cardname, 0, sizeof info->cardname);
    std::strncpy(info->cardname, KINDS[kind].cardname, sizeof info->cardname - 1);
    info->intftype = KINDS[kind].intftype;
    return true;
}

}  // namespace tovl::core
