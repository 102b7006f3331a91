// The registry store's text: any bytes as registry.reg, read through the
// registry calls.  A file that parses must read consistently (enumeration
// and queries agree, subkeys in order, no duplicate names) and must come
// back the same after a write has made the store serialize it again.
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "winhost/registry.h"

namespace {

using kdio::fuzz::fresh_root;
using kdio::fuzz::plain;
int icmp(const std::string &a, const std::string &b) { return kdio::fuzz::icompare(a, b); }

// The defaulted comparison is exact, so a name whose letter case changed in the rewrite counts as
// a difference, although icmp would call it equal.
struct Val {
    std::string name;
    DWORD type;
    std::string data;
    bool operator==(const Val &) const = default;
};
// Values are compared as a sequence, so their order must survive the rewrite too.
struct KeyDump {
    std::string path;
    std::vector<Val> values;
    bool operator==(const KeyDump &) const = default;
};

// Counts keys over all roots together, since dump_all passes one vector through every walk.
constexpr size_t kMaxKeys = 4000;
constexpr size_t kMaxDepth = 300;

// Reads one key's values and checks them against the key's info and queries.
void dump_values(HKEY k, const std::string &path, std::vector<KeyDump> &out) {
    KeyDump d{path, {}};
    DWORD nsub = 0, nval = 0, msub = 0, mvname = 0, mvlen = 0;
    FUZZ_CHECK(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &nsub, &msub, nullptr, &nval, &mvname, &mvlen,
                                nullptr, nullptr) == ERROR_SUCCESS,
               "info of %s", path.c_str());
    for (DWORD i = 0;; ++i) {
        // The extra element leaves room for the name's terminator, and gives the buffers storage
        // even when the reported maximum is zero.
        std::vector<char> name(mvname + 1);
        std::vector<BYTE> data(mvlen + 1);
        DWORD nlen = mvname + 1, type = 0, size = mvlen + 1;
        LONG r = RegEnumValueA(k, i, name.data(), &nlen, nullptr, &type, data.data(), &size);
        if (r == ERROR_NO_MORE_ITEMS) {
            // i is the number of values read so far, so this ties the end of the enumeration to
            // the count from the info call.
            FUZZ_CHECK(i == nval, "%s: %u values enumerated, info says %u", path.c_str(), i, nval);
            break;
        }
        FUZZ_CHECK(r == ERROR_SUCCESS, "enum value %u of %s: %d", i, path.c_str(), r);
        Val v{std::string(name.data(), nlen), type, std::string(reinterpret_cast<char *>(data.data()), size)};
        for (const auto &o : d.values)
            FUZZ_CHECK(icmp(o.name, v.name) != 0, "%s: value name twice", path.c_str());
        // Names that are not plain are still enumerated and recorded, but not queried by name.
        if (plain(v.name)) {
            DWORD qt = 0, qs = size;
            std::vector<BYTE> q(size + 1);
            FUZZ_CHECK(RegQueryValueExA(k, v.name.c_str(), nullptr, &qt, q.data(), &qs) == ERROR_SUCCESS,
                       "%s: enumerated value cannot be queried", path.c_str());
            FUZZ_CHECK(qt == type && qs == size && std::memcmp(q.data(), data.data(), size) == 0,
                       "%s: query and enumeration disagree", path.c_str());
            // Without this guard, size - 1 would wrap to the largest DWORD for empty data and the
            // buffer would no longer be short.
            if (size > 0) {
                qs = size - 1;
                FUZZ_CHECK(RegQueryValueExA(k, v.name.c_str(), nullptr, nullptr, q.data(), &qs) == ERROR_MORE_DATA &&
                               qs == size,
                           "%s: a short buffer is not refused", path.c_str());
            }
        }
        d.values.push_back(std::move(v));
    }
    out.push_back(std::move(d));
}

// Walks the whole tree under a root without recursion.
void dump_tree(HKEY root, const char *root_name, std::vector<KeyDump> &out) {
    // Each frame owns an open handle until it is visited or released at the end, except the
    // root's, which is predefined and was not opened here.
    struct Frame {
        HKEY key;
        std::string path;
    };
    std::vector<Frame> todo{{root, root_name}};
    while (!todo.empty() && out.size() < kMaxKeys) {
        Frame f = std::move(todo.back());
        todo.pop_back();
        dump_values(f.key, f.path, out);
        std::string prev;
        std::vector<Frame> subs;
        for (DWORD i = 0;; ++i) {
            char name[KDH_REG_MAX_KEY_NAME + 1];
            DWORD len = sizeof name;
            LONG r = RegEnumKeyExA(f.key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
            if (r == ERROR_NO_MORE_ITEMS) break;
            FUZZ_CHECK(r == ERROR_SUCCESS, "enum key %u of %s: %d", i, f.path.c_str(), r);
            std::string n(name, len);
            FUZZ_CHECK(!n.empty(), "%s: empty subkey name", f.path.c_str());
            // Strictly less, so two subkeys that compare equal under icmp fail here as well as a
            // wrong order.
            FUZZ_CHECK(i == 0 || icmp(prev, n) < 0, "%s: subkeys out of order", f.path.c_str());
            prev = n;
            // Bounds the handles held open at once to roughly 1200. A skipped subkey is left out
            // of the dump along with everything below it.
            if (!plain(n) || todo.size() + subs.size() > kMaxDepth * 4) continue;
            HKEY sub = nullptr;
            FUZZ_CHECK(RegOpenKeyExA(f.key, n.c_str(), 0, KEY_READ, &sub) == ERROR_SUCCESS,
                       "%s: enumerated subkey cannot be opened", f.path.c_str());
            subs.push_back({sub, f.path + "\\" + n});
        }
        // Pushed in reverse so that the first subkey is popped first: the dump lists a parent,
        // then each subtree in enumeration order.
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) todo.push_back(std::move(*it));
        // Closed only now, because the subkeys above were opened relative to this handle.
        if (f.key != root) RegCloseKey(f.key);
    }
    // The key limit can end the walk with frames still waiting, and their handles must be
    // released.
    for (auto &f : todo)
        if (f.key != root) RegCloseKey(f.key);
}

std::vector<KeyDump> dump_all() {
    std::vector<KeyDump> out;
    dump_tree(HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", out);
    dump_tree(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", out);
    dump_tree(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", out);
    dump_tree(HKEY_USERS, "HKEY_USERS", out);
    dump_tree(HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG", out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Deep key paths are bounded by the store itself; keep the walk small.
    size_t seps = 0;
    for (size_t i = 0; i < size; ++i) seps += data[i] == '\\';
    // A return of -1 tells libFuzzer to keep the input out of its corpus.
    if (seps > kMaxDepth) return -1;

    const std::string file = fresh_root() + "/registry.reg";
    kdio::fuzz::put_file(file, data, size);
    HKEY k = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &k);
    if (r == ERROR_BADDB) {
        FUZZ_CHECK(*kdh_registry_problem() != '\0', "a bad store without a reason");
        // A bad store is never overwritten.
        const BYTE one = 1;
        FUZZ_CHECK(RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_BINARY, &one, 1) == ERROR_BADDB,
                   "a write to a bad store does not fail");
        std::string now;
        if (FILE *f = std::fopen(file.c_str(), "rb")) {
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) now.append(buf, n);
            std::fclose(f);
        }
        // If the file could not be opened, now stays empty, so this also catches a store file that
        // has vanished, unless the input was empty.
        FUZZ_CHECK(now == std::string(reinterpret_cast<const char *>(data), size), "a bad store was changed");
        return 0;
    }
    FUZZ_CHECK(r == ERROR_SUCCESS, "open of the root: %d", r);
    RegCloseKey(k);
    FUZZ_CHECK(*kdh_registry_problem() == '\0', "a good store with a problem: %s", kdh_registry_problem());
    const std::vector<KeyDump> before = dump_all();
    // A dump that reached the limit may be only part of the tree, so comparing it would prove
    // nothing.
    if (before.size() >= kMaxKeys) return 0;

    // A write makes the store serialize the tree it read; reading that
    // back must give the same tree.
    HKEY mark = nullptr;
    DWORD disp = 0;
    // The literal is split because the "f" of "fuzz" is a hex digit and would otherwise be read as
    // part of the escape.
    r = RegCreateKeyExA(HKEY_USERS, "\x7f" "fuzz mark", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &mark, &disp);
    FUZZ_CHECK(r == ERROR_SUCCESS, "create after a good read: %d", r);
    RegCloseKey(mark);
    // If the input already held a key of this name, deleting it would remove part of the tree
    // being compared, so the round trip is skipped.
    if (disp == REG_CREATED_NEW_KEY) {
        // Removing the mark brings the tree back to what before recorded, so the two dumps can be
        // compared whole.
        FUZZ_CHECK(RegDeleteKeyA(HKEY_USERS, "\x7f" "fuzz mark") == ERROR_SUCCESS, "delete of the mark");
        const std::vector<KeyDump> after = dump_all();
        FUZZ_CHECK(*kdh_registry_problem() == '\0', "rewritten store is bad: %s", kdh_registry_problem());
        FUZZ_CHECK(before == after, "the store changed by being rewritten (%zu keys before, %zu after)",
                   before.size(), after.size());
    }
    return 0;
}
