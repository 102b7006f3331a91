// Registry calls over the store file.  Every call works on the file as it
// is now: readers use a cached parse while the file is unchanged, writers
// lock, re-read, change and replace it.
#include "winhost/registry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "file_util.h"
#include "registry_tree.h"
#include "winhost/paths.h"

struct winhost_hkey {
    uint32_t magic;
    int root;
    std::vector<std::string> path;
};

namespace {

using winhost::reg::Key;
using winhost::reg::Tree;
using winhost::reg::Value;

constexpr uint32_t kMagic = 0x4B455931;  // "KEY1"

std::mutex store_mutex;  // one call at a time in this process
std::set<HKEY> live_handles;

struct Cache {
    std::string file;
    bool valid = false;
    bool missing = false;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {};
    off_t size = 0;
    std::string text;  // what was parsed
    std::string why;   // what is wrong with a malformed file
    LONG status = ERROR_SUCCESS;
    std::unique_ptr<Tree> tree;
} cache;

std::string store_file() { return std::string(kdh_root()) + "/registry.reg"; }
std::string lock_file() { return std::string(kdh_root()) + "/registry.lock"; }

// Reads and parses the file unless the cached parse is of the same file.
LONG load(bool force) {
    std::string file = store_file();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return ERROR_CANTREAD;
        cache.file = file;
        cache.valid = true;
        cache.missing = true;
        cache.status = ERROR_SUCCESS;
        cache.tree = std::make_unique<Tree>();
        return ERROR_SUCCESS;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ERROR_CANTREAD;
    }
    std::string text;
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
    // Inode numbers come back and time stamps are coarse, so the text itself
    // tells whether the parse is still good; reading is cheap, parsing is not.
    if (!force && cache.valid && !cache.missing && cache.file == file && cache.text == text) return cache.status;
    auto tree = std::make_unique<Tree>();
    std::string why;
    cache.file = file;
    cache.valid = true;
    cache.missing = false;
    cache.dev = st.st_dev;
    cache.ino = st.st_ino;
    cache.size = st.st_size;
    cache.mtime = st.st_mtim;
    if (text.empty()) why = "the store file is empty";
    if (why.empty() && winhost::reg::parse(text, *tree, why)) {
        cache.status = ERROR_SUCCESS;
        cache.tree = std::move(tree);
        cache.why.clear();
    } else {
        cache.status = ERROR_BADDB;
        cache.tree = std::make_unique<Tree>();
        cache.why = why;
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

// The handle's root and path, or an error.
LONG resolve_handle(HKEY k, int &root, std::vector<std::string> &path) {
    int r = predefined_root(k);
    if (r >= 0) {
        root = r;
        path.clear();
        return ERROR_SUCCESS;
    }
    if (!k || !live_handles.count(k) || k->magic != kMagic) return ERROR_INVALID_HANDLE;
    root = k->root;
    path = k->path;
    return ERROR_SUCCESS;
}

bool plain_name(const std::string &n);

// Splits a subkey text; a single trailing '\' is allowed.
LONG split_subkey(LPCSTR sub, std::vector<std::string> &parts) {
    parts.clear();
    if (!sub || !*sub) return ERROR_SUCCESS;
    std::string s(sub);
    if (s.back() == '\\') s.pop_back();
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find('\\', i);
        if (j == std::string::npos) j = s.size();
        std::string p = s.substr(i, j - i);
        if (p.empty()) return ERROR_BAD_PATHNAME;
        if (p.size() > KDH_REG_MAX_KEY_NAME || !plain_name(p)) return ERROR_INVALID_PARAMETER;
        parts.push_back(std::move(p));
        i = j + 1;
    }
    return ERROR_SUCCESS;
}

Key *walk(Tree &t, int root, const std::vector<std::string> &path) {
    Key *k = &t.roots[root];
    for (const auto &p : path) {
        k = k->find_subkey(p);
        if (!k) return nullptr;
    }
    return k;
}

HKEY new_handle(int root, std::vector<std::string> path) {
    auto *h = new winhost_hkey{kMagic, root, std::move(path)};
    live_handles.insert(h);
    return h;
}

// The handle's key in a freshly loaded tree.
LONG find_key(HKEY, bool force, Key *&k, int &root, std::vector<std::string> &path) {
    LONG r = load(force);
    if (r) return r;
    k = walk(*cache.tree, root, path);
    return k ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Runs f on the current tree for reading.
template <class F>
LONG with_key(HKEY hk, F f) {
    std::lock_guard<std::mutex> g(store_mutex);
    int root;
    std::vector<std::string> path;
    Key *k = nullptr;
    LONG r = resolve_handle(hk, root, path);
    if (!r) r = find_key(hk, false, k, root, path);
    return r ? r : f(*k, root, path);
}

// Runs f on a fresh parse under the writers' lock; f sets changed when the
// file must be replaced.
template <class F>
LONG write_key(HKEY hk, F f) {
    std::lock_guard<std::mutex> g(store_mutex);
    int root;
    std::vector<std::string> path;
    LONG r = resolve_handle(hk, root, path);
    if (r) return r;
    if (winhost::make_dirs(kdh_root()) != 0) return ERROR_CANTWRITE;
    winhost::FileLock lock(lock_file());
    if (!lock.held()) return ERROR_CANTWRITE;  // not had within its bound
    Key *k = nullptr;
    r = find_key(hk, true, k, root, path);
    if (r) return r;
    bool changed = false;
    r = f(*k, root, path, changed);
    if (changed) {
        if (winhost::replace_file(store_file(), winhost::reg::serialize(*cache.tree)) != 0) {
            cache.valid = false;
            return ERROR_CANTWRITE;
        }
        cache.valid = false;  // the next call re-reads what was written
    }
    return r;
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
bool plain_name(const std::string &n) {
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
    return with_key(key, [&](Key &k, int root, std::vector<std::string> path) -> LONG {
        Key *cur = &k;
        for (const auto &p : parts) {
            cur = cur->find_subkey(p);
            if (!cur) return ERROR_FILE_NOT_FOUND;
            path.push_back(cur->name);
        }
        *result = new_handle(root, std::move(path));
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
    std::vector<std::string> parts;
    LONG r = split_subkey(subkey, parts);
    if (r) return r;
    return write_key(key, [&](Key &k, int root, std::vector<std::string> path, bool &changed) -> LONG {
        Key *cur = &k;
        bool created = false;
        for (const auto &p : parts) {
            Key *next = cur->find_subkey(p);
            if (!next) {
                auto nk = std::make_unique<Key>();
                nk->name = p;
                next = nk.get();
                cur->subkeys.emplace(p, std::move(nk));
                created = true;
            }
            cur = next;
            path.push_back(cur->name);
        }
        changed = created;
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = new_handle(root, std::move(path));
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
    return with_key(key, [](Key &, int, const std::vector<std::string> &) -> LONG { return ERROR_SUCCESS; });
}

extern "C" LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (!name_ok(name)) return ERROR_INVALID_PARAMETER;
    std::string n = name ? name : "";
    return with_key(key, [&](Key &k, int, const std::vector<std::string> &) -> LONG {
        Value *v = k.find_value(n);
        if (!v) return ERROR_FILE_NOT_FOUND;
        return copy_data(*v, type, data, size);
    });
}

extern "C" LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE *data, DWORD size) {
    if (!name_ok(name)) return ERROR_INVALID_PARAMETER;
    if (!data && size) return ERROR_INVALID_PARAMETER;
    std::string n = name ? name : "";
    std::string bytes(reinterpret_cast<const char *>(data), data ? size : 0);
    return write_key(key, [&](Key &k, int, const std::vector<std::string> &, bool &changed) -> LONG {
        Value *v = k.find_value(n);
        if (v) {
            changed = v->type != type || v->data != bytes;
            v->type = type;
            v->data = bytes;
        } else {
            k.values.push_back(Value{n, type, bytes});
            changed = true;
        }
        return ERROR_SUCCESS;
    });
}

extern "C" LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    if (!name_ok(name)) return ERROR_INVALID_PARAMETER;
    std::string n = name ? name : "";
    return write_key(key, [&](Key &k, int, const std::vector<std::string> &, bool &changed) -> LONG {
        for (auto it = k.values.begin(); it != k.values.end(); ++it) {
            if (winhost::iequals(it->name, n)) {
                k.values.erase(it);
                changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

extern "C" LONG RegDeleteKeyA(HKEY key, LPCSTR subkey) {
    std::vector<std::string> parts;
    LONG r = split_subkey(subkey, parts);
    if (r) return r;
    if (parts.empty()) return ERROR_INVALID_PARAMETER;
    return write_key(key, [&](Key &k, int, const std::vector<std::string> &, bool &changed) -> LONG {
        Key *parent = &k;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            parent = parent->find_subkey(parts[i]);
            if (!parent) return ERROR_FILE_NOT_FOUND;
        }
        auto it = parent->subkeys.find(parts.back());
        if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
        if (!it->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
        parent->subkeys.erase(it);
        changed = true;
        return ERROR_SUCCESS;
    });
}

extern "C" LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len, LPDWORD, LPSTR cls,
                              LPDWORD cls_len, void *) {
    return with_key(key, [&](Key &k, int, const std::vector<std::string> &) -> LONG {
        if (index >= k.subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k.subkeys.begin();
        std::advance(it, index);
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
    return with_key(key, [&](Key &k, int, const std::vector<std::string> &) -> LONG {
        if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
        const Value &v = k.values[index];
        LONG r = copy_name(v.name, name, name_len);
        if (r) return r;
        return copy_data(v, type, data, size);
    });
}

extern "C" LONG RegQueryInfoKeyA(HKEY key, LPSTR cls, LPDWORD cls_len, LPDWORD, LPDWORD subkeys,
                                 LPDWORD max_subkey_len, LPDWORD max_class_len, LPDWORD values,
                                 LPDWORD max_value_name_len, LPDWORD max_value_len, LPDWORD security,
                                 void *) {
    return with_key(key, [&](Key &k, int, const std::vector<std::string> &) -> LONG {
        if (cls_len) {
            if (cls && *cls_len) cls[0] = '\0';
            *cls_len = 0;
        }
        DWORD msk = 0, mvn = 0, mvl = 0;
        for (const auto &[_, s] : k.subkeys) msk = std::max<DWORD>(msk, static_cast<DWORD>(s->name.size()));
        for (const auto &v : k.values) {
            mvn = std::max<DWORD>(mvn, static_cast<DWORD>(v.name.size()));
            mvl = std::max<DWORD>(mvl, static_cast<DWORD>(v.data.size()));
        }
        if (subkeys) *subkeys = static_cast<DWORD>(k.subkeys.size());
        if (max_subkey_len) *max_subkey_len = msk;
        if (max_class_len) *max_class_len = 0;
        if (values) *values = static_cast<DWORD>(k.values.size());
        if (max_value_name_len) *max_value_name_len = mvn;
        if (max_value_len) *max_value_len = mvl;
        if (security) *security = 0;
        return ERROR_SUCCESS;
    });
}

extern "C" const char *kdh_registry_problem(void) {
    thread_local std::string w;
    std::lock_guard<std::mutex> g(store_mutex);
    load(false);
    w = cache.status == ERROR_SUCCESS ? "" : cache.why.empty() ? "the store file cannot be read" : cache.why;
    return w.c_str();
}

extern "C" const char *kdh_registry_file(void) {
    thread_local std::string f;
    f = store_file();
    return f.c_str();
}
