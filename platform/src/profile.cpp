// Profile (.ini) files with the Windows rules.
#include "winhost/profile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "file_util.h"
#include "text_util.h"
#include "winhost/paths.h"

namespace {

using winhost::iequals;
using winhost::trim;

// One line of the file. raw is what gets written back, so comments, blank lines and the spacing of
// untouched lines survive a rewrite; key and value are trimmed copies, filled only when is_key is
// set.
struct Line {
    std::string raw;
    bool is_key = false;
    std::string key, value;
};

struct Section {
    bool has_header = false;  // false only for the lines before the first section
    std::string name;
    // In a section with a header, lines[0] is the header line itself, so the keys start at index
    // 1.
    std::vector<Line> lines;
};

struct Ini {
    std::vector<Section> sections;

    // The headerless section is pushed first, so sections.back() is valid even when the file
    // starts with keys or comments. A '\r' at a line's end is dropped here and text() ends lines
    // with '\n' alone, so a rewritten file has no CRLF endings.
    void parse(const std::string &text) {
        sections.clear();
        sections.push_back(Section{});
        size_t i = 0;
        while (i < text.size()) {
            size_t j = text.find('\n', i);
            if (j == std::string::npos) j = text.size();
            std::string raw = text.substr(i, j - i);
            i = j + 1;
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            std::string_view t = trim(raw);
            if (!t.empty() && t[0] == '[') {
                size_t close = t.find(']');
                Section s;
                s.has_header = true;
                // Without a closing ']' the rest of the line is the name. In "[ Boot ]" close is
                // 7, so the six characters after '[' are taken and trimmed to "Boot".
                s.name = std::string(trim(t.substr(1, close == std::string_view::npos ? t.size() - 1 : close - 1)));
                s.lines.push_back(Line{raw, false, {}, {}});
                sections.push_back(std::move(s));
                continue;
            }
            Line l{raw, false, {}, {}};
            size_t eq = t.find('=');
            // The first '=' splits the line: "a = b=c" gives key "a" and value "b=c". A line
            // starting with ';' is no key even if it holds a '='.
            if (!t.empty() && t[0] != ';' && eq != std::string_view::npos) {
                l.is_key = true;
                l.key = std::string(trim(t.substr(0, eq)));
                l.value = std::string(trim(t.substr(eq + 1)));
            }
            sections.back().lines.push_back(std::move(l));
        }
    }

    std::string text() const {
        std::string out;
        for (const auto &s : sections)
            for (const auto &l : s.lines) out += l.raw + "\n";
        return out;
    }

    // The first section of that name wins; later duplicates are not reached. The pointer goes into
    // the vector, so adding or erasing a section can invalidate it.
    Section *find(const char *name) {
        for (auto &s : sections)
            if (s.has_header && iequals(s.name, name)) return &s;
        return nullptr;
    }
};

// Not recursive: the string calls take it themselves, so a function that wraps them, like
// GetPrivateProfileIntA, must not hold it.
std::mutex profile_mutex;

// A section or key name as the caller gives it: the blanks around it are
// no part of it, as they are none of the names read from the file.
std::string name_of(LPCSTR name) { return std::string(trim(name)); }

// Host path of a profile file; a bare name lies in the Windows folder.
bool profile_path(LPCSTR file, std::string &out) {
    if (!file || !*file) return false;
    std::string win = file;
    if (win.find_first_of("\\/") == std::string::npos) win = "C:\\WINDOWS\\" + win;
    char p[4096];
    if (kdh_host_path(win.c_str(), p, sizeof p) != ERROR_SUCCESS) return false;
    out = p;
    return true;
}

bool load(LPCSTR file, Ini &ini, std::string *host = nullptr) {
    std::string path;
    if (!profile_path(file, path)) return false;
    std::string text;
    int e = winhost::read_file(path, text);
    // A file that does not exist is no failure: reads then fall back to their default and a write
    // can create it.
    if (e != 0 && e != ENOENT) return false;
    ini.parse(text);
    if (host) *host = path;
    return true;
}

// Strips one matching pair, so "\"abc\"" gives abc; a lone quote or two different ones stay. Only
// reads of a value use it, so the file keeps its quotes.
std::string unquote(const std::string &v) {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
    return v;
}

// Copies a list of NUL-terminated items ending in an extra NUL.
DWORD copy_list(const std::vector<std::string> &items, LPSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    // Handled apart because size - 2 below would wrap around for an unsigned size of 1.
    if (size == 1) {
        out[0] = '\0';
        return 0;
    }
    DWORD pos = 0;
    for (const auto &it : items) {
        for (char c : it) {
            // Keeps two bytes free for the closing NULs. With items "ab" and "c" and size 5, pos
            // is 3 when 'c' comes, 3 + 2 >= 5 holds, and the list is cut to "ab" with a return of
            // 3.
            if (pos + 2 >= size) {
                out[size - 2] = '\0';
                out[size - 1] = '\0';
                return size - 2;
            }
            out[pos++] = c;
        }
        if (pos + 2 >= size) {
            out[size - 2] = '\0';
            out[size - 1] = '\0';
            return size - 2;
        }
        out[pos++] = '\0';
    }
    // The count covers the NUL after each item but not this last one: "ab" and "c" in a buffer of
    // 7 return 5.
    out[pos] = '\0';
    return pos;
}

}  // namespace

extern "C" DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, DWORD size,
                                          LPCSTR file) {
    std::lock_guard<std::mutex> g(profile_mutex);
    Ini ini;
    // A failed load is not reported: the lists come out empty and a value query gives the default.
    bool ok = load(file, ini);
    if (!section) {
        std::vector<std::string> names;
        if (ok)
            for (const auto &s : ini.sections)
                if (s.has_header) names.push_back(s.name);
        return copy_list(names, out, size);
    }
    const std::string sec = name_of(section);
    Section *s = ok ? ini.find(sec.c_str()) : nullptr;
    if (!key) {
        std::vector<std::string> keys;
        if (s)
            for (const auto &l : s->lines)
                if (l.is_key) keys.push_back(l.key);
        return copy_list(keys, out, size);
    }
    const std::string k = name_of(key);
    if (s) {
        // The first matching key answers, even with an empty value; the default is only for an
        // absent key.
        for (const auto &l : s->lines)
            if (l.is_key && iequals(l.key, k))
                return static_cast<DWORD>(winhost::copy_text(out, size, unquote(l.value)));
    }
    std::string d = def ? def : "";
    while (!d.empty() && d.back() == ' ') d.pop_back();
    return static_cast<DWORD>(winhost::copy_text(out, size, d));
}

extern "C" UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT def, LPCSTR file) {
    if (!section || !key) return static_cast<UINT>(def);
    char buf[256];
    // Passed as the default to tell an absent key from a value that is no number: "abc" gives 0,
    // not def, and "12abc" gives 12.
    const char *marker = "\x01missing";
    GetPrivateProfileStringA(section, key, marker, buf, sizeof buf, file);
    if (std::strcmp(buf, marker) == 0) return static_cast<UINT>(def);
    return static_cast<UINT>(std::strtol(buf, nullptr, 10));
}

// A null key deletes the section and a null value deletes the key; otherwise the key is set,
// adding the section if needed.
extern "C" BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    if (!section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(profile_mutex);
    std::string host;
    if (!profile_path(file, host)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return FALSE;
    }
    // The lock file lies in the root folder, so the folder must exist before the lock is taken.
    if (winhost::make_dirs(kdh_root()) != 0) return FALSE;
    // One lock serves all profile files. It is taken before the load, so that the text changed
    // below already holds what an earlier holder wrote.
    winhost::FileLock lock(std::string(kdh_root()) + "/profile.lock");
    if (!lock.held()) {
        SetLastError(ERROR_CANTWRITE);
        return FALSE;
    }
    Ini ini;
    if (!load(file, ini)) {
        SetLastError(ERROR_CANTREAD);
        return FALSE;
    }
    const std::string sec = name_of(section);
    const std::string k = key ? name_of(key) : std::string();
    Section *s = ini.find(sec.c_str());
    bool changed = false;
    if (!key) {
        if (s) {
            for (auto it = ini.sections.begin(); it != ini.sections.end(); ++it)
                if (&*it == s) {
                    // s dangles after this, and the loop must stop because its iterators are
                    // invalid too.
                    ini.sections.erase(it);
                    break;
                }
            changed = true;
        }
    } else if (!value) {
        if (s) {
            for (auto it = s->lines.begin(); it != s->lines.end(); ++it)
                if (it->is_key && iequals(it->key, k)) {
                    s->lines.erase(it);
                    changed = true;
                    break;
                }
        }
    } else {
        std::string raw = k + "=" + value;
        if (!s) {
            Section ns;
            ns.has_header = true;
            ns.name = sec;
            ns.lines.push_back(Line{"[" + sec + "]", false, {}, {}});
            ini.sections.push_back(std::move(ns));
            // push_back may have moved the sections, so the pointer is taken only afterwards.
            s = &ini.sections.back();
        }
        Line *found = nullptr;
        // 0 can stand for "no key yet" because index 0 is the header line.
        size_t last_key = 0;
        for (size_t i = 0; i < s->lines.size(); ++i) {
            if (s->lines[i].is_key) {
                last_key = i;
                if (!found && iequals(s->lines[i].key, k)) found = &s->lines[i];
            }
        }
        Line nl{raw, true, k, value};
        if (found) {
            found->raw = raw;
            found->value = value;
        } else {
            // A new key goes right after the last one, ahead of trailing blanks and comments: for
            // "[S]", "a=1", "" last_key is 1 and the line goes in at 2. Without keys it goes just
            // below the header.
            size_t at = last_key ? last_key + 1 : 1;
            s->lines.insert(s->lines.begin() + static_cast<long>(at), nl);
        }
        changed = true;
    }
    // Deleting something that is not there succeeds without touching the file.
    if (!changed) return TRUE;
    size_t slash = host.rfind('/');
    if (slash != std::string::npos) winhost::make_dirs(host.substr(0, slash));
    if (winhost::replace_file(host, ini.text()) != 0) {
        SetLastError(ERROR_CANTWRITE);
        return FALSE;
    }
    return TRUE;
}

// The bare name makes profile_path place the file in C:\WINDOWS; null section or key list names as
// in the private call.
extern "C" DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, DWORD size) {
    return GetPrivateProfileStringA(section, key, def, out, size, "win.ini");
}
extern "C" UINT GetProfileIntA(LPCSTR section, LPCSTR key, INT def) {
    return GetPrivateProfileIntA(section, key, def, "win.ini");
}
// Null key and null value delete here as well.
extern "C" BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value) {
    return WritePrivateProfileStringA(section, key, value, "win.ini");
}
