// Local message sockets (winhost/local_socket.h).  The socket file is
// reached through the run folder's descriptor (/proc/self/fd/<n>/<name>),
// so a root of any length fits the short path a UNIX socket address holds.
#include "winhost/local_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "winhost/clock_wait.h"
#include "winhost/paths.h"
#include "winhost/winhost.h"

namespace {

// Device and inode identify the very file that was bound, which its name alone cannot once another
// listener has replaced it.
struct Listener {
    std::string file;
    dev_t dev;
    ino_t ino;
};
std::mutex g_mutex;
// Guarded by g_mutex. Connections are not entered, so kdh_local_close finds no file to remove for
// them.
std::map<int, Listener> g_listeners;  // listener -> its socket file

std::string run_folder() { return std::string(kdh_root()) + "/run"; }

// The socket file's address through the run folder's descriptor dir_fd.
socklen_t address_of(int dir_fd, const char *name, sockaddr_un &a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    int n = std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d/%s.sock", dir_fd, name);
    // A cut-off path would name another socket, so it is refused; callers take the length 0 as
    // failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof a.sun_path) return 0;
    // The length counts the path's closing zero: descriptor 5 and name "a" give 22 characters, so
    // 2 + 22 + 1 = 25.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
}

// The result of mkdir is ignored because the folder usually exists; a real failure shows up in
// open. O_PATH is enough, as the descriptor serves only to reach names below it.
int open_run_folder() {
    const std::string dir = run_folder();
    ::mkdir(dir.c_str(), 0770);
    return ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A message goes whole only when it fits the sender's buffer, whose
// default (net.core.wmem_default, about 208 KB) is below the largest
// message: each connection's buffer is made to hold it.  Where the host's
// limit (net.core.wmem_max) is lower, a privileged process forces it.
void fit_send_buffer(int s) {
    const int want = static_cast<int>(KDH_LOCAL_MAX_MESSAGE + 65536);
    int have = 0;
    socklen_t n = sizeof have;
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &want, sizeof want);
    // The kernel cuts a request above its limit without an error, so the size granted is read
    // back.
    if (::getsockopt(s, SOL_SOCKET, SO_SNDBUF, &have, &n) == 0 && have >= want) return;
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUFFORCE, &want, sizeof want);
}

// Connects to the named socket; -1 with errno.
int connect_named(const char *name) {
    // This descriptor must stay open until connect returns, because the socket's address leads
    // through it.
    int dir = open_run_folder();
    if (dir < 0) return -1;
    sockaddr_un a;
    socklen_t len = address_of(dir, name, a);
    int s = len ? ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0) : -1;
    if (s >= 0) fit_send_buffer(s);
    int rc = s >= 0 ? ::connect(s, reinterpret_cast<sockaddr *>(&a), len) : -1;
    // Saved because the close calls may overwrite the errno that the caller is promised.
    int e = errno;
    ::close(dir);
    if (rc != 0 && s >= 0) ::close(s);
    errno = e;
    return rc == 0 ? s : -1;
}

// Whether the peer of s is this process's user or in the root's group.
bool peer_admitted(int s, DWORD *peer_pid) {
    ucred c{};
    socklen_t len = sizeof c;
    if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &c, &len) != 0 || len != sizeof c) return false;
    // Filled in before the decision, so the caller learns the process id of a refused peer too.
    if (peer_pid) *peer_pid = static_cast<DWORD>(c.pid);
    if (c.uid == ::geteuid()) return true;
    struct stat st {};
    if (::stat(kdh_root(), &st) != 0) return false;
    if (c.gid == st.st_gid) return true;
    // Room for 64 groups at first. When that is too small the kernel fails with ERANGE and puts
    // the needed size in len: 100 groups give 400 bytes, and the second call has room for them.
    std::vector<gid_t> groups(64);
    len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(s, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) != 0) {
        if (errno != ERANGE) return false;
        groups.resize(len / sizeof(gid_t));
        if (::getsockopt(s, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) != 0) return false;
    }
    // Cut to the groups really returned; the unused entries are zero and would match a root folder
    // of group 0.
    groups.resize(len / sizeof(gid_t));
    return std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
}

// Waits until s is readable (or has an error the next call reports);
// false when timeout_ms of the layer's clock pass first.
bool wait_readable(int s, DWORD timeout_ms) {
    pollfd p{s, POLLIN, 0};
    const DWORD start = GetTickCount();
    for (;;) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        DWORD spent = GetTickCount() - start;
        if (timeout_ms != INFINITE && spent >= timeout_ms) return false;
        // Computed afresh each round. A ppoll that times out or is interrupted goes back to the
        // check above, so the layer's clock decides when time is up, not ppoll.
        timespec ts = kdh::real_timespec(timeout_ms == INFINITE ? 0 : timeout_ms - spent);
        int rc = ::ppoll(&p, 1, timeout_ms == INFINITE ? nullptr : &ts, nullptr);
        if (rc > 0 || (rc < 0 && errno != EINTR)) return true;
    }
}

}  // namespace

// Tries to connect first: an answer means a live listener owns the name. Otherwise a socket file
// still there is a leftover and is unlinked, since bind fails on an existing path.
extern "C" int kdh_local_listen(const char *name) {
    if (!kdh_is_plain_file_name(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return -1;
    }
    int probe = connect_named(name);
    if (probe >= 0) {
        ::close(probe);
        SetLastError(ERROR_ALREADY_EXISTS);
        return -1;
    }
    const std::string file = run_folder() + "/" + name + ".sock";
    ::unlink(file.c_str());
    int dir = open_run_folder();
    sockaddr_un a;
    socklen_t len = dir >= 0 ? address_of(dir, name, a) : 0;
    int s = len ? ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0) : -1;
    // The mode is set between bind and listen: bind's own depends on the umask, and nobody can
    // connect before listen.
    bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&a), len) == 0 &&
              ::chmod(file.c_str(), 0660) == 0 && ::listen(s, 64) == 0;
    if (dir >= 0) ::close(dir);
    if (!ok) {
        if (s >= 0) ::close(s);
        SetLastError(ERROR_CANTWRITE);
        return -1;
    }
    struct stat st {};
    ::stat(file.c_str(), &st);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_listeners[s] = {file, st.st_dev, st.st_ino};
    return s;
}

extern "C" int kdh_local_accept(int listener, DWORD timeout_ms, DWORD *peer_pid) {
    if (!wait_readable(listener, timeout_ms)) {
        SetLastError(WAIT_TIMEOUT);
        return -1;
    }
    int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) {
        // A peer may give up between the wait and accept4. Such passing failures count as a
        // timeout, so a server loop just calls again.
        SetLastError(errno == EAGAIN || errno == EINTR || errno == ECONNABORTED ? WAIT_TIMEOUT
                                                                               : ERROR_INVALID_HANDLE);
        return -1;
    }
    // A peer that is not admitted is cut off before any message is read from it.
    if (!peer_admitted(s, peer_pid)) {
        ::close(s);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    fit_send_buffer(s);
    return s;
}

extern "C" int kdh_local_connect(const char *name) {
    if (!kdh_is_plain_file_name(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return -1;
    }
    int s = connect_named(name);
    // One error for every failure, be it a missing socket file or one that nobody listens on.
    if (s < 0) SetLastError(ERROR_FILE_NOT_FOUND);
    return s;
}

extern "C" LONG kdh_local_send2(int conn, const void *head, DWORD head_len, const void *body, DWORD body_len) {
    // head_len is checked before it is subtracted, so the subtraction cannot wrap. An empty
    // message is refused because the receiver would take it for the end of the connection.
    if ((!head && head_len) || (!body && body_len) || head_len > KDH_LOCAL_MAX_MESSAGE ||
        body_len > KDH_LOCAL_MAX_MESSAGE - head_len || head_len + body_len == 0)
        return ERROR_INVALID_PARAMETER;
    // Both parts go out as one message, without being copied together first.
    iovec iov[2] = {{const_cast<void *>(head), head_len}, {const_cast<void *>(body), body_len}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    for (;;) {
        // A packet socket sends a message whole or not at all, so any count is success.
        // MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE.
        ssize_t n = ::sendmsg(conn, &m, MSG_NOSIGNAL);
        if (n >= 0) return ERROR_SUCCESS;
        if (errno != EINTR) return ERROR_BROKEN_PIPE;
    }
}

extern "C" LONG kdh_local_send(int conn, const void *data, DWORD len) {
    return kdh_local_send2(conn, data, len, nullptr, 0);
}

extern "C" LONG kdh_local_recv(int conn, void *buf, DWORD size, DWORD timeout_ms, DWORD *got) {
    if (got) *got = 0;
    if (!buf && size) return ERROR_INVALID_PARAMETER;
    // Without a limit the poll is skipped and recvmsg itself blocks.
    if (timeout_ms != INFINITE && !wait_readable(conn, timeout_ms)) return WAIT_TIMEOUT;
    iovec iov{buf, size};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    for (;;) {
        ssize_t n = ::recvmsg(conn, &m, 0);
        if (n > 0) {
            if (got) *got = static_cast<DWORD>(n);
            // The kernel drops what does not fit: a 100-byte message read into 64 bytes gives *got
            // = 64 and ERROR_MORE_DATA, and the other 36 are lost.
            return (m.msg_flags & MSG_TRUNC) ? ERROR_MORE_DATA : ERROR_SUCCESS;
        }
        if (n == 0 || errno != EINTR) return ERROR_BROKEN_PIPE;
    }
}

// Wakes a thread blocked in a receive but keeps the descriptor, so its number cannot be reused
// until kdh_local_close.
extern "C" void kdh_local_shutdown(int conn) { ::shutdown(conn, SHUT_RDWR); }

extern "C" void kdh_local_close(int conn) {
    if (conn < 0) return;
    Listener l{};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_listeners.find(conn);
        if (it != g_listeners.end()) {
            l = it->second;
            // Erased before the descriptor is closed; afterwards a new listener may get the same
            // number and its entry must survive.
            g_listeners.erase(it);
        }
    }
    // Only the file this listener bound: a later listener's stays.
    struct stat st {};
    if (!l.file.empty() && ::stat(l.file.c_str(), &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino)
        ::unlink(l.file.c_str());
    ::close(conn);
}
