// The interface table: every INTF entry read through its driver's
// parameter template, cached for the process, walked with a cursor per
// thread.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config_store.h"
#include "interface_list.h"
#include "store_value.h"
#include "text_copy.h"

namespace {

using config_store_detail::copy_cut;
using config_store_detail::read_value_text;
using config_store_detail::value_text;

struct table_record {
    int32_t logical_unit;
    char name[32];
    char driver_name[32];
    int32_t unfilled;
    int32_t intftype;
    int32_t param1;
    int32_t param2;
    char args[INTERFACE_ARGS][INTERFACE_ARG_LEN];
    char visa_name[32];
};

table_record table[INTERFACE_TABLE_SIZE + 1];
thread_local int cursor = 0;

// Until the first load the table is empty.
[[maybe_unused]] const bool table_marked_empty = [] {
    for (auto &r : table) r.logical_unit = -1;
    return true;
}();

std::vector<std::string> split_template(const char *t) {
    std::vector<std::string> tokens;
    std::string cur;
    for (const char *p = t;; ++p) {
        bool sep = *p == '\0' || std::strchr(", \t\r\n", *p) != nullptr;
        if (!sep) {
            cur += *p;
            continue;
        }
        if (!cur.empty()) tokens.push_back(cur);
        cur.clear();
        if (*p == '\0') break;
    }
    return tokens;
}

// The keys an INTF entry is read through, open for one load; the aliases
// and templates already looked up are kept for the load.
struct Reader {
    HKEY root = nullptr, aliases = nullptr, params = nullptr;
    std::map<std::string, std::string> drivers, templates;

    Reader() {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT, 0, KEY_READ, &root) != ERROR_SUCCESS) root = nullptr;
        if (!root || RegOpenKeyExA(root, "Aliases", 0, KEY_READ, &aliases) != ERROR_SUCCESS) aliases = nullptr;
        if (!root || RegOpenKeyExA(root, "PARAMS", 0, KEY_READ, &params) != ERROR_SUCCESS) params = nullptr;
    }
    ~Reader() {
        for (HKEY k : {params, aliases, root})
            if (k) RegCloseKey(k);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // A value of key into size bytes; a value that fills them without a
    // terminating NUL is taken as too long, so the text is always terminated.
    static void text(HKEY key, const char *name, const char *def, char *dest, int size) {
        read_value_text(key, name, def, dest, size);
        if (!std::memchr(dest, '\0', static_cast<size_t>(size))) copy_cut(dest, static_cast<size_t>(size), def);
    }

    // The value of key held in cache under name, read once.
    static const std::string &cached(std::map<std::string, std::string> &cache, HKEY key, const char *name,
                                     const char *def, int size) {
        auto it = cache.find(name);
        if (it != cache.end()) return it->second;
        std::vector<char> buf(static_cast<size_t>(size));
        text(key, name, def, buf.data(), size);
        return cache.emplace(name, buf.data()).first->second;
    }
};

// An entry's values that its template names, and VISAName: read in one
// call when they all exist, else one by one.
class EntryValues {
public:
    EntryValues(HKEY key, const std::vector<std::string> &tokens) : key_(key), tokens_(tokens) {
        std::vector<VALENTA> list;
        for (size_t i = 0; i <= tokens.size(); ++i) {
            const std::string &n = i < tokens.size() ? tokens[i] : visa_name_;
            if (i == 2 || n == "NotUsed") continue;
            list.push_back(VALENTA{const_cast<char *>(n.c_str()), 0, 0, 0});
        }
        DWORD total = sizeof buf_;
        all_ = RegQueryMultipleValuesA(key, list.data(), static_cast<DWORD>(list.size()), buf_, &total) ==
               ERROR_SUCCESS;
        if (all_)
            for (const auto &v : list) got_.emplace(v.ve_valuename, v);
    }

    // The value that token `index` names ("NotUsed" and missing tokens name
    // none: empty).
    void named(size_t index, char *dest, int size) {
        dest[0] = '\0';
        if (index < tokens_.size() && tokens_[index] != "NotUsed") text(tokens_[index].c_str(), dest, size);
    }
    void visa_name(char *dest, int size) { text(visa_name_.c_str(), dest, size); }

private:
    void text(const char *name, char *dest, int size) {
        if (!all_) return Reader::text(key_, name, "", dest, size);
        const VALENTA &v = got_.at(name);
        value_text(reinterpret_cast<const char *>(v.ve_valueptr), v.ve_valuelen, "", dest, size);
        if (!std::memchr(dest, '\0', static_cast<size_t>(size))) dest[0] = '\0';
    }

    HKEY key_;
    const std::vector<std::string> &tokens_;
    const std::string visa_name_ = "VISAName";
    bool all_ = false;
    std::map<std::string, VALENTA> got_;
    char buf_[4096];
};

// One INTF entry into rec; false when the entry is to be skipped.
bool read_entry(Reader &reader, HKEY key, table_record &rec) {
    char iface[20];
    Reader::text(key, "Interface", "", iface, sizeof iface);
    if (!iface[0]) return false;
    char driver[20];
    copy_cut(driver, sizeof driver, Reader::cached(reader.drivers, reader.aliases, iface, iface, 20).c_str());
    const std::string &tmpl = Reader::cached(reader.templates, reader.params, driver, "", 256);
    if (tmpl.empty()) return false;
    std::vector<std::string> tokens = split_template(tmpl.c_str());
    EntryValues values(key, tokens);
    char buf[40];
    values.named(0, buf, sizeof buf);
    if (buf[0] < '0' || buf[0] > '9') return false;
    std::memset(&rec, 0, sizeof rec);
    rec.logical_unit = static_cast<int32_t>(parse_number(buf));
    values.named(1, buf, sizeof buf);
    copy_cut(rec.name, sizeof rec.name, buf);
    copy_cut(rec.driver_name, sizeof rec.driver_name, driver);
    values.named(3, buf, sizeof buf);
    rec.param1 = static_cast<int32_t>(parse_number(buf));
    values.named(4, buf, sizeof buf);
    rec.param2 = static_cast<int32_t>(parse_number(buf));
    for (size_t i = 0; i < INTERFACE_ARGS; ++i) values.named(5 + i, rec.args[i], INTERFACE_ARG_LEN);
    values.visa_name(buf, sizeof buf);
    copy_cut(rec.visa_name, sizeof rec.visa_name, buf);
    return true;
}

}  // namespace

extern "C" void load_interface_table(void) {
    int numbers[INTERFACE_TABLE_SIZE];
    int count = config_store_detail::list_interface_entries(numbers, INTERFACE_TABLE_SIZE);
    Reader reader;
    int n = 0;
    for (int i = 0; i < count && reader.root; ++i) {
        char section[16];
        std::snprintf(section, sizeof section, "INTF%d", numbers[i]);
        HKEY key;
        if (RegOpenKeyExA(reader.root, section, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        if (read_entry(reader, key, table[n])) ++n;
        RegCloseKey(key);
    }
    for (int i = n; i <= INTERFACE_TABLE_SIZE; ++i) {
        std::memset(&table[i], 0, sizeof table[i]);
        table[i].logical_unit = -1;
    }
}

extern "C" int open_interface_table(void) {
    cursor = 0;
    return 1;
}

extern "C" int next_interface_entry(int, interface_entry *entry) {
    if (!entry || cursor < 0 || cursor > INTERFACE_TABLE_SIZE) return 0;
    const table_record &rec = table[cursor];
    if (rec.logical_unit == -1) return 0;
    ++cursor;
    entry->logical_unit = rec.logical_unit;
    std::memcpy(entry->name, rec.name, sizeof entry->name);
    std::memcpy(entry->driver_name, rec.driver_name, sizeof entry->driver_name);
    entry->intftype = rec.intftype;
    entry->param1 = rec.param1;
    entry->param2 = rec.param2;
    for (int i = 0; i < INTERFACE_ARGS; ++i) entry->args[i] = table[cursor - 1].args[i];
    std::memcpy(entry->visa_name, rec.visa_name, sizeof entry->visa_name);
    return 1;
}

extern "C" void close_interface_table(void) { cursor = 0; }
