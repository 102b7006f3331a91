#include "file_util.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace winhost {

int read_file(const std::string &path, std::string &out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
}

int replace_file(const std::string &path, const std::string &text) { return replace_file(path, text, nullptr); }

namespace {

// How many names the temporary may try before the replacement gives up.
constexpr int kTemporaryTries = 64;

// Makes the temporary beside path: a new file of this process's, never
// one that was there (a symbolic link planted under its name is not
// followed and not used), under the next free name of
// "<path>.tmp.<pid>.<n>".  The descriptor, or -1 with errno.
int new_temporary(const std::string &path, std::string &tmp) {
    static std::atomic<unsigned> next{0};
    for (int i = 0; i < kTemporaryTries; ++i) {
        tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(next++);
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

int replace_file(const std::string &path, const std::string &text, struct stat *after, bool sync) {
    std::string tmp;
    int fd = new_temporary(path, tmp);
    if (fd < 0) return errno;
    ::fchmod(fd, 0660);  // the installation's group writes it too, whatever the umask
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return e;
        }
        off += static_cast<size_t>(n);
    }
    // The new text reaches the disk before it replaces the old one, so a
    // crash leaves one of the two whole (where the file system does not see
    // to that itself: it does so only for a rename over an existing file,
    // so a new file is synced always).
    struct stat was;
    if (!sync && ::lstat(path.c_str(), &was) != 0) sync = true;
    if (sync && ::fdatasync(fd) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return e;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return e;
    }
    // The rename changed the file's status time: ask after it.
    if (after && ::fstat(fd, after) != 0) after->st_ino = 0;
    ::close(fd);
    return 0;
}

namespace {

// A mount table field with its octal escapes (\040 for a blank) undone.
std::string unescape(const std::string &f) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '\\' && i + 3 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '3') {
            out += static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0'));
            i += 3;
        } else {
            out += f[i];
        }
    }
    return out;
}

bool has_option(const std::string &options, const std::string &o) {
    return ("," + options + ",").find("," + o + ",") != std::string::npos;
}

}  // namespace

bool rename_keeps_data_order(const std::string &folder) {
    char real[4096];
    struct stat st;
    if (!::realpath(folder.c_str(), real) || ::stat(real, &st) != 0) return false;
    std::string dir = real;
    std::string text;
    if (read_file("/proc/self/mountinfo", text) != 0) return false;
    // The mount of the folder: the longest mount point above it on its device.
    size_t best = 0;
    bool ordered = false;
    for (size_t i = 0; i < text.size();) {
        size_t j = text.find('\n', i);
        if (j == std::string::npos) j = text.size();
        std::string line = text.substr(i, j - i);
        i = j + 1;
        std::vector<std::string> f;
        for (size_t a = 0; a < line.size();) {
            size_t b = line.find(' ', a);
            if (b == std::string::npos) b = line.size();
            f.push_back(line.substr(a, b - a));
            a = b + 1;
        }
        size_t dash = 0;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (f.size() < 6 || dash + 3 >= f.size()) continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(f[2].c_str(), "%u:%u", &major, &minor) != 2) continue;
        if (major != ::major(st.st_dev) || minor != ::minor(st.st_dev)) continue;
        std::string mount = unescape(f[4]);
        bool above = dir == mount || mount == "/" ||
                     (dir.compare(0, mount.size(), mount) == 0 && dir[mount.size()] == '/');
        if (!above || mount.size() < best) continue;
        best = mount.size();
        const std::string &fstype = f[dash + 1], &super = f[dash + 3];
        ordered = fstype == "ext4" && !has_option(f[5], "noauto_da_alloc") && !has_option(super, "noauto_da_alloc") &&
                  !has_option(super, "data=writeback") && !has_option(super, "data=journal");
    }
    return ordered;
}

FileLock::FileLock(const std::string &lock_path) {
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd_ < 0) return;
    ::fchmod(fd_, 0660);
    // A holder that stopped must not hang every writer: give up after the bound.
    for (int waited_ms = 0;; ) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited_ms >= kLockWaitMs) break;
        int step = waited_ms < 20 ? 1 : 10;
        ::usleep(static_cast<useconds_t>(step) * 1000);
        waited_ms += step;
    }
    ::close(fd_);
    fd_ = -1;
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

int make_dirs(const std::string &path) {
    if (path.empty()) return EINVAL;
    std::string cur;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        cur = path.substr(0, j);
        if (!cur.empty()) {
            if (::mkdir(cur.c_str(), 0770) != 0 && errno != EEXIST) return errno;
        }
        i = j + 1;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int open_group_file(const std::string &path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd >= 0) {
        ::fchmod(fd, 0660);
        return fd;
    }
    if (errno != EEXIST) return -1;
    return ::open(path.c_str(), flags | O_CLOEXEC);
}

int make_group_dirs(const std::string &base, const std::string &sub) {
    std::string cur = base;
    size_t i = 0;
    while (i < sub.size()) {
        size_t j = sub.find('/', i);
        if (j == std::string::npos) j = sub.size();
        if (j > i) {
            cur += "/" + sub.substr(i, j - i);
            if (::mkdir(cur.c_str(), 0770) == 0) ::chmod(cur.c_str(), 0770);
            else if (errno != EEXIST) return errno;
        }
        i = j + 1;
    }
    struct stat st;
    if (::stat(cur.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace winhost
