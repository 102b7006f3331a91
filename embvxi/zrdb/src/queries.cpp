// The seven queries of the device database.
#include <algorithm>
#include <cstring>
#include <string>

#include "attributes.h"
#include "reader.h"
#include "zrdb.h"

using namespace zrdb;

namespace {

// Answers the exported queries, mostly from the list built at load. Lookups by address walk the
// list for the first matching entry of one media and copy out its name; attribute queries find an
// entry by name and pass it to the attribute readers. The arbitrary-key query goes back to the
// file instead and does not consult the list. Results are cut to the caller's fixed buffer size
// with a terminator, and outputs are written only on success.
void copy_text(const std::string &s, char *out, size_t size) {
    const size_t n = std::min(s.size(), size - 1);
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

// The first entry of a media that matches.
template <class F>
ZRDB_STATUS name_of(int16_t media, char *name, F matches) {
    if (!name) return QBX_INV_PTR;
    const DeviceList *l = current_list();
    // Without a list the loop has nothing to walk, so the answer is QBX_NO_DEVICE rather than an
    // error of its own.
    for (const Entry *e = l ? l->head : nullptr; e; e = e->next)
        if (e->media == media && matches(*e)) {
            copy_text(e->name, name, ZRDB_NAME_SIZE);
            return QBX_SUCCESS;
        }
    return QBX_NO_DEVICE;
}

// The entry of a name: QBX_INV_PTR for missing arguments, QBX_INV_NAME
// for none.
template <class F>
ZRDB_STATUS on_entry(const char *name, const void *out, F fn) {
    if (!name || !out) return QBX_INV_PTR;
    const DeviceList *l = current_list();
    const Entry *e = l ? l->find(name) : nullptr;
    return e ? fn(*l, *e) : static_cast<ZRDB_STATUS>(QBX_INV_NAME);
}

// A numeric or boolean attribute into *value, which is written only on
// success.
template <class T>
ZRDB_STATUS valued_attribute(const char *name, int16_t id, T *value,
                             int16_t (*read)(const DeviceList &, const Entry &, int, T &)) {
    return on_entry(name, value, [&](const DeviceList &l, const Entry &e) -> ZRDB_STATUS {
        T v = 0;
        const int16_t s = read(l, e, id, v);
        if (s == QBX_SUCCESS) *value = v;
        return s;
    });
}

}  // namespace

extern "C" ZRDB_STATUS ZrdbGetNmByULA(int16_t ula, char *name) {
    return name_of(kVxi, name, [&](const Entry &e) { return e.ula == ula; });
}

extern "C" ZRDB_STATUS ZrdbGetNmByGPA(int16_t primary, int16_t secondary, char *name) {
    // Checked before the name pointer and the list. A secondary of -1 is accepted and matches
    // entries stored without one, while -2 or 31 is refused.
    if (primary < 0 || primary > 30 || secondary < -1 || secondary > 30) return QBX_INV_GPA;
    return name_of(kGpib, name, [&](const Entry &e) { return e.primary == primary && e.secondary == secondary; });
}

extern "C" ZRDB_STATUS ZrdbGetNmByNA(const char *address, char *name) {
    if (!address) return QBX_INV_PTR;
    // The flag keeps an entry without an address key from matching on its blank default.
    return name_of(kNet, name, [&](const Entry &e) { return e.has_address && same_text(e.address, address); });
}

extern "C" ZRDB_STATUS ZrdbGetNumAttr(const char *name, int16_t id, int32_t *value) {
    return valued_attribute(name, id, value, numeric_attribute);
}

extern "C" ZRDB_STATUS ZrdbGetBoolAttr(const char *name, int16_t id, int16_t *value) {
    return valued_attribute(name, id, value, boolean_attribute);
}

extern "C" ZRDB_STATUS ZrdbGetStrAttr(const char *name, int16_t id, char *text) {
    return on_entry(name, text, [&](const DeviceList &l, const Entry &e) -> ZRDB_STATUS {
        // The reader fills a string first, so the caller's buffer stays untouched when it fails.
        std::string v;
        const int16_t s = text_attribute(l, e, id, v);
        if (s == QBX_SUCCESS) copy_text(v, text, ZRDB_TEXT_SIZE);
        return s;
    });
}

extern "C" ZRDB_STATUS ZrdbGetArbAttr(const char *name, const char *key, char *text) {
    if (!name || !key || !text) return QBX_INV_PTR;
    // The file again, its parse charged to an arena of its own (the
    // list's is not touched, so concurrent queries stay safe).
    RecordArena arena;
    Parse parse;
    if (!read_first_database(arena, parse)) return QBX_OS_ERROR;
    ZRDB_STATUS status = QBX_INV_NAME;
    // Records are walked in file order, and the first with the name decides the result even if it
    // lacks the key.
    for (const Record &r : parse.records) {
        const Assignment *n = r.find("name");
        if (!n || !same_text(n->value, name)) continue;
        const Assignment *a = r.find(key);
        // A key written without '=' is still found and gives an empty text with QBX_SUCCESS.
        if (a) copy_text(a->value, text, ZRDB_TEXT_SIZE);
        status = a ? QBX_SUCCESS : QBX_INV_ATTR;
        break;
    }
    release(arena, parse);
    return status;
}
