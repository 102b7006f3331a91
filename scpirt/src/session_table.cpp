/*
 * Keeps one record pointer per session id and puts every access through the same range check. Ids
 * enter through open_table_session, which closes a session whose id would not fit; records enter
 * through pos_isetqartodata, which also hands them to TOVL. The entries are bare pointers: nothing
 * here frees a record or takes a lock.
 */
#include "session_table.h"

#include "kdqart.h"
#include "tovl.h"

namespace qarto {
namespace {
void *g_table[SESSION_TABLE_SIZE];
bool in_table(int id) { return id >= 0 && id < SESSION_TABLE_SIZE; }
}  // namespace

void *session_entry(int id) { return in_table(id) ? g_table[id] : nullptr; }

void clear_session_entry(int id) {
    if (in_table(id)) g_table[id] = nullptr;
}

int open_table_session(const char *address) {
    int id = iopen(address);
    if (id == 0 || in_table(id)) return id;
    iclose(id);
    icauseerr(0, I_ERR_NORSRC, 1);
    return 0;
}

}  // namespace qarto

extern "C" {

int pos_isetqartodata(int id, void *record) {
    if (!qarto::in_table(id)) return 4;
    qarto::g_table[id] = record;
    return isetqartodata(id, record);
}

// An id outside the table returns 4 and an empty entry returns 0; both set *record to null.
int pos_igetqartodata(int id, void **record) {
    if (!record) return 4;
    if (!qarto::in_table(id)) {
        *record = nullptr;
        return 4;
    }
    *record = qarto::g_table[id];
    return 0;
}

}  // extern "C"
