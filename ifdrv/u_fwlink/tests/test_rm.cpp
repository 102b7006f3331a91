// The tests' stand-in for the resource manager (installed as
// "<BaseDir>\bin\ibusrm" in a test root, started by fwservice with the
// resource manager's arguments): through TOVL on the interface that -I
// names it grants the bench's two modules (0xBF18, 0xBF20), writes their
// records into "etc\vxi<lu>\rsrcmgr.out" and begins normal operation
// (0xFCFF).  Exit code 0, or 10 + the failing step's error.
#include <cstdio>
#include <cstring>
#include <string>

#include "config_store.h"
#include "tovl.h"
#include "winhost/winhost.h"

namespace {

constexpr int32_t kRsrcMgr = 0x10007;
constexpr size_t kRecord = 112;

// A record of the database: name, manufacturer, model, class, status 1.
std::string record(const char *name, uint16_t model, uint16_t cls) {
    std::string r(kRecord, '\0');
    auto put16 = [&r](size_t at, uint16_t v) {
        r[at] = static_cast<char>(v & 0xFF);
        r[at + 1] = static_cast<char>(v >> 8);
    };
    std::memcpy(&r[0], name, std::strlen(name));
    put16(18, 0x5D7);
    put16(20, model);
    put16(22, cls);
    put16(24, 1);
    return r;
}

bool write_database(const std::string &lu) {
    const std::string dir = std::string(get_base_dir()) + "\\etc\\vxi" + lu;
    kdh_make_dirs(dir.c_str());
    char host[4096];
    if (kdh_host_path((dir + "\\rsrcmgr.out").c_str(), host, sizeof host) != 0) return false;
    std::string bytes(33 * kRecord, '\0');
    bytes.replace(24 * kRecord, kRecord, record("MSG24", 0x101, 0x8000));
    bytes.replace(32 * kRecord, kRecord, record("REG32", 0x102, 0xC000));
    FILE *f = std::fopen(host, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    // The default store's link interface is logical unit 16.
    std::string synname = "vxi", lu = "16";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-I", 2) == 0) synname = argv[i] + 2;
    }
    INST id = iopen(synname.c_str());
    if (!id) return 10 + igeterrno();
    itimeout(id, 10000);
    for (uint16_t command : {uint16_t(0xBF18), uint16_t(0xBF20)}) {
        uint16_t word = command;
        if (int r = icmd(id, kRsrcMgr, sizeof word, 2, &word)) return 10 + r;
    }
    if (!write_database(lu)) return 9;
    uint16_t word = 0xFCFF;
    if (int r = icmd(id, kRsrcMgr, sizeof word, 2, &word)) return 10 + r;
    iclose(id);
    return word == 0xFFFE ? 0 : 8;
}
