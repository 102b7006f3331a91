// The registry calls against a model: a sequence of creates, sets,
// deletes, queries and enumerations decoded from the input runs on a fresh
// store and on a plain in-memory tree; every answer must agree.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "winhost/registry.h"

namespace {

using kdio::fuzz::Input;

using kdio::fuzz::ILess;
using kdio::fuzz::plain;
int icmp(const std::string &a, const std::string &b) { return kdio::fuzz::icompare(a, b); }

// Data is held as a counted string, so zero bytes inside a value survive and the length compared
// is the length set.
struct MValue {
    std::string name;
    DWORD type;
    std::string data;
};
// Each container mirrors the enumeration order the store must show: values in the order they were
// first set, subkeys sorted by ILess. The unique_ptr keeps a key at a fixed address while siblings
// are added, and erasing a key frees its whole subtree.
struct MKey {
    std::string name;
    std::vector<MValue> values;
    std::map<std::string, std::unique_ptr<MKey>, ILess> subs;
    // The result points into the vector, so it goes stale after a push_back or erase on values.
    MValue *value(const std::string &n) {
        for (auto &v : values)
            if (icmp(v.name, n) == 0) return &v;
        return nullptr;
    }
    MKey *sub(const std::string &n) {
        auto it = subs.find(n);
        return it == subs.end() ? nullptr : it->second.get();
    }
};

// Indexed by Path::root, in step with Model::roots; both have two entries.
const HKEY kRoots[2] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};

// Names drawn from a small alphabet, so that names meet in every case
// variant, with the characters the store's text must quote or escape.
std::string name(Input &in, bool key) {
    static const char kChars[] = "aAbB \"\\]=@;[:\xe9\x7f\t";
    size_t len = in.byte() % 4;
    // A length of zero stays possible for values, where it names the key's default value, but an
    // empty key part would leave a stray separator in the path text.
    if (key && len == 0) len = 1;
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        char c = kChars[in.byte() % (sizeof kChars - 1)];
        if (key && c == '\\') c = 'k';  // a key path separator, not a name character
        s += c;
    }
    return s;
}

// root must stay 0 or 1, because it indexes both kRoots and Model::roots without a check.
struct Path {
    int root;
    std::vector<std::string> parts;
    // Parts "a" and "B" give "a\B". No parts give the empty string, which stands for the root
    // itself.
    std::string text() const {
        std::string t;
        for (size_t i = 0; i < parts.size(); ++i) t += (i ? "\\" : "") + parts[i];
        return t;
    }
    bool plain_parts() const {
        for (const auto &p : parts)
            if (!plain(p)) return false;
        return true;
    }
};

// One byte gives both the root (low bit) and the depth (the other bits), from min_depth up to 3.
// With byte 7 and min_depth 0 the root is 1 and the depth 3 % 4 = 3; with min_depth 1 the depth is
// 1 + 3 % 3 = 1. min_depth must be below 4, or the modulus is zero.
Path path(Input &in, size_t min_depth) {
    Path p;
    uint8_t b = in.byte();
    p.root = b & 1;
    size_t depth = min_depth + (b >> 1) % (4 - min_depth);
    for (size_t i = 0; i < depth; ++i) p.parts.push_back(name(in, true));
    return p;
}

struct Model {
    MKey roots[2];
    // An empty path yields the root, so null means that some part is absent.
    MKey *find(const Path &p) {
        MKey *k = &roots[p.root];
        for (const auto &n : p.parts)
            if (!(k = k->sub(n))) return nullptr;
        return k;
    }
};

std::string bytes_of(const BYTE *d, DWORD n) { return std::string(reinterpret_cast<const char *>(d), n); }

// Each step decodes an operation and a path, looks the path up in the model before calling the
// store, checks the answer, and changes the model only when the store reported success. Handles
// are closed within the step, so none outlives the key it refers to.
void run(Input &in) {
    Model m;
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const uint8_t op = in.byte() % 8;
        // Deleting a key needs at least one part, since the model erases the last part from its
        // parent and has no way to remove a root.
        const Path p = path(in, op == 3 ? 1 : 0);
        // Serves as flag and expected code at once, as ERROR_SUCCESS is zero. One part that is not
        // plain condemns the whole path.
        const LONG bad_path = p.plain_parts() ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
        // Null covers both a refused path and an absent key, so the checks below test bad_path
        // first to tell the two apart.
        MKey *mk = bad_path ? nullptr : m.find(p);
        const std::string sub = p.text();
        HKEY root = kRoots[p.root];
        FUZZ_TRACE("op %u root %d path '%s'", op, p.root, sub.c_str());
        switch (op) {
        case 0: {  // create
            HKEY h = nullptr;
            DWORD disp = 0;
            LONG r = RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disp);
            FUZZ_CHECK(r == bad_path, "create %s: %d", sub.c_str(), r);
            if (r) break;
            RegCloseKey(h);
            // mk was looked up before the call, so it still tells whether the key existed
            // beforehand.
            FUZZ_CHECK((disp == REG_OPENED_EXISTING_KEY) == (mk != nullptr), "create %s: disposition %u", sub.c_str(),
                       disp);
            MKey *k = &m.roots[p.root];
            // Every missing part is created, not just the last. A part that exists is entered as
            // it is and keeps its first spelling: creating "A" after "a" changes nothing.
            for (const auto &n : p.parts) {
                MKey *next = k->sub(n);
                if (!next) {
                    auto nk = std::make_unique<MKey>();
                    nk->name = n;
                    // Taken before the move below, which leaves nk empty.
                    next = nk.get();
                    k->subs.emplace(n, std::move(nk));
                }
                k = next;
            }
            break;
        }
        case 1:    // set value
        case 2:    // delete value
        case 4: {  // query value
            const std::string vn = name(in, false);
            // Eight entries, to match the modulus below. The last is a bare number with no named
            // constant, so the store must carry such a type through unchanged.
            static const DWORD kTypes[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ,
                                           REG_QWORD, 0x12345678u};
            const DWORD type = kTypes[in.byte() % 8];
            const std::string data = in.bytes(40);
            HKEY h = nullptr;
            LONG r = RegOpenKeyExA(root, sub.c_str(), 0, KEY_ALL_ACCESS, &h);
            FUZZ_CHECK(r == (bad_path ? bad_path : mk ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND), "open %s: %d",
                       sub.c_str(), r);
            if (r) break;
            const LONG bad_name = plain(vn) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
            // mk cannot be null here: the check on the open ties success to the key being in the
            // model.
            MValue *mv = bad_name ? nullptr : mk->value(vn);
            if (op == 1) {
                r = RegSetValueExA(h, vn.c_str(), 0, type, reinterpret_cast<const BYTE *>(data.data()),
                                   static_cast<DWORD>(data.size()));
                FUZZ_CHECK(r == bad_name, "set %s: %d", vn.c_str(), r);
                if (r == ERROR_SUCCESS) {
                    // Overwriting keeps the value's position and its original spelling, and
                    // enumeration later checks both.
                    if (mv) {
                        mv->type = type;
                        mv->data = data;
                    } else {
                        mk->values.push_back({vn, type, data});
                    }
                }
            } else if (op == 2) {
                r = RegDeleteValueA(h, vn.c_str());
                FUZZ_CHECK(r == (bad_name ? bad_name : mv ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND), "delete value: %d",
                           r);
                // mv points into this vector, so the address identifies the element. The loop must
                // stop after the erase, which invalidates the iterator.
                if (r == ERROR_SUCCESS)
                    for (auto it = mk->values.begin(); it != mk->values.end(); ++it)
                        if (&*it == mv) {
                            mk->values.erase(it);
                            break;
                        }
            } else {
                BYTE buf[64];
                // At most 47, inside the 64 bytes of buf, and spread so that short, exact and
                // ample buffers all occur.
                const DWORD room = in.byte() % 48;
                DWORD t = 0, size = room;
                r = RegQueryValueExA(h, vn.c_str(), nullptr, &t, buf, &size);
                if (bad_name || !mv) {
                    FUZZ_CHECK(r == (bad_name ? bad_name : ERROR_FILE_NOT_FOUND), "query missing value: %d", r);
                } else if (room < mv->data.size()) {
                    // A refused query must still report the type and the full length needed. Empty
                    // data with a room of 0 does not come here, since 0 < 0 is false, and must
                    // succeed.
                    FUZZ_CHECK(r == ERROR_MORE_DATA && size == mv->data.size() && t == mv->type,
                               "query with a short buffer: %d", r);
                } else {
                    FUZZ_CHECK(r == ERROR_SUCCESS && t == mv->type && bytes_of(buf, size) == mv->data,
                               "query %s: %d, type %u (model %u), %u bytes (model %zu)", vn.c_str(), r, t, mv->type,
                               size, mv->data.size());
                }
            }
            RegCloseKey(h);
            break;
        }
        case 3: {  // delete key
            LONG r = RegDeleteKeyA(root, sub.c_str());
            // The order matters: a refused path, then a missing key, then one that still has
            // subkeys. Values alone do not prevent deletion.
            LONG want = bad_path ? bad_path : !mk ? ERROR_FILE_NOT_FOUND : !mk->subs.empty() ? ERROR_ACCESS_DENIED : 0;
            FUZZ_CHECK(r == want, "delete key %s: %d, model %d", sub.c_str(), r, want);
            if (r == ERROR_SUCCESS) {
                // The parent is certain to be found, because mk was reached through it. The erase
                // destroys the key mk points to, so mk must not be used afterwards.
                Path parent = p;
                parent.parts.pop_back();
                m.find(parent)->subs.erase(p.parts.back());
            }
            break;
        }
        case 5:    // enumerate subkeys
        case 6:    // enumerate values
        case 7: {  // open and count
            HKEY h = nullptr;
            LONG r = RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &h);
            FUZZ_CHECK(r == (bad_path ? bad_path : mk ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND), "open %s: %d",
                       sub.c_str(), r);
            if (r) break;
            const DWORD index = in.byte() % 6;
            if (op == 5) {
                char nm[300];
                DWORD len = sizeof nm;
                r = RegEnumKeyExA(h, index, nm, &len, nullptr, nullptr, nullptr, nullptr);
                if (index >= mk->subs.size()) {
                    FUZZ_CHECK(r == ERROR_NO_MORE_ITEMS, "enum key past the end: %d", r);
                } else {
                    auto it = mk->subs.begin();
                    // The map's order is the expected enumeration order, so the store must sort
                    // subkeys as ILess does.
                    std::advance(it, index);
                    FUZZ_CHECK(r == ERROR_SUCCESS && std::string(nm, len) == it->second->name,
                               "enum key %u: %d '%s', model '%s'", index, r, nm, it->second->name.c_str());
                }
            } else if (op == 6) {
                char nm[300];
                BYTE buf[64];
                DWORD len = sizeof nm, t = 0, size = sizeof buf;
                r = RegEnumValueA(h, index, nm, &len, nullptr, &t, buf, &size);
                if (index >= mk->values.size()) {
                    FUZZ_CHECK(r == ERROR_NO_MORE_ITEMS, "enum value past the end: %d", r);
                } else {
                    // The index follows the order of first setting, with later values moved up
                    // after a deletion.
                    const MValue &v = mk->values[index];
                    FUZZ_CHECK(r == ERROR_SUCCESS && std::string(nm, len) == v.name && t == v.type &&
                                   bytes_of(buf, size) == v.data,
                               "enum value %u: %d '%s', model '%s'", index, r, nm, v.name.c_str());
                }
            } else {
                DWORD ns = 0, nv = 0;
                r = RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, &ns, nullptr, nullptr, &nv, nullptr, nullptr,
                                     nullptr, nullptr);
                FUZZ_CHECK(r == ERROR_SUCCESS && ns == mk->subs.size() && nv == mk->values.size(),
                           "info: %d, %u subkeys (model %zu), %u values (model %zu)", r, ns, mk->subs.size(), nv,
                           mk->values.size());
            }
            RegCloseKey(h);
            break;
        }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string file = kdio::fuzz::fresh_root() + "/registry.reg";
    // The model starts empty, so a store file left by the previous input would make the first
    // answers disagree.
    std::remove(file.c_str());
    Input in(data, size);
    run(in);
    return 0;
}
