/*
 * Turns the ini file under the base directory into BenchSection records. read_bench lists the
 * section names, then fills each record through value(), which looks the key up in the file on
 * each call.
 */
#include "bench_file.h"

#include "config_store.h"
#include "winhost/paths.h"
#include "winhost/profile.h"

namespace kdbench {

std::string bench_file() { return std::string(get_base_dir()) + "\\etc\\bench.ini"; }

std::string BenchSection::value(const char *key, const char *def) const {
    char buf[512];
    GetPrivateProfileStringA(name.c_str(), key, def, buf, sizeof buf, bench_file().c_str());
    return buf;
}

bool read_bench(std::vector<BenchSection> &out, std::string &err) {
    out.clear();
    const std::string file = bench_file();
    // Checked first because the profile call also returns its default for a missing file, which
    // would look like an empty bench.
    if (!kdh_path_exists(file.c_str())) {
        err = "there is no bench file " + file + " (run kdinstall first)";
        return false;
    }
    // The section names, each ended by a zero, the list by a second one.
    char names[8192];
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", names, sizeof names, file.c_str());
    for (DWORD i = 0; i < n && names[i];) {
        BenchSection s;
        s.name = names + i;
        // Steps over the name and its zero: "COM1" at 0 moves i to 5.
        i += static_cast<DWORD>(s.name.size()) + 1;
        s.instrument = s.value("Instrument");
        s.transport = s.value("Transport", "pty");
        s.identity = s.value("Identity");
        out.push_back(std::move(s));
    }
    return true;
}

}  // namespace kdbench
