#include "segment.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_util.h"
#include "winhost/paths.h"
#include "winhost/synch.h"

namespace winhost {

namespace {

constexpr uint32_t kMagic = 0x4B44484Fu;  // "KDHO"
constexpr size_t kMaxEscaped = 200;

uint64_t fnv1a(const std::string &s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex16(uint64_t v) {
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

LONG errno_to_error(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// The process's open named segments, by root and name.
struct SegmentTable {
    std::mutex mu;
    std::map<std::string, std::weak_ptr<Segment>> map;
};

SegmentTable &table();
void hold_again_in_child();

}  // namespace

namespace {

SegmentTable &table() {
    static SegmentTable *t = [] {
        auto *tab = new SegmentTable;
        // A child made by fork must not inherit a locked table, and takes
        // holds of its own on what it inherits.  The forking thread took
        // the lock before the fork and is the child's only thread: it
        // gives the lock back, as the parent does (making the mutex anew
        // over a held one would leave it held for every lock checker).
        ::pthread_atfork([] { table().mu.lock(); }, [] { table().mu.unlock(); },
                         [] {
                             table().mu.unlock();
                             hold_again_in_child();
                         });
        return tab;
    }();
    return *t;
}

std::string canonical_root(const char *root) {
    std::string r = root ? root : kdh_root();
    char buf[PATH_MAX];
    if (::realpath(r.c_str(), buf)) r = buf;
    return r;
}

std::string object_prefix(const std::string &canonical) { return "kdio." + hex16(fnv1a(canonical)) + "."; }

void *map_header(int fd) {
    void *p = ::mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED | (fd < 0 ? MAP_ANONYMOUS : 0),
                     fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Under the guard: removes the named objects of `kind` that no process
// holds any more (their holders were killed, or ended without closing), and
// hold files left without an object.  Their names may never be opened
// again (names that carry a process id), so the next creation of an
// object of the kind reclaims them.  Objects this process holds are
// skipped without a look.
void reclaim_unheld(const SegmentTable &t, const std::string &root, const std::string &dir, Kind kind,
                    const std::string &except) {
    DIR *d = ::opendir(dir.c_str());
    if (!d) return;
    const std::string prefix = "/" + object_prefix(root);
    constexpr size_t kSuffix = 5;  // ".hold"
    while (dirent *e = ::readdir(d)) {
        const std::string file = e->d_name;
        if (file.size() <= kSuffix || file.compare(file.size() - kSuffix, kSuffix, ".hold") != 0) continue;
        const std::string escaped = file.substr(0, file.size() - kSuffix);
        if (escaped == except) continue;
        auto own = t.map.find(root + '\n' + escaped);
        if (own != t.map.end() && !own->second.expired()) continue;
        const std::string hold_path = dir + "/" + file;
        int hold = ::open(hold_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (hold < 0) continue;
        if (::flock(hold, LOCK_EX | LOCK_NB) == 0) {
            const std::string shm_name = prefix + escaped;
            int fd = ::shm_open(shm_name.c_str(), O_RDONLY | O_CLOEXEC, 0);
            SegmentHeader h{};
            const bool read = fd >= 0 && ::pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
            if (fd >= 0) ::close(fd);
            if (fd < 0) {
                ::unlink(hold_path.c_str());
            } else if (read && h.magic == kMagic && h.kind == static_cast<uint32_t>(kind)) {
                ::shm_unlink(shm_name.c_str());
                ::unlink(hold_path.c_str());
            }
        }
        ::close(hold);
    }
    ::closedir(d);
}

}  // namespace

struct SegmentOps {
    static std::shared_ptr<Segment> make() { return std::shared_ptr<Segment>(new Segment); }
    static void set(Segment &s, void *base, int fd) {
        s.base_ = base;
        s.fd_ = fd;
    }
    static void fill(Segment &s, std::string shm, std::string hold, std::string dir, std::string root,
                     int hold_fd) {
        s.shm_name_ = std::move(shm);
        s.hold_path_ = std::move(hold);
        s.dir_ = std::move(dir);
        s.root_ = std::move(root);
        s.hold_fd_ = hold_fd;
    }
    static bool init_header(Segment &s, Kind kind, uint64_t data_size) {
        if (s.fd_ >= 0 && ::ftruncate(s.fd_, static_cast<off_t>(kDataOffset + data_size)) != 0) return false;
        s.header()->magic = kMagic;
        s.header()->kind = static_cast<uint32_t>(kind);
        s.header()->data_size = data_size;
        return true;
    }
    // From here on the segment is in the table and its last close removes
    // the object when no other process holds it.
    static void commit(Segment &s, std::string key) { s.key_ = std::move(key); }
    static bool valid(const Segment &s) { return s.header()->magic == kMagic; }
    // The hold lock belongs to an open file that a forked child shares with
    // its parent, so the child's last close could trade it for an exclusive
    // one and remove the object under the parent.  The child takes a hold
    // of its own on the same file instead; when that cannot be had (the
    // object went away meanwhile) it holds nothing and removes nothing.
    static void hold_again(Segment &s) {
        if (s.hold_fd_ < 0) return;
        int inherited = s.hold_fd_;
        s.hold_fd_ = -1;
        FileLock guard(s.dir_ + "/.guard");
        int fd = guard.held() ? ::open(s.hold_path_.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        struct stat a, b;
        if (fd >= 0 && ::fstat(inherited, &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            s.hold_fd_ = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
        ::close(inherited);
    }
};

namespace {

// Runs in the child alone, right after fork.
void hold_again_in_child() {
    for (auto &[key, weak] : table().map)
        if (auto seg = weak.lock()) SegmentOps::hold_again(*seg);
}

}  // namespace

LONG escape_object_name(const char *name, std::string &out) {
    if (!name) return ERROR_INVALID_NAME;
    std::string n = name;
    for (const char *prefix : {"Global\\", "Local\\"}) {
        size_t l = std::strlen(prefix);
        if (n.compare(0, l, prefix) == 0) {
            n.erase(0, l);
            break;
        }
    }
    if (n.empty()) return ERROR_INVALID_NAME;
    if (n.size() > MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    std::string e;
    for (unsigned char c : n) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            e += static_cast<char>(c);
        } else {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            e += b;
        }
    }
    // Long names keep a readable head and a hash of the whole.
    if (e.size() > kMaxEscaped) e = e.substr(0, kMaxEscaped - 17) + "~" + hex16(fnv1a(e));
    out = e;
    return ERROR_SUCCESS;
}

LONG open_segment(const std::string &escaped, Kind kind, bool create, uint64_t data_size,
                  void (*init)(void *, void *), void *ctx, std::shared_ptr<Segment> &out, bool &created) {
    created = false;
    std::string root = canonical_root(nullptr);
    std::string key = root + '\n' + escaped;
    SegmentTable &t = table();
    // A segment found in the table may lose its last other reference at any
    // moment, and ~Segment takes the table lock: it is dropped only after
    // the lock (declared first, so it goes last).
    std::shared_ptr<Segment> found;
    std::lock_guard<std::mutex> lock(t.mu);

    auto it = t.map.find(key);
    if (it != t.map.end()) {
        if ((found = it->second.lock())) {
            if (found->kind() != kind) return ERROR_INVALID_HANDLE;
            out = found;
            return ERROR_SUCCESS;
        }
    }

    std::string dir = root + "/run/objects";
    if (int e = make_group_dirs(root, "run/objects")) return errno_to_error(e);
    int gfd = open_group_file(dir + "/.guard", O_RDONLY);
    if (gfd >= 0) ::close(gfd);
    FileLock guard(dir + "/.guard");
    if (!guard.held()) return ERROR_ACCESS_DENIED;

    std::string hold_path = dir + "/" + escaped + ".hold";
    std::string shm_name = "/" + object_prefix(root) + escaped;
    int hold = open_group_file(hold_path, O_RDONLY);
    if (hold < 0) return errno_to_error(errno);

    auto seg = SegmentOps::make();
    SegmentOps::fill(*seg, shm_name, hold_path, dir, root, hold);  // closes hold on failure
    int fd = -1;
    if (::flock(hold, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: whatever is left under the name is stale.
        ::shm_unlink(shm_name.c_str());
        if (!create) {
            ::unlink(hold_path.c_str());
            return ERROR_FILE_NOT_FOUND;
        }
        fd = ::shm_open(shm_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd < 0) return errno_to_error(errno);
        ::fchmod(fd, 0660);
        void *base = map_header(fd);
        if (!base) {
            ::close(fd);
            ::shm_unlink(shm_name.c_str());
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        SegmentOps::set(*seg, base, fd);
        if (!SegmentOps::init_header(*seg, kind, data_size)) return ERROR_NOT_ENOUGH_MEMORY;
        if (init) init(seg->state(), ctx);
        created = true;
        reclaim_unheld(t, root, dir, kind, escaped);
    } else {
        fd = ::shm_open(shm_name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) return errno_to_error(errno);
        struct stat st;
        if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < kHeaderSize) {
            ::close(fd);
            return ERROR_INVALID_HANDLE;
        }
        void *base = map_header(fd);
        if (!base) {
            ::close(fd);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        SegmentOps::set(*seg, base, fd);
        if (!SegmentOps::valid(*seg) || seg->kind() != kind) return ERROR_INVALID_HANDLE;
    }
    // Downgrade (or take) the hold lock: shared, as every holder keeps it.
    // The guard keeps other openers out while the lock changes.
    if (::flock(hold, LOCK_SH) != 0) {
        // init may have taken a mutex in the new state: its page stays.
        if (created) seg->keep_mapped();
        return errno_to_error(errno);
    }
    SegmentOps::commit(*seg, key);
    t.map[key] = seg;
    out = seg;
    return ERROR_SUCCESS;
}

LONG new_private_segment(Kind kind, uint64_t data_size, void (*init)(void *, void *), void *ctx,
                         std::shared_ptr<Segment> &out) {
    auto seg = SegmentOps::make();
    int fd = -1;
    if (data_size) {
        fd = ::memfd_create("kdh", MFD_CLOEXEC);
        if (fd < 0) return errno_to_error(errno);
        if (::ftruncate(fd, static_cast<off_t>(kDataOffset + data_size)) != 0) {
            ::close(fd);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    void *base = map_header(fd);
    if (!base) {
        if (fd >= 0) ::close(fd);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    SegmentOps::set(*seg, base, fd);
    if (!SegmentOps::init_header(*seg, kind, data_size)) return ERROR_NOT_ENOUGH_MEMORY;
    if (init) init(seg->state(), ctx);
    out = seg;
    return ERROR_SUCCESS;
}

void Segment::release_if_last() {
    if (hold_fd_ < 0) return;
    FileLock guard(dir_ + "/.guard");
    // Trading the shared hold for an exclusive one succeeds only when no
    // other process holds the object (and gives up this one's hold).
    if (guard.held() && ::flock(hold_fd_, LOCK_EX | LOCK_NB) == 0) {
        ::shm_unlink(shm_name_.c_str());
        ::unlink(hold_path_.c_str());
    }
    ::close(hold_fd_);
    hold_fd_ = -1;
}

void Segment::unmap_header() {
    if (base_ && !keep_mapped_.load()) ::munmap(base_, kHeaderSize);
}

Segment::~Segment() {
    if (!key_.empty()) {
        SegmentTable &t = table();
        std::lock_guard<std::mutex> lock(t.mu);
        auto it = t.map.find(key_);
        if (it != t.map.end() && it->second.expired()) t.map.erase(it);
        unmap_header();
        if (fd_ >= 0) ::close(fd_);
        release_if_last();
        return;
    }
    unmap_header();
    if (fd_ >= 0) ::close(fd_);
    if (hold_fd_ >= 0) ::close(hold_fd_);
}

}  // namespace winhost

extern "C" UINT kdh_object_prefix(const char *root, char *buf, UINT size) {
    std::string p = winhost::object_prefix(winhost::canonical_root(root));
    if (!buf || size <= p.size()) return static_cast<UINT>(p.size() + 1);
    p.copy(buf, p.size());
    buf[p.size()] = 0;
    return static_cast<UINT>(p.size());
}
