/*
 * Builds a device's record by looking up its name from the logical address and then querying the
 * database for one attribute after another under that name. Defaults are written first and a
 * failed query leaves them in place, so only a missing name makes the whole call fail.
 */
#include "rm_record.h"

#include <cstring>

#include "driver.h"
#include "ierrno.h"

namespace velvxi {
namespace {

bool number(const char *name, int16_t id, int32_t &out) {
    int32_t v = 0;
    if (ZrdbGetNumAttr(name, id, &v) != QBX_SUCCESS) return false;
    out = v;
    return true;
}

}  // namespace

int rm_record(int32_t la, RmRecord *r) {
    std::memset(r, 0, sizeof *r);
    r->la = la;
    r->slot = r->slot0 = -1;
    for (int i = 0; i < 8; ++i) r->handled_lines[i] = r->interrupter_lines[i] = -1;
    if (ZrdbGetNmByULA(static_cast<int16_t>(la), r->name) != QBX_SUCCESS) return I_ERR_BADADDR;
    const char *n = r->name;
    ZrdbGetStrAttr(n, 1, r->manufacturer_name);
    ZrdbGetStrAttr(n, 2, r->model_name);
    number(n, 6, r->manufacturer);
    number(n, 7, r->model);
    int32_t c = 0;
    // The class moves to the top two bits of a 16-bit word: 2 becomes 0x8000.
    if (number(n, 8, c) && c >= 0 && c <= 3) r->device_class = c << 14;
    int16_t b = 0;
    if (ZrdbGetBoolAttr(n, 3, &b) == QBX_SUCCESS) r->passed = b ? 1 : 0;
    number(n, 17, r->bus);
    b = 0;
    if (ZrdbGetBoolAttr(n, 31, &b) == QBX_SUCCESS && b)
        r->slot = -2;
    else
        number(n, 18, r->slot);
    if (r->device_class == kClassMessage) {
        number(n, 39, r->protocol);
        number(n, 44, r->read_protocol);
    }
    number(n, 16, r->servant_area);
    int32_t v = 0;
    // A24 memory is tried first, and A32 only when the A24 size is missing. A size of 0x100000
    // bytes is stored as 0x1000 units of 256.
    if (number(n, 12, v)) {
        r->memory_space = 24;
        r->memory_size = v >> 8;
        if (number(n, 11, v)) r->memory_base = v >> 8;
    } else if (number(n, 14, v)) {
        r->memory_space = 32;
        r->memory_size = v >> 16;
        if (number(n, 13, v)) r->memory_base = v >> 16;
    }
    number(n, 20, r->slot0);
    if (number(n, 19, v)) r->commander = v == la ? -1 : v;
    int h = 0, i = 0;
    // Valid lines are packed from the front; seven queries at most leave the last entry at -1.
    for (int16_t id = 21; id <= 27; ++id)
        if (number(n, id, v) && v >= 1 && v <= 7) r->handled_lines[h++] = v;
    for (int16_t id = 28; id <= 34; ++id)
        if (number(n, id, v) && v >= 1 && v <= 7) r->interrupter_lines[i++] = v;
    return I_ERR_NOERROR;
}

}  // namespace velvxi
