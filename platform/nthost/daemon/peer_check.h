// Who may use the kernel host: the host's own user, or a member of the
// root folder's group (the installation's group), told by the peer's
// credentials of the UNIX socket.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace kdkernelhost {

struct PeerCred {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
};

// The credentials of the socket's peer; false when they cannot be read.
bool read_peer(int sock, PeerCred &out);

// Whether the peer is admitted: its user is host_uid, or root_gid is its
// group or one of its supplementary groups.
bool peer_admitted(const PeerCred &peer, uid_t host_uid, gid_t root_gid);

// A line for the event log about a refused peer.
std::string describe_peer(const PeerCred &peer);

}  // namespace kdkernelhost
