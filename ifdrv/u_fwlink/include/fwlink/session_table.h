// The sessions handed out to TOVL: TOVL holds an id, never an address, and
// every entry finds its session here, so an unknown or closed id is
// refused without touching memory.  Ids count up from 1 and are not reused
// while their session is in the table.
//
// Threads: any; one process-wide lock, held only for the table itself.
#pragma once

namespace fwlink {

class Session;

// Takes over the caller's count of session; the id TOVL gets.
void *sessionTableAdd(Session *session);
// The session of id with one more count (release it), or null.
Session *sessionTableFind(void *id);
// Removes id and hands the table's count to the caller; null when unknown.
Session *sessionTableTake(void *id);
// Removes every session (the library's detach), each handed to fn.
void sessionTableDrain(void (*fn)(Session *session));

}  // namespace fwlink
