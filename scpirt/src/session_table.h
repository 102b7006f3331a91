// The session table: one entry per TOVL session id 0-1023, each a card or
// an interface record (or null).
#pragma once

namespace qarto {

constexpr int SESSION_TABLE_SIZE = 1024;

// The entry of id; null for an empty entry or an id outside the table.
void *session_entry(int id);
// Empties the entry of id (of a session being closed: TOVL is not told).
void clear_session_entry(int id);
// iopen, refusing an id the table cannot hold: that session is closed
// again and I_ERR_NORSRC raised; 0 then, as for a failed iopen.
int open_table_session(const char *address);

}  // namespace qarto
