#include "registry_tree.h"

#include <cstdio>
#include <cstring>

namespace winhost::reg {

namespace {
const char *const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                            "HKEY_USERS",        nullptr,             "HKEY_CURRENT_CONFIG"};

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at s[i] (which is '"'); i ends after the closing quote.
bool parse_quoted(const std::string &s, size_t &i, std::string &out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    out.clear();
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') return true;
        if (c == '\\') {
            if (i >= s.size()) return false;
            char n = s[i++];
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
    if (s.empty()) return true;
    size_t i = 0;
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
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
        std::string str(s), text;
        size_t i = 0;
        if (!parse_quoted(str, i, text) || i != str.size()) return false;
        v.type = 1;  // REG_SZ
        v.data = text;
        v.data += '\0';
        return true;
    }
    if (s.substr(0, 6) == "dword:") {
        std::string_view h = s.substr(6);
        if (h.size() != 8) return false;
        uint32_t x = 0;
        for (char c : h) {
            int d = hexval(c);
            if (d < 0) return false;
            x = x * 16 + static_cast<uint32_t>(d);
        }
        v.type = 4;  // REG_DWORD
        v.data.assign(reinterpret_cast<const char *>(&x), 4);
        return true;
    }
    if (s.substr(0, 4) == "hex:") {
        v.type = 3;  // REG_BINARY
        return parse_hex_bytes(s.substr(4), v.data);
    }
    if (s.substr(0, 4) == "hex(") {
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

bool printable_string(const Value &v) {
    if (v.type != 1 || v.data.empty() || v.data.back() != '\0') return false;
    for (size_t i = 0; i + 1 < v.data.size(); ++i)
        if (static_cast<unsigned char>(v.data[i]) < 0x20) return false;
    return true;
}

void put_quoted(std::string &out, const std::string &s) {
    out += '"';
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

void put_value(std::string &out, const Value &v) {
    if (v.name.empty())
        out += '@';
    else
        put_quoted(out, v.name);
    out += '=';
    if (printable_string(v)) {
        put_quoted(out, v.data.substr(0, v.data.size() - 1));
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
            std::snprintf(b, sizeof b, "hex(%x):", v.type);
            out += b;
        }
        for (size_t i = 0; i < v.data.size(); ++i) {
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(v.data[i]));
            out += b;
            if (i + 1 < v.data.size()) {
                out += ',';
                if (i % 24 == 23) out += "\\\n  ";
            }
        }
    }
    out += '\n';
}

void put_key(std::string &out, const Key &k, const std::string &path, bool is_root) {
    if (!is_root || !k.values.empty()) {
        out += '[' + path + "]\n";
        for (const auto &v : k.values) put_value(out, v);
        out += '\n';
    }
    for (const auto &[_, sub] : k.subkeys) put_key(out, *sub, path + '\\' + sub->name, false);
}

}  // namespace

Value *Key::find_value(const std::string &n) {
    for (auto &v : values)
        if (iequals(v.name, n)) return &v;
    return nullptr;
}

Key *Key::find_subkey(const std::string &n) {
    auto it = subkeys.find(n);
    return it == subkeys.end() ? nullptr : it->second.get();
}

const char *root_name(int root) { return root >= 0 && root < kRootCount ? kRootNames[root] : nullptr; }

Tree::Tree() {
    for (int i = 0; i < kRootCount; ++i)
        if (kRootNames[i]) roots[i].name = kRootNames[i];
}

bool parse(const std::string &text, Tree &tree, std::string &why) {
    std::vector<std::string> lines;
    {
        size_t i = 0;
        std::string pending;
        while (i <= text.size()) {
            size_t j = text.find('\n', i);
            if (j == std::string::npos) j = text.size();
            std::string line = text.substr(i, j - i);
            i = j + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string_view t = trim(line);
            if (!pending.empty()) {
                pending += std::string(t);
            } else {
                pending = line;
            }
            std::string_view p = trim(pending);
            if (!p.empty() && p.back() == '\\' && p.find("=hex") != std::string_view::npos) {
                pending = std::string(p.substr(0, p.size() - 1));
                continue;
            }
            lines.push_back(pending);
            pending.clear();
            if (j == text.size()) break;
        }
        if (!pending.empty()) lines.push_back(pending);
    }
    size_t n = 0;
    while (n < lines.size() && trim(lines[n]).empty()) ++n;
    if (n == lines.size()) {
        why = "the store file holds no REGEDIT4 header";
        return false;
    }
    if (trim(lines[n]) != "REGEDIT4") {
        why = "first line is not REGEDIT4";
        return false;
    }
    Key *cur = nullptr;
    for (size_t li = n + 1; li < lines.size(); ++li) {
        std::string_view l = trim(lines[li]);
        if (l.empty() || l[0] == ';') continue;
        if (l[0] == '[') {
            if (l.back() != ']' || l.size() < 3 || l[1] == '-') {
                why = "bad key line " + std::to_string(li + 1);
                return false;
            }
            std::string path(l.substr(1, l.size() - 2));
            std::vector<std::string> parts;
            size_t i = 0;
            while (i <= path.size()) {
                size_t j = path.find('\\', i);
                if (j == std::string::npos) j = path.size();
                parts.push_back(path.substr(i, j - i));
                i = j + 1;
            }
            int root = -1;
            for (int r = 0; r < kRootCount; ++r)
                if (kRootNames[r] && iequals(parts[0], kRootNames[r])) root = r;
            if (root < 0) {
                why = "unknown root on line " + std::to_string(li + 1);
                return false;
            }
            cur = &tree.roots[root];
            for (size_t k = 1; k < parts.size(); ++k) {
                if (parts[k].empty() || parts[k].size() > 255) {
                    why = "bad key name on line " + std::to_string(li + 1);
                    return false;
                }
                Key *next = cur->find_subkey(parts[k]);
                if (!next) {
                    auto nk = std::make_unique<Key>();
                    nk->name = parts[k];
                    next = nk.get();
                    cur->subkeys.emplace(parts[k], std::move(nk));
                }
                cur = next;
            }
            continue;
        }
        if (!cur) {
            why = "value before any key on line " + std::to_string(li + 1);
            return false;
        }
        Value v;
        std::string line(l);
        size_t i = 0;
        if (line[0] == '@') {
            i = 1;
        } else if (!parse_quoted(line, i, v.name)) {
            why = "bad value name on line " + std::to_string(li + 1);
            return false;
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '=' || !parse_data(std::string_view(line).substr(i + 1), v)) {
            why = "bad value on line " + std::to_string(li + 1);
            return false;
        }
        if (Value *old = cur->find_value(v.name)) {
            old->type = v.type;
            old->data = std::move(v.data);
        } else {
            cur->values.push_back(std::move(v));
        }
    }
    return true;
}

std::string serialize(const Tree &tree) {
    std::string out = "REGEDIT4\n\n";
    for (int r = 0; r < kRootCount; ++r)
        if (kRootNames[r]) put_key(out, tree.roots[r], kRootNames[r], true);
    return out;
}

}  // namespace winhost::reg
