// Connections: the host list of host connection records with their two
// RPC channels, and connect and disconnect of remote sessions.  All under
// the global mutex (connect and disconnect take it themselves).
#pragma once

#include <functional>
#include <memory>

#include "lan_driver.h"

namespace lan {

// Connects the session (host name, remote name and info set) with the
// given client id: finds or makes its host record, the core channel
// (timeout the LAN timeout), the protocol connect, the async channel.
// 0, or the error with its line; on failure the session refers to no
// record and a record no session uses is gone.
int connect_session(Session &s, int32_t client_id);
// Disconnects the session: always 0.  The last session of a host record
// destroys its channels and the record.
int disconnect_session(Session &s);

// Calls fn for every host record (under the global mutex).
void for_each_host(const std::function<void(HostRecord &)> &fn);

// Whether a host record in use (by one session or more) has this IPv4
// address (network byte order).  Any thread; takes only the host list's
// own small lock.
bool host_in_use(uint32_t address);

// The session's host record, kept alive for as long as the caller holds
// it (an abort's call on the async channel, while another thread may
// close the session); null when it has none.  Any thread.
std::shared_ptr<HostRecord> held_host(Session &s);

// Resolves a host name to an IPv4 address (network byte order): a dotted
// address is taken as it is (Mend: without a reverse lookup, so an
// address without a name connects), any other name goes to the resolver.
// False when it cannot be resolved.  The name reaches nothing but the
// resolver.
bool resolve_host(const std::string &name, uint32_t &address);

}  // namespace lan
