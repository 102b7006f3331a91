// Interface SRQ connections: for every pair of a host with LAN device
// sessions and a LAN interface session with an SRQ handler, one link of
// its own on that host (client id the process id, the empty device name)
// with the server's SRQ callbacks enabled, so the LAN interface session's
// handler hears the service requests of the host's LAN devices.  Each is
// kept as a pair {connection, interface session} on the host's list.
//
// All under the global mutex (the callers hold it); each stops at the
// first failure and returns its error.
#pragma once

#include <memory>

#include "lan_driver.h"

namespace lan {

// The host's LAN-device count became 1: one connection for every open LAN
// interface session with an SRQ handler.
int add_intf_srq_for_host(HostRecord &h);
// The LAN interface session got an SRQ handler: one connection on every
// host with LAN device sessions.
int add_intf_srq_for_intf(const std::shared_ptr<Session> &intf);
// The LAN interface session loses its SRQ handler: its connection on
// every host with LAN device sessions goes; a host without one gives the
// line "special conn not found when it should have been" and
// I_ERR_INTERNAL.
int remove_intf_srq_for_intf(const Session &intf);
// The host's LAN-device count reached 0: every connection on it goes.
int remove_intf_srq_for_host(HostRecord &h);

// Takes the remaining connections of a host that is being freed off the
// lists without telling the server (its channels go with the host).
void forget_intf_srq(HostRecord &h);

}  // namespace lan
