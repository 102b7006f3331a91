// The open-session list: every open session, newest first, keyed by the
// record's address (the session address TOVL passes back).
#pragma once

#include <memory>
#include <vector>

#include "lan_driver.h"

namespace lan {

void add_session(std::shared_ptr<Session> s);
// The open session at that address, held; null for any other address.
std::shared_ptr<Session> find_session(const void *key);
// Takes the session off the list; false when it was not on it.
bool remove_session(const Session *s);
// The open sessions, newest first (a snapshot).
std::vector<std::shared_ptr<Session>> open_sessions();

}  // namespace lan
