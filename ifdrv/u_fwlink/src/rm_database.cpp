// The resource-manager database reader and the name tables.
#include "fwlink/rm_database.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config_store.h"
#include "ierrno.h"
#include "winhost/paths.h"

namespace fwlink {
namespace {

constexpr const char *kDelimiters = " \t\r\n";
constexpr int kLineMax = 255;

// Opens a Windows path under the root; null when it cannot be opened.
FILE *openWinPath(const char *winpath, const char *mode) {
    char host[1024];
    if (kdh_host_path(winpath, host, sizeof host) != 0) return nullptr;
    return std::fopen(host, mode);
}

uint16_t u16(const unsigned char *rec, int off) { return static_cast<uint16_t>(rec[off] | rec[off + 1] << 8); }
uint32_t u32(const unsigned char *rec, int off) { return u16(rec, off) | static_cast<uint32_t>(u16(rec, off + 2)) << 16; }

// One number token in C notation at text; the position after it, or null
// when the token is not a whole number.
const char *readNumber(const char *text, uint32_t *value) {
    text = skipDelimiters(text, kDelimiters);
    char *end = nullptr;
    unsigned long v = std::strtoul(text, &end, 0);
    if (end == text || (*end && !std::strchr(kDelimiters, *end))) return nullptr;
    *value = static_cast<uint32_t>(v);
    return end;
}

// The first line of the table whose count leading numbers equal keys:
// its name (the rest of the line) into name.  The line end and everything
// from the first '#' on are not part of a line.
int lookupName(const char *table, const uint32_t *keys, int count, char *name, int size) {
    char path[300];
    std::snprintf(path, sizeof path, "%.*s\\etc\\%s", 242, get_base_dir(), table);
    FILE *f = openWinPath(path, "r");
    if (!f) return I_ERR_NORSRC;
    char line[kLineMax + 2];
    int result = I_ERR_PARAM;
    while (result && std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        if (n && line[n - 1] == '\n') {
            line[--n] = '\0';
        } else if (n == sizeof line - 1) {
            // An over-long line: its rest is dropped, never read as a line
            // of its own.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {}
        }
        if (n && line[n - 1] == '\r') line[--n] = '\0';
        if (char *hash = std::strchr(line, '#')) *hash = '\0';
        const char *at = line;
        bool match = true;
        for (int i = 0; at && match && i < count; ++i) {
            uint32_t v = 0;
            at = readNumber(at, &v);
            match = at && v == keys[i];
        }
        if (!match) continue;
        at = skipDelimiters(at, kDelimiters);
        if (!*at) continue;  // a line without a name names nothing
        std::snprintf(name, static_cast<size_t>(size), "%s", at);
        result = I_ERR_NOERROR;
    }
    std::fclose(f);
    return result;
}

// The table's name cut to 15 characters, or the number in "0x%x".
void nameOrNumber(int found, const char *name, uint32_t number, char out[kRmNameSize]) {
    if (found == I_ERR_NOERROR) {
        const size_t n = strnlen(name, kRmNameSize - 1);
        std::memcpy(out, name, n);
        out[n] = '\0';
    } else {
        std::snprintf(out, kRmNameSize, "0x%x", number);
    }
}

}  // namespace

const char *skipDelimiters(const char *text, const char *set) {
    while (*text && std::strchr(set, *text)) ++text;
    return text;
}

int lookupManufacturerName(uint32_t manufId, char *name, int size) {
    return lookupName("vximanuf.cf", &manufId, 1, name, size);
}

int lookupModelName(uint32_t manufId, uint32_t modelCode, char *name, int size) {
    const uint32_t keys[2] = {manufId, modelCode};
    return lookupName("vximodel.cf", keys, 2, name, size);
}

int readRmRecord(int la, int lu, RmRecord *out) {
    char path[300];
    std::snprintf(path, sizeof path, "%.*s\\etc\\vxi%d\\rsrcmgr.out", 220, get_base_dir(), lu);
    FILE *f = openWinPath(path, "rb");
    if (!f) return I_ERR_OS;
    unsigned char rec[kRmRecordSize];
    bool whole = std::fseek(f, static_cast<long>(la) * kRmRecordSize, SEEK_SET) == 0 &&
                 std::fread(rec, 1, sizeof rec, f) == sizeof rec;
    std::fclose(f);
    if (!whole) return I_ERR_OS;

    RmRecord r{};
    switch (static_cast<int16_t>(u16(rec, 24))) {
    case 0: return I_ERR_NODEV;
    case 1: r.passed = 1; break;
    case 2: r.passed = 0; break;
    default: return I_ERR_INTERNAL;
    }
    r.la = static_cast<uint16_t>(la);
    std::memcpy(r.devName, rec, 15);
    r.devName[15] = '\0';
    r.manufId = u16(rec, 18);
    r.modelCode = u16(rec, 20);
    char name[kLineMax + 1];
    nameOrNumber(lookupManufacturerName(r.manufId, name, sizeof name), name, r.manufId, r.manufName);
    nameOrNumber(lookupModelName(r.manufId, r.modelCode, name, sizeof name), name, r.modelCode, r.modelName);
    r.devClass = u16(rec, 22);
    if (r.devClass != 0 && r.devClass != 0x4000 && r.devClass != 0x8000 && r.devClass != 0xC000)
        return I_ERR_INTERNAL;
    r.bus = u16(rec, 26);
    r.slot = u16(rec, 28);
    r.word32 = u16(rec, 32);
    r.word34 = u16(rec, 34);
    r.word44 = u16(rec, 44);
    const uint32_t size = u32(rec, 40), base = u32(rec, 52);
    switch (u16(rec, 36)) {
    case 0:
        r.addrWidth = 24;
        r.memSize = static_cast<uint16_t>(size >> 8);
        r.memBase = static_cast<uint16_t>(base >> 8);
        break;
    case 0x1000:
        r.addrWidth = 32;
        r.memSize = static_cast<uint16_t>(size >> 16);
        r.memBase = static_cast<uint16_t>(base >> 16);
        break;
    case 0x3000: break;
    default: return I_ERR_INTERNAL;
    }
    r.word30 = u16(rec, 30);
    r.word56 = u16(rec, 56);
    for (int i = 0; i < 8; ++i) {
        r.handlers[i] = u16(rec, 58 + 2 * i);
        r.interrupters[i] = u16(rec, 74 + 2 * i);
    }
    *out = r;
    return I_ERR_NOERROR;
}

}  // namespace fwlink
