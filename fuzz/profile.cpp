// INI profiles: any bytes as a profile file, read through the profile
// calls with buffers of every size; then a sequence of writes, deletes and
// reads on a fresh file against a model of sections and keys.
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "winhost/paths.h"
#include "winhost/profile.h"

namespace {

using kdio::fuzz::Input;

bool ieq(const std::string &a, const std::string &b) { return kdio::fuzz::icompare(a, b) == 0; }
bool blank(char c) { return c == ' ' || c == '\t'; }
std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Splits a list answer (items ending in NUL, one more NUL at the end).
std::vector<std::string> items(const std::vector<char> &buf, DWORD n) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < n) {
        std::string s(buf.data() + i);
        out.push_back(s);
        i += s.size() + 1;
    }
    return out;
}

// Reads a list with an exactly sized heap buffer of every small size.
void check_small_buffers(const char *section, const char *key, const char *file) {
    for (DWORD size = 0; size < 6; ++size) {
        std::vector<char> buf(size);
        DWORD n = GetPrivateProfileStringA(section, key, "dflt", size ? buf.data() : nullptr, size, file);
        FUZZ_CHECK(size == 0 ? n == 0 : n < size, "answer of %u characters in a buffer of %u", n, size);
    }
}

// Host path of a profile in the Windows folder.
std::string host_file(const char *name) {
    kdio::fuzz::fresh_root();
    char p[4096];
    if (kdh_host_path((std::string("C:\\WINDOWS\\") + name).c_str(), p, sizeof p) != ERROR_SUCCESS) std::abort();
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    return p;
}

// Any text as a profile file.
void read_any(const std::string &text) {
    kdio::fuzz::put_file(host_file("any.ini"), reinterpret_cast<const uint8_t *>(text.data()), text.size());
    const char *file = "any.ini";
    std::vector<char> buf(text.size() + 2);
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf.data(), static_cast<DWORD>(buf.size()), file);
    FUZZ_CHECK(n < buf.size(), "section list overruns");
    check_small_buffers(nullptr, nullptr, file);
    int sections = 0;
    for (const auto &s : items(buf, n)) {
        if (++sections > 8) break;
        std::vector<char> keys(text.size() + 2);
        DWORD kn = GetPrivateProfileStringA(s.c_str(), nullptr, "", keys.data(), static_cast<DWORD>(keys.size()), file);
        FUZZ_CHECK(kn < keys.size(), "key list overruns");
        check_small_buffers(s.c_str(), nullptr, file);
        int count = 0;
        for (const auto &k : items(keys, kn)) {
            if (++count > 8) break;
            std::vector<char> v(text.size() + 2), w(text.size() + 2);
            GetPrivateProfileStringA(s.c_str(), k.c_str(), "a", v.data(), static_cast<DWORD>(v.size()), file);
            GetPrivateProfileStringA(s.c_str(), k.c_str(), "b", w.data(), static_cast<DWORD>(w.size()), file);
            FUZZ_CHECK(std::string(v.data()) == w.data(), "listed key [%s] %s does not read", s.c_str(), k.c_str());
            check_small_buffers(s.c_str(), k.c_str(), file);
            GetPrivateProfileIntA(s.c_str(), k.c_str(), 7, file);
        }
    }
}

// Names and values the INI form can hold: no line breaks; a section name
// without ']', a key without '=' that does not start a comment or a
// section.  Blanks around them are not part of them.
std::string piece(Input &in, const char *extra) {
    std::string chars = std::string("aAbB \t\"'") + extra;
    size_t len = in.byte() % 5;
    std::string s;
    for (size_t i = 0; i < len; ++i) s += chars[in.byte() % chars.size()];
    return s;
}

struct MKey {
    std::string name, value;
};
struct MSection {
    std::string name;
    std::vector<MKey> keys;
};

struct Model {
    std::vector<MSection> sections;
    MSection *find(const std::string &s) {
        for (auto &x : sections)
            if (ieq(x.name, trim(s))) return &x;
        return nullptr;
    }
};

std::string unquote(const std::string &v) {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
    return v;
}

void run_ops(Input &in) {
    const char *file = "ops.ini";
    std::remove(host_file(file).c_str());
    Model m;
    for (int step = 0; step < 32 && !in.empty(); ++step) {
        const uint8_t op = in.byte() % 6;
        const std::string s = piece(in, "[;=");
        std::string k = piece(in, "];");
        while (!trim(k).empty() && (trim(k)[0] == ';' || trim(k)[0] == '[')) k = trim(k).substr(1);
        const std::string v = piece(in, "=;[]");
        MSection *ms = m.find(s);
        MKey *mk = nullptr;
        if (ms)
            for (auto &x : ms->keys)
                if (ieq(x.name, trim(k))) mk = &x;
        FUZZ_TRACE("op %u section '%s' key '%s' value '%s'", op, s.c_str(), k.c_str(), v.c_str());
        switch (op) {
        case 0:
        case 1: {  // write
            FUZZ_CHECK(WritePrivateProfileStringA(s.c_str(), k.c_str(), v.c_str(), file), "write failed");
            if (!ms) {
                m.sections.push_back({trim(s), {}});
                ms = &m.sections.back();
            }
            if (mk)
                *mk = {trim(k), v};  // the key line is written anew, in the caller's case
            else
                ms->keys.push_back({trim(k), v});
            break;
        }
        case 2:  // delete a key
            FUZZ_CHECK(WritePrivateProfileStringA(s.c_str(), k.c_str(), nullptr, file), "delete key failed");
            if (mk)
                for (auto it = ms->keys.begin(); it != ms->keys.end(); ++it)
                    if (&*it == mk) {
                        ms->keys.erase(it);
                        break;
                    }
            break;
        case 3:  // delete a section
            FUZZ_CHECK(WritePrivateProfileStringA(s.c_str(), nullptr, nullptr, file), "delete section failed");
            if (ms)
                for (auto it = m.sections.begin(); it != m.sections.end(); ++it)
                    if (&*it == ms) {
                        m.sections.erase(it);
                        break;
                    }
            break;
        case 4: {  // read a value
            char buf[64];
            GetPrivateProfileStringA(s.c_str(), k.c_str(), "  dflt  ", buf, sizeof buf, file);
            const std::string want = mk ? unquote(trim(mk->value)) : "  dflt";
            FUZZ_CHECK(want == buf, "[%s] %s reads '%s', model '%s'", s.c_str(), k.c_str(), buf, want.c_str());
            break;
        }
        case 5: {  // list the sections or a section's keys
            std::vector<char> buf(2048);
            const bool keys = in.byte() & 1;
            DWORD n = GetPrivateProfileStringA(keys ? s.c_str() : nullptr, nullptr, "", buf.data(),
                                               static_cast<DWORD>(buf.size()), file);
            std::vector<std::string> want;
            if (keys) {
                if (ms)
                    for (const auto &x : ms->keys) want.push_back(x.name);
            } else {
                for (const auto &x : m.sections) want.push_back(x.name);
            }
            FUZZ_CHECK(items(buf, n) == want, "%s list differs from the model (%zu items, model %zu)",
                       keys ? "key" : "section", items(buf, n).size(), want.size());
            break;
        }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    read_any(in.text());
    run_ops(in);
    return 0;
}
