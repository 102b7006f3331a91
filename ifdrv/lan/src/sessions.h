// The open-session list: every open session, newest first, keyed by the
// record's address (the session address TOVL passes back); and the
// interface SRQ connections, which are session records off that list.
// Both are guarded by one small mutex that is never held across a call
// out, so the callback thread reads them without the global mutex.
#pragma once

#include <memory>
#include <vector>

#include "lan_driver.h"

namespace lan {

// Gives s its callback handle and puts it on the open-session list.
void add_session(std::shared_ptr<Session> s);
// The open session at that address, held; null for any other address.
std::shared_ptr<Session> find_session(const void *key);
// Takes the session off the list; false when it was not on it.
bool remove_session(const Session *s);
// The open sessions, newest first (a snapshot).
std::vector<std::shared_ptr<Session>> open_sessions();

// Gives an interface SRQ connection its callback handle and lists it, so
// callbacks naming it are found; remove_connection takes it off.
void add_connection(std::shared_ptr<Session> c);
void remove_connection(const Session *c);

// The session whose handlers a callback with this handle reaches, held:
// the open session of that handle, or for an interface SRQ connection the
// LAN interface session it serves; null when none (or it has gone).
std::shared_ptr<Session> find_by_handle(uint32_t handle);

}  // namespace lan
