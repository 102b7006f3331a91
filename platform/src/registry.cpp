// Registry calls over the store file.  Every call works on the file as it
// is now: readers keep the parsed file while it is unchanged, writers lock,
// re-read, change and replace it.
#include "winhost/registry.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "file_util.h"
#include "registry_ops.h"
#include "registry_tree.h"
#include "store_lock.h"
#include "winhost/paths.h"

using winhost::reg::Key;
using winhost::reg::Op;
using winhost::reg::Tree;
using winhost::reg::Value;

struct winhost_hkey {
    uint32_t magic = 0;
    int root = 0;
    std::vector<std::string> path;
    // The key in the cached tree while the tree's serial is node_serial.
    uint64_t node_serial = 0;
    Key *node = nullptr;
    // Where the last RegEnumKeyExA stood, so that walking by index is linear.
    uint64_t enum_serial = 0;
    DWORD enum_index = 0;
    std::map<std::string, std::unique_ptr<Key>, winhost::ILess>::const_iterator enum_at{};
};

namespace {

constexpr uint32_t kMagic = 0x4B455931;  // "KEY1"

std::mutex store_mutex;  // one call at a time in this process
std::set<HKEY> live_handles;
winhost::StoreLock store_lock;

// The store's file in the root folder.
constexpr const char kStoreName[] = "/registry.reg";

struct Paths {
    std::string root, store, lock;
    int ordered = -1;  // rename_keeps_data_order of the root, -1 until asked
} paths;

// The store's files under the current root.
const Paths &current_paths() {
    const char *r = kdh_root();
    if (paths.root != r) {
        paths.root = r;
        paths.store = paths.root + kStoreName;
        paths.lock = paths.root + "/registry.lock";
        paths.ordered = -1;
    }
    return paths;
}

bool operator==(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool operator<(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec coarse_now() {
    timespec t;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return t;
}

// Whether the file of status st is the one whose device, inode, size and
// time stamps a record (the cache, a logged change) noted; and noting them.
template <class S>
bool same_stamp(const S &s, const struct stat &st) {
    return st.st_dev == s.dev && st.st_ino == s.ino && st.st_size == s.size && st.st_mtim == s.mtime &&
           st.st_ctim == s.ctime;
}
template <class S>
void note_stamp(S &s, const struct stat &st) {
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
}

// The parsed store and what tells that the file is still the one parsed:
// the writers' change counter and the file's device, inode, size and time
// stamps.  Time stamps come from a coarse clock, so a file changed in the
// clock tick in which it was last read could keep them all: such a file is
// trusted only once it was read in a later tick (verified_at after ctime);
// until then each call compares the text.
struct Cache {
    std::string file;
    bool valid = false;
    bool missing = false;
    bool counted = false;  // generation holds the counter as it was read
    uint32_t generation = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime = {}, ctime = {};
    timespec verified_at = {};  // the coarse clock just before the text was read
    uint64_t serial = 1;        // changes whenever the tree changes
    std::string text;  // what was parsed
    std::string why;   // what is wrong with a malformed file
    LONG status = ERROR_SUCCESS;
    std::unique_ptr<Tree> tree;

    bool same_file(const struct stat &st) const { return !missing && same_stamp(*this, st); }
    void note_file(const struct stat &st) { note_stamp(*this, st); }
    void set_tree(std::unique_ptr<Tree> t) {
        tree = std::move(t);
        ++serial;
    }
} cache;

// Brings the cached tree up to the counter gen by replaying the writers'
// log, when the log holds every change since and the file st is the one the
// last of them left.  false: the tree must be read afresh.
bool replay(uint32_t gen, const struct stat &st) {
    winhost::LoggedChange c;
    for (uint32_t h = cache.generation + 1;; ++h) {
        Op op;
        bool changed = false;
        if (!store_lock.logged_change(h, c) || !c.logged || !winhost::reg::decode_op(c.op.data(), static_cast<uint32_t>(c.op.size()), op) ||
            winhost::reg::apply_op(*cache.tree, op, changed, nullptr) != ERROR_SUCCESS || !changed) {
            cache.text.clear();  // the tree may be half way: never keep it for its text
            ++cache.serial;
            return false;
        }
        if (h == gen) break;
    }
    ++cache.serial;
    cache.text.clear();  // not known: a later full read parses
    cache.generation = gen;
    if (!same_stamp(c, st)) return false;
    cache.note_file(st);
    // The writer saw this file whole: trust it as settled.
    cache.verified_at = c.verified;
    if (!(cache.ctime < cache.verified_at)) cache.verified_at = timespec{cache.ctime.tv_sec + 1, 0};
    return true;
}

// Reads and parses the store file unless the cached parse is still of it.
LONG load() {
    const Paths &p = current_paths();
    if (cache.file != p.store) cache.valid = false;
    bool counted = store_lock.attach(p.lock);
    uint32_t gen = store_lock.generation();
    struct stat st;
    bool found = ::stat(p.store.c_str(), &st) == 0;
    if (!found && errno != ENOENT) return ERROR_CANTREAD;
    if (cache.valid && counted && cache.counted && gen == cache.generation) {
        if (!found && cache.missing) return ERROR_SUCCESS;
        if (found && cache.same_file(st) && cache.ctime < cache.verified_at) return cache.status;
    } else if (cache.valid && counted && cache.counted && cache.status == ERROR_SUCCESS && found &&
               gen - cache.generation <= winhost::StoreLockBlock::kLog && replay(gen, st)) {
        return ERROR_SUCCESS;
    }
    timespec read_at = coarse_now();
    int fd = ::open(p.store.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return ERROR_CANTREAD;
        if (!(cache.valid && cache.missing)) cache.set_tree(std::make_unique<Tree>());
        cache.file = p.store;
        cache.valid = true;
        cache.missing = true;
        cache.counted = counted;
        cache.generation = gen;
        cache.status = ERROR_SUCCESS;
        cache.text.clear();
        return ERROR_SUCCESS;
    }
    std::string text;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ERROR_CANTREAD;
    }
    text.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return ERROR_CANTREAD;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    bool same_text = cache.valid && !cache.missing && cache.file == p.store && cache.text == text;
    cache.file = p.store;
    cache.valid = true;
    cache.missing = false;
    cache.counted = counted;
    cache.generation = gen;
    cache.note_file(st);
    cache.verified_at = read_at;
    if (same_text) return cache.status;
    auto tree = std::make_unique<Tree>();
    std::string why;
    if (text.empty()) why = "the store file is empty";
    if (why.empty() && winhost::reg::parse(text, *tree, why)) {
        cache.status = ERROR_SUCCESS;
        cache.why.clear();
        cache.set_tree(std::move(tree));
    } else {
        cache.status = ERROR_BADDB;
        cache.why = why;
        cache.set_tree(std::make_unique<Tree>());
    }
    cache.text = std::move(text);
    return cache.status;
}

// Root index of a predefined handle, or -1.
int predefined_root(HKEY k) {
    uintptr_t v = reinterpret_cast<uintptr_t>(k);
    if (v < 0x80000000u || v >= 0x80000000u + winhost::reg::kRootCount) return -1;
    int r = static_cast<int>(v - 0x80000000u);
    return winhost::reg::root_name(r) ? r : -1;
}

bool plain_name(std::string_view n);

// Splits a subkey text; a single trailing '\' is allowed.  Names longer
// than a key name may be and paths deeper than a key may lie are refused.
LONG split_subkey(LPCSTR sub, std::vector<std::string> &parts) {
    parts.clear();
    if (!sub || !*sub) return ERROR_SUCCESS;
    std::string_view s(sub);
    if (s.back() == '\\') s.remove_suffix(1);
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find('\\', i);
        if (j == std::string_view::npos) j = s.size();
        std::string_view p = s.substr(i, j - i);
        if (p.empty()) return ERROR_BAD_PATHNAME;
        if (p.size() > KDH_REG_MAX_KEY_NAME || !plain_name(p) || parts.size() == KDH_REG_MAX_DEPTH)
            return ERROR_INVALID_PARAMETER;
        parts.emplace_back(p);
        i = j + 1;
    }
    return ERROR_SUCCESS;
}

// The handle's root, path and key in the current tree.
struct Target {
    int root = 0;
    const std::vector<std::string> *path = nullptr;
    winhost_hkey *handle = nullptr;  // null for a predefined root
    Key *key = nullptr;
};

const std::vector<std::string> kNoPath;

LONG resolve_handle(HKEY k, Target &t) {
    int r = predefined_root(k);
    if (r >= 0) {
        t.root = r;
        t.path = &kNoPath;
        t.handle = nullptr;
        return ERROR_SUCCESS;
    }
    if (!k || !live_handles.count(k) || k->magic != kMagic) return ERROR_INVALID_HANDLE;
    t.root = k->root;
    t.path = &k->path;
    t.handle = k;
    return ERROR_SUCCESS;
}

// The target's key in a freshly checked tree.
LONG find_key(Target &t) {
    LONG r = load();
    if (r) return r;
    if (t.handle && t.handle->node_serial == cache.serial) {
        t.key = t.handle->node;
        return ERROR_SUCCESS;
    }
    Key *k = &cache.tree->roots[t.root];
    for (const auto &p : *t.path) {
        k = k->find_subkey(p);
        if (!k) return ERROR_KEY_DELETED;
    }
    t.key = k;
    if (t.handle) {
        t.handle->node_serial = cache.serial;
        t.handle->node = k;
    }
    return ERROR_SUCCESS;
}

HKEY new_handle(int root, std::vector<std::string> path, Key *node) {
    auto *h = new winhost_hkey;
    h->magic = kMagic;
    h->root = root;
    h->path = std::move(path);
    h->node_serial = cache.serial;
    h->node = node;
    live_handles.insert(h);
    return h;
}

// Runs f on the current tree for reading.
template <class F>
LONG with_key(HKEY hk, F f) {
    std::lock_guard<std::mutex> g(store_mutex);
    Target t;
    LONG r = resolve_handle(hk, t);
    if (!r) r = find_key(t);
    return r ? r : f(t);
}

// Applies op (its path taken below the handle's key) to the current tree
// under the writers' lock, and replaces the file when the tree changed.
// Once it succeeded, after(op, its key, changed) gives the answer, still in
// the process lock.
LONG write_plain(const Op &, Key *, bool) { return ERROR_SUCCESS; }

template <class After = decltype(write_plain)>
LONG write_key(HKEY hk, Op op, After after = write_plain) {
    std::lock_guard<std::mutex> g(store_mutex);
    Target t;
    LONG r = resolve_handle(hk, t);
    if (r) return r;
    if (t.path->size() + op.path.size() > KDH_REG_MAX_DEPTH) return ERROR_INVALID_PARAMETER;
    op.root = static_cast<uint32_t>(t.root);
    op.path.insert(op.path.begin(), t.path->begin(), t.path->end());
    const Paths &p = current_paths();
    if (!store_lock.attach(p.lock)) {
        if (winhost::make_dirs(p.root) != 0 || !store_lock.attach(p.lock)) return ERROR_CANTWRITE;
    }
    if (!store_lock.lock()) return ERROR_CANTWRITE;  // not had within its bound
    if (paths.ordered < 0) paths.ordered = winhost::rename_keeps_data_order(p.root) ? 1 : 0;
    r = find_key(t);
    bool changed = false;
    Key *key = nullptr;
    if (!r) r = winhost::reg::apply_op(*cache.tree, op, changed, &key);
    if (!changed) {
        store_lock.unlock(false);
        return r ? r : after(op, key, false);
    }
    ++cache.serial;  // keys may have gone: handles look theirs up again
    // A file other than the one the last logged change left was replaced
    // outside the counter (a writer that died after its rename, a hand
    // edit): a reader behind the counter must not replay this change onto
    // its older tree, so first count a change that is not logged.
    struct stat before;
    bool found = ::stat(p.store.c_str(), &before) == 0;
    winhost::LoggedChange last;
    if (!found || !store_lock.logged_change(store_lock.generation(), last) || !same_stamp(last, before)) {
        winhost::LoggedChange unknown;  // not logged: readers read the file
        if (found) note_stamp(unknown, before);
        store_lock.log_change(store_lock.generation() + 1, unknown);
        store_lock.count_change();
    }
    std::string text = winhost::reg::serialize(*cache.tree, cache.text.size());
    struct stat st;
    // Where the file system itself commits the rename only after the new
    // file's data, a sync of the data would add nothing to crash safety.
    if (winhost::replace_file(p.store, text, &st, paths.ordered == 0) != 0) {
        cache.valid = false;
        store_lock.unlock(false);
        return ERROR_CANTWRITE;
    }
    // This process knows the new text: keep its tree, no re-read; other
    // processes replay the change from the log.
    cache.text = std::move(text);
    cache.missing = false;
    cache.counted = true;
    cache.note_file(st);
    cache.verified_at = coarse_now();
    cache.valid = st.st_ino != 0;
    winhost::LoggedChange c;
    uint32_t used = 0;
    c.op.resize(sizeof winhost::StoreLogSlot::op);
    c.logged = cache.valid && winhost::reg::encode_op(op, c.op.data(), c.op.size(), used);
    c.op.resize(used);
    note_stamp(c, st);
    c.verified = cache.verified_at;
    store_lock.log_change(store_lock.generation() + 1, c);
    cache.generation = store_lock.unlock(true);
    return r ? r : after(op, key, true);
}

LONG copy_name(const std::string &name, LPSTR out, LPDWORD len) {
    if (!out || !len) return ERROR_INVALID_PARAMETER;
    if (name.size() + 1 > *len) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    *len = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG copy_data(const Value &v, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (type) *type = v.type;
    DWORD need = static_cast<DWORD>(v.data.size());
    if (!data) {
        if (size) *size = need;
        return ERROR_SUCCESS;
    }
    if (!size) return ERROR_INVALID_PARAMETER;
    if (*size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, v.data.data(), need);
    *size = need;
    return ERROR_SUCCESS;
}

// Names are lines of the store file: no control characters.
bool plain_name(std::string_view n) {
    for (char c : n)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

bool name_ok(LPCSTR name) { return !name || (std::strlen(name) <= KDH_REG_MAX_VALUE_NAME && plain_name(name)); }

}  // namespace

extern "C" LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD, REGSAM, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string> parts;
    LONG r = split_subkey(subkey, parts);
    if (r) return r;
    return with_key(key, [&](Target &t) -> LONG {
        Key *cur = t.key;
        std::vector<std::string> path;
        path.reserve(t.path->size() + parts.size());
        path = *t.path;
        for (const auto &p : parts) {
            cur = cur->find_subkey(p);
            if (!cur) return ERROR_FILE_NOT_FOUND;
            path.push_back(cur->name);
        }
        *result = new_handle(t.root, std::move(path), cur);
        return ERROR_SUCCESS;
    });
}

extern "C" LONG RegOpenKeyA(HKEY key, LPCSTR subkey, PHKEY result) {
    return RegOpenKeyExA(key, subkey, 0, KEY_ALL_ACCESS, result);
}

extern "C" LONG RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD, LPSTR, DWORD, REGSAM, void *, PHKEY result,
                                LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Op op;
    op.kind = Op::kCreateKey;
    LONG r = split_subkey(subkey, op.path);
    if (r) return r;
    return write_key(key, std::move(op), [&](const Op &done, Key *made, bool created) -> LONG {
        // The new handle's path holds the names as stored.
        std::vector<std::string> path;
        Key *cur = &cache.tree->roots[done.root];
        for (const auto &p : done.path) {
            cur = cur->find_subkey(p);
            path.push_back(cur->name);
        }
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = new_handle(static_cast<int>(done.root), std::move(path), made);
        return ERROR_SUCCESS;
    });
}

extern "C" LONG RegCreateKeyA(HKEY key, LPCSTR subkey, PHKEY result) {
    return RegCreateKeyExA(key, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

extern "C" LONG RegCloseKey(HKEY key) {
    if (predefined_root(key) >= 0) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> g(store_mutex);
    if (!key || !live_handles.erase(key)) return ERROR_INVALID_HANDLE;
    key->magic = 0;
    delete key;
    return ERROR_SUCCESS;
}

extern "C" LONG RegFlushKey(HKEY key) {
    return with_key(key, [](Target &) -> LONG {
        // Writes that left the data sync to the file system reach the disk now.
        int fd = ::open(paths.store.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : ERROR_CANTWRITE;
        int r = ::fdatasync(fd);
        ::close(fd);
        return r == 0 ? ERROR_SUCCESS : ERROR_CANTWRITE;
    });
}

extern "C" LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (!name_ok(name)) return ERROR_INVALID_PARAMETER;
    std::string_view n = name ? name : "";
    return with_key(key, [&](Target &t) -> LONG {
        Value *v = t.key->find_value(n);
        if (!v) return ERROR_FILE_NOT_FOUND;
        return copy_data(*v, type, data, size);
    });
}

extern "C" LONG RegQueryMultipleValuesA(HKEY key, PVALENTA list, DWORD count, LPSTR buf, LPDWORD total) {
    if (!total || (count && !list)) return ERROR_INVALID_PARAMETER;
    for (DWORD i = 0; i < count; ++i)
        if (!list[i].ve_valuename || !name_ok(list[i].ve_valuename)) return ERROR_INVALID_PARAMETER;
    return with_key(key, [&](Target &t) -> LONG {
        size_t need = 0;
        for (DWORD i = 0; i < count; ++i) {
            const Value *v = t.key->find_value(list[i].ve_valuename);
            if (!v) return ERROR_CANTREAD;
            need += v->data.size();
        }
        if (!buf || need > *total) {
            *total = static_cast<DWORD>(need);
            return ERROR_MORE_DATA;
        }
        size_t at = 0;
        for (DWORD i = 0; i < count; ++i) {
            const Value *v = t.key->find_value(list[i].ve_valuename);
            std::memcpy(buf + at, v->data.data(), v->data.size());
            list[i].ve_valuelen = static_cast<DWORD>(v->data.size());
            list[i].ve_valueptr = reinterpret_cast<uintptr_t>(buf + at);
            list[i].ve_type = v->type;
            at += v->data.size();
        }
        *total = static_cast<DWORD>(need);
        return ERROR_SUCCESS;
    });
}

extern "C" LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE *data, DWORD size) {
    if (!name_ok(name)) return ERROR_INVALID_PARAMETER;
    if (!data && size) return ERROR_INVALID_PARAMETER;
    Op op;
    op.kind = Op::kSetValue;
    op.name = name ? name : "";
    op.type = type;
    op.data.assign(reinterpret_cast<const char *>(data), data ? size : 0);
    return write_key(key, std::move(op));
}

extern "C" LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    if (!name_ok(name)) return ERROR_INVALID_PARAMETER;
    Op op;
    op.kind = Op::kDeleteValue;
    op.name = name ? name : "";
    return write_key(key, std::move(op));
}

extern "C" LONG RegDeleteKeyA(HKEY key, LPCSTR subkey) {
    Op op;
    op.kind = Op::kDeleteKey;
    LONG r = split_subkey(subkey, op.path);
    if (r) return r;
    if (op.path.empty()) return ERROR_INVALID_PARAMETER;
    return write_key(key, std::move(op));
}

extern "C" LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len, LPDWORD, LPSTR cls,
                              LPDWORD cls_len, void *) {
    return with_key(key, [&](Target &t) -> LONG {
        const auto &subs = t.key->subkeys;
        if (index >= subs.size()) return ERROR_NO_MORE_ITEMS;
        winhost_hkey *h = t.handle;
        std::map<std::string, std::unique_ptr<Key>, winhost::ILess>::const_iterator it;
        if (h && h->enum_serial == cache.serial && h->enum_index <= index) {
            it = h->enum_at;
            std::advance(it, index - h->enum_index);
        } else {
            it = subs.begin();
            std::advance(it, index);
        }
        if (h) {
            h->enum_serial = cache.serial;
            h->enum_index = index;
            h->enum_at = it;
        }
        LONG r = copy_name(it->second->name, name, name_len);
        if (r) return r;
        if (cls_len) {
            if (cls && *cls_len) cls[0] = '\0';
            *cls_len = 0;
        }
        return ERROR_SUCCESS;
    });
}

extern "C" LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD name_size) {
    DWORD len = name_size;
    return RegEnumKeyExA(key, index, name, &len, nullptr, nullptr, nullptr, nullptr);
}

extern "C" LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len, LPDWORD, LPDWORD type,
                              LPBYTE data, LPDWORD size) {
    return with_key(key, [&](Target &t) -> LONG {
        const auto &values = t.key->values();
        if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
        const Value &v = values[index];
        LONG r = copy_name(v.name, name, name_len);
        if (r) return r;
        return copy_data(v, type, data, size);
    });
}

extern "C" LONG RegQueryInfoKeyA(HKEY key, LPSTR cls, LPDWORD cls_len, LPDWORD, LPDWORD subkeys,
                                 LPDWORD max_subkey_len, LPDWORD max_class_len, LPDWORD values,
                                 LPDWORD max_value_name_len, LPDWORD max_value_len, LPDWORD security,
                                 void *) {
    return with_key(key, [&](Target &t) -> LONG {
        const Key &k = *t.key;
        if (cls_len) {
            if (cls && *cls_len) cls[0] = '\0';
            *cls_len = 0;
        }
        DWORD msk = 0, mvn = 0, mvl = 0;
        if (max_subkey_len)
            for (const auto &[_, s] : k.subkeys) msk = std::max<DWORD>(msk, static_cast<DWORD>(s->name.size()));
        if (max_value_name_len || max_value_len)
            for (const auto &v : k.values()) {
                mvn = std::max<DWORD>(mvn, static_cast<DWORD>(v.name.size()));
                mvl = std::max<DWORD>(mvl, static_cast<DWORD>(v.data.size()));
            }
        if (subkeys) *subkeys = static_cast<DWORD>(k.subkeys.size());
        if (max_subkey_len) *max_subkey_len = msk;
        if (max_class_len) *max_class_len = 0;
        if (values) *values = static_cast<DWORD>(k.values().size());
        if (max_value_name_len) *max_value_name_len = mvn;
        if (max_value_len) *max_value_len = mvl;
        if (security) *security = 0;
        return ERROR_SUCCESS;
    });
}

extern "C" const char *kdh_registry_problem(void) {
    thread_local std::string w;
    std::lock_guard<std::mutex> g(store_mutex);
    load();
    w = cache.status == ERROR_SUCCESS ? "" : cache.why.empty() ? "the store file cannot be read" : cache.why;
    return w.c_str();
}

extern "C" const char *kdh_registry_file(void) {
    // Kept while the root stays the same, so that it lives beside kdh_root's text.
    thread_local std::string f;
    std::string now = std::string(kdh_root()) + kStoreName;
    if (f != now) f = std::move(now);
    return f.c_str();
}
