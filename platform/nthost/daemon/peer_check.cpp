/*
 * Takes a socket peer's credentials from the kernel and admits it by user or group; the groups
 * count only after a successful read, as a failed one can leave placeholder zeros.
 */
#include "peer_check.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace kdkernelhost {

bool read_peer(int sock, PeerCred &out) {
    ucred c{};
    socklen_t len = sizeof c;
    if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &c, &len) != 0 || len != sizeof c) return false;
    out.pid = c.pid;
    out.uid = c.uid;
    out.gid = c.gid;
    out.groups.assign(64, 0);
    len = static_cast<socklen_t>(out.groups.size() * sizeof(gid_t));
    if (::getsockopt(sock, SOL_SOCKET, SO_PEERGROUPS, out.groups.data(), &len) != 0) {
        if (errno != ERANGE) return false;
        // ERANGE leaves the needed size in len, in bytes: 100 groups give 400, so 100 entries.
        out.groups.assign(len / sizeof(gid_t), 0);
        if (::getsockopt(sock, SOL_SOCKET, SO_PEERGROUPS, out.groups.data(), &len) != 0) return false;
    }
    // Drops the unused zero entries, which would otherwise read as group 0.
    out.groups.resize(len / sizeof(gid_t));
    return true;
}

bool peer_admitted(const PeerCred &peer, uid_t host_uid, gid_t root_gid) {
    if (peer.uid == host_uid) return true;
    // The primary group need not be among the supplementary ones.
    if (peer.gid == root_gid) return true;
    return std::find(peer.groups.begin(), peer.groups.end(), root_gid) != peer.groups.end();
}

std::string describe_peer(const PeerCred &peer) {
    return "refused a client that is neither the host's user nor in the installation's group: pid " +
           std::to_string(peer.pid) + ", user " + std::to_string(peer.uid) + ", group " + std::to_string(peer.gid);
}

}  // namespace kdkernelhost
