/*
 * Keeps registry keys and values in memory and converts a whole tree to and from REGEDIT4 text.
 * parse joins continued lines and hands each result to the key or value parser; a key line sets
 * the current key, and the value lines after it go into that key. serialize walks the tree depth
 * first, writing a key before its subkeys. No lock is taken here, and serialize fills the cached
 * lines even in a const Tree, so callers must keep other threads out.
 */
#include "registry_tree.h"

#include <cstdio>
#include <cstring>

namespace winhost::reg {

namespace {
// The position is the root's index. Index 4 has no root, so each user of this table must test for
// null first.
const char *const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                            "HKEY_USERS",        nullptr,             "HKEY_CURRENT_CONFIG"};

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at s[i] (which is '"'); i ends after the closing quote.
bool parse_quoted(std::string_view s, size_t &i, std::string &out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    out.clear();
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') return true;
        if (c == '\\') {
            if (i >= s.size()) return false;
            char n = s[i++];
            // These two escapes are the ones put_quoted writes; a backslash before another
            // character makes the text invalid.
            if (n != '\\' && n != '"') return false;
            out += n;
        } else {
            out += c;
        }
    }
    return false;
}

bool parse_hex_bytes(std::string_view s, std::string &out) {
    out.clear();
    s = trim(s);
    // No digits at all means a value of zero bytes, which put_value_line writes as a bare prefix
    // such as "hex:".
    if (s.empty()) return true;
    size_t i = 0;
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        // Each byte needs two digits, and a comma must be followed by another byte: "01, 0f" gives
        // 1 and 15, while "01," fails here.
        if (i + 2 > s.size()) return false;
        int h = hexval(s[i]), l = hexval(s[i + 1]);
        if (h < 0 || l < 0) return false;
        out += static_cast<char>(h * 16 + l);
        i += 2;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i == s.size()) return true;
        if (s[i] != ',') return false;
        ++i;
    }
}

bool parse_data(std::string_view s, Value &v) {
    s = trim(s);
    if (!s.empty() && s[0] == '"') {
        std::string text;
        size_t i = 0;
        // Nothing may follow the closing quote.
        if (!parse_quoted(s, i, text) || i != s.size()) return false;
        v.type = 1;  // REG_SZ
        v.data = text;
        // The quoted form leaves out the terminating NUL, so it is put back into the stored bytes
        // here.
        v.data += '\0';
        return true;
    }
    if (s.substr(0, 6) == "dword:") {
        std::string_view h = s.substr(6);
        // Exactly eight digits, so x cannot overflow: "0000001f" gives 1, then 1 * 16 + 15 = 31.
        if (h.size() != 8) return false;
        uint32_t x = 0;
        for (char c : h) {
            int d = hexval(c);
            if (d < 0) return false;
            x = x * 16 + static_cast<uint32_t>(d);
        }
        v.type = 4;  // REG_DWORD
        // Stored in the host's byte order, as put_value_line reads it back.
        v.data.assign(reinterpret_cast<const char *>(&x), 4);
        return true;
    }
    if (s.substr(0, 4) == "hex:") {
        v.type = 3;  // REG_BINARY
        return parse_hex_bytes(s.substr(4), v.data);
    }
    if (s.substr(0, 4) == "hex(") {
        // The type is hexadecimal too. In "hex(2):41,00" close is 5, the digit at 4 gives type 2,
        // and the bytes start at 7. close == 4 means there is no digit.
        size_t close = s.find("):");
        if (close == std::string_view::npos || close == 4) return false;
        uint32_t t = 0;
        for (char c : s.substr(4, close - 4)) {
            int d = hexval(c);
            if (d < 0) return false;
            t = t * 16 + static_cast<uint32_t>(d);
        }
        v.type = t;
        return parse_hex_bytes(s.substr(close + 2), v.data);
    }
    return false;
}

// Tells whether the quoted form can give back the exact bytes. It needs one NUL at the end and no
// control character before it: a newline would split the line, for example. Other strings are
// written as hex(1).
bool printable_string(const Value &v) {
    if (v.type != 1 || v.data.empty() || v.data.back() != '\0') return false;
    for (size_t i = 0; i + 1 < v.data.size(); ++i)
        if (static_cast<unsigned char>(v.data[i]) < 0x20) return false;
    return true;
}

void put_quoted(std::string &out, std::string_view s) {
    out += '"';
    size_t run = 0;  // characters not yet copied
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' && s[i] != '"') continue;
        out.append(s.data() + run, i - run);
        out += '\\';
        // The run restarts at the escaped character itself, so the next append copies it after the
        // backslash. For a\b this appends "a", a backslash, then "\b".
        run = i;
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void put_value_line(std::string &out, const Value &v) {
    if (v.name.empty())
        out += '@';
    else
        put_quoted(out, v.name);
    out += '=';
    if (printable_string(v)) {
        // Drops the final NUL, which parse_data adds again.
        put_quoted(out, std::string_view(v.data).substr(0, v.data.size() - 1));
    } else if (v.type == 4 && v.data.size() == 4) {
        uint32_t x;
        std::memcpy(&x, v.data.data(), 4);
        char b[16];
        std::snprintf(b, sizeof b, "dword:%08x", x);
        out += b;
    } else {
        char b[24];
        if (v.type == 3)
            out += "hex:";
        else {
            // Also takes types 1 and 4 when their data does not fit the short forms, so a type 4
            // value of two bytes keeps its length.
            std::snprintf(b, sizeof b, "hex(%x):", v.type);
            out += b;
        }
        for (size_t i = 0; i < v.data.size(); ++i) {
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(v.data[i]));
            out += b;
            if (i + 1 < v.data.size()) {
                out += ',';
                // Breaks the line after every 24th byte unless it is the last. parse recognises
                // the backslash at the end and joins the pieces again.
                if (i % 24 == 23) out += "\\\n  ";
            }
        }
    }
    out += '\n';
}

// A value's line, made once and kept with the value until it changes.
void put_value(std::string &out, const Value &v) {
    // An empty line means "not made yet". Code that changes a value's type or data must clear it,
    // as set_value does, or serialize writes the old text.
    if (v.line.empty()) put_value_line(v.line, v);
    out += v.line;
}

// The bracket line is written even without values, since it is the only trace of an empty key.
void put_key(std::string &out, const Key &k, const std::string &path) {
    out += '[';
    out += path;
    out += "]\n";
    for (const auto &v : k.values()) put_value(out, v);
    out += '\n';
}

// One key line "[path]" of a store file: the key, made when missing.
bool parse_key_line(std::string_view l, Tree &tree, Key *&cur, std::string &why) {
    // The size test refuses "[]", and a path starting with '-' is not accepted as a key.
    if (l.back() != ']' || l.size() < 3 || l[1] == '-') {
        why = "bad key";
        return false;
    }
    std::string_view path = l.substr(1, l.size() - 2);
    size_t depth = 0;
    // The root has no backslash before it, so the count equals the number of levels below it:
    // HKEY_USERS\A\B has 2.
    for (char c : path) depth += c == '\\';
    if (depth > kMaxDepth) {
        why = "key deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    size_t j = path.find('\\');
    std::string_view root_text = path.substr(0, j);
    cur = nullptr;
    for (int r = 0; r < kRootCount; ++r)
        if (kRootNames[r] && iequals(root_text, kRootNames[r])) cur = &tree.roots[r];
    if (!cur) {
        why = "unknown root";
        return false;
    }
    // j is the backslash before the next part. For HKEY_USERS\A\B, j is 10 and part is "A" at 11;
    // then j is 12 and part is "B", and j becomes npos. A doubled or trailing backslash gives an
    // empty part and fails.
    while (j != std::string_view::npos) {
        size_t i = j + 1;
        j = path.find('\\', i);
        std::string_view part = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        if (part.empty() || part.size() > kMaxKeyName) {
            why = "bad key name";
            return false;
        }
        bool created;
        cur = cur->make_subkey(part, created);
    }
    return true;
}

// One value line of a store file into key k.
bool parse_value_line(std::string_view l, Key &k, std::string &why) {
    Value v;
    size_t i = 0;
    // '@' leaves the name empty, which stands for the default value.
    if (l[0] == '@') {
        i = 1;
    } else if (!parse_quoted(l, i, v.name)) {
        why = "bad value name";
        return false;
    }
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    if (i >= l.size() || l[i] != '=' || !parse_data(l.substr(i + 1), v)) {
        why = "bad value";
        return false;
    }
    // A name repeated under the same key replaces the earlier value but keeps its place.
    k.set_value(v.name, v.type, std::move(v.data));
    return true;
}

}  // namespace

Key::~Key() {
    std::vector<std::unique_ptr<Key>> pending;
    for (auto &[_, sub] : subkeys) pending.push_back(std::move(sub));
    subkeys.clear();
    while (!pending.empty()) {
        // Children were moved to pending before k is destroyed, so its own destructor finds no
        // subkeys and the call depth stays constant.
        std::unique_ptr<Key> k = std::move(pending.back());
        pending.pop_back();
        for (auto &[_, sub] : k->subkeys) pending.push_back(std::move(sub));
        k->subkeys.clear();
    }
}

// The pointer goes into values_, so adding or erasing a value of this key can invalidate it.
Value *Key::find_value(std::string_view n) {
    auto it = value_index_.find(n);
    return it == value_index_.end() ? nullptr : &values_[it->second];
}

bool Key::set_value(std::string_view n, DWORD type, std::string data) {
    if (Value *v = find_value(n)) {
        // Must be compared before data is moved into the value. An unchanged value keeps its
        // cached line.
        bool changed = v->type != type || v->data != data;
        v->type = type;
        v->data = std::move(data);
        if (changed) v->line.clear();
        return changed;
    }
    // The size before push_back is the new value's place.
    value_index_.emplace(n, values_.size());
    values_.push_back(Value{std::string(n), type, std::move(data), {}});
    return true;
}

bool Key::erase_value(std::string_view n) {
    auto it = value_index_.find(n);
    if (it == value_index_.end()) return false;
    size_t at = it->second;
    value_index_.erase(it);
    values_.erase(values_.begin() + static_cast<long>(at));
    // Values after the erased one moved down by one, so their places must follow: erasing place 1
    // of 3 turns place 2 into 1. The cost grows with the number of values in the key.
    for (auto &[_, i] : value_index_)
        if (i > at) --i;
    return true;
}

Key *Key::find_subkey(std::string_view n) {
    auto it = subkeys.find(n);
    return it == subkeys.end() ? nullptr : it->second.get();
}

Key *Key::make_subkey(std::string_view n, bool &created) {
    auto it = subkeys.find(n);
    created = it == subkeys.end();
    // An existing key keeps the spelling it was first made with.
    if (!created) return it->second.get();
    auto k = std::make_unique<Key>();
    k->name = std::string(n);
    Key *p = k.get();
    subkeys.emplace(std::string(n), std::move(k));
    return p;
}

const char *root_name(int root) { return root >= 0 && root < kRootCount ? kRootNames[root] : nullptr; }

Tree::Tree() {
    for (int i = 0; i < kRootCount; ++i)
        if (kRootNames[i]) roots[i].name = kRootNames[i];
}

// Adds to whatever tree already holds and does not clear it. On failure, the keys and values from
// earlier lines stay in it.
bool parse(std::string_view text, Tree &tree, std::string &why) {
    bool header = false;
    Key *cur = nullptr;
    std::string joined;  // a hex value continued over several lines
    size_t line = 0, first = 0;
    // One logical line (continuations joined) that began on line `first`.
    auto take = [&](std::string_view l) -> bool {
        if (!header) {
            // Empty lines may come before the header, but comments may not.
            if (l.empty()) return true;
            if (l != "REGEDIT4") {
                why = "first line is not REGEDIT4";
                return false;
            }
            header = true;
            return true;
        }
        if (l.empty() || l[0] == ';') return true;
        bool ok;
        if (l[0] == '[') {
            ok = parse_key_line(l, tree, cur, why);
        } else if (!cur) {
            why = "value before any key";
            ok = false;
        } else {
            ok = parse_value_line(l, *cur, why);
        }
        if (!ok) why += " on line " + std::to_string(first);
        return ok;
    };
    bool continued = false;
    // The <= gives the text after the last newline its own pass, even when it is empty.
    for (size_t i = 0; i <= text.size();) {
        size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view t = trim(text.substr(i, j - i));
        i = j + 1;
        ++line;
        // Errors in a continued value are reported with the line it started on.
        if (!continued) first = line;
        std::string_view l = t;
        if (continued) {
            joined += t;
            l = joined;
        }
        // A first line is continued only if it contains "=hex", so a comment merely ending in a
        // backslash does not swallow the next line.
        if (!l.empty() && l.back() == '\\' && (continued || l.find("=hex") != std::string_view::npos)) {
            if (!continued) joined.assign(t);
            joined.pop_back();
            continued = true;
            // When the text ends in a continuation there is no next line to wait for, so what was
            // joined so far is still parsed. l is set again because joined has just lost its
            // backslash.
            if (i <= text.size()) continue;
            l = joined;
        }
        continued = false;
        if (!take(l)) return false;
    }
    // Reached with an empty or blank text, since take refuses any other first line.
    if (!header) {
        why = "the store file holds no REGEDIT4 header";
        return false;
    }
    return true;
}

std::string serialize(const Tree &tree, size_t size_hint) {
    std::string out;
    out.reserve(size_hint + 256);
    out = "REGEDIT4\n\n";
    // One key on the way down: its next subkey to write and the length of its own path. An
    // explicit stack replaces recursion.
    struct Frame {
        const Key *key;
        std::map<std::string, std::unique_ptr<Key>, ILess>::const_iterator next;
        size_t path_len;
    };
    std::vector<Frame> stack;
    std::string path;
    for (int r = 0; r < kRootCount; ++r) {
        if (!kRootNames[r]) continue;
        const Key &root = tree.roots[r];
        path = kRootNames[r];
        // A root without values gets no line, as parse knows the roots anyway.
        if (!root.values().empty()) put_key(out, root, path);
        stack.push_back(Frame{&root, root.subkeys.begin(), path.size()});
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (f.next == f.key->subkeys.end()) {
                stack.pop_back();
                continue;
            }
            const Key *sub = f.next->second.get();
            // Advance before the push_back below, which may move the frames and leave f dangling.
            ++f.next;
            // Cuts the path back to this key, dropping what the previous subkey's subtree
            // appended.
            path.resize(f.path_len);
            path += '\\';
            path += sub->name;
            put_key(out, *sub, path);
            stack.push_back(Frame{sub, sub->subkeys.begin(), path.size()});
        }
    }
    return out;
}

}  // namespace winhost::reg
