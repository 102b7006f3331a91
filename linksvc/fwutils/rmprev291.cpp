// rmPrev291: the revision folders of the download area other than the two
// newest (and the one the link driver would load) removed.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "config_store.h"
#include "fwutils.h"
#include "winhost/winhost.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kProgram = "rmPrev291";

struct Revision {
    std::string name;
    uint32_t value;  // character x 65536 + number x 256 + number; a number above 255 spills over
};

uint32_t revision_value(const std::string &name, size_t second) {
    const uint32_t major = static_cast<uint32_t>(std::atoi(name.c_str() + 2));
    const uint32_t minor = static_cast<uint32_t>(std::atoi(name.c_str() + second + 1));
    return static_cast<uint32_t>(static_cast<unsigned char>(name[0])) * 65536 + major * 256 + minor;
}

// The revision folders' names, in name order; false (with its line, or a
// name that breaks the rule) when nothing may be removed.
bool list_revisions(std::FILE *out, const std::string &folder, std::vector<Revision> *revs) {
    const std::string pattern = folder + "\\?.*.*";
    char host[1024];
    std::error_code ec;
    std::vector<std::string> names;
    if (kdh_host_path(folder.c_str(), host, sizeof host) == 0)
        for (const auto &e : fs::directory_iterator(host, ec)) {
            const std::string name = e.path().filename().string();
            if (kdh_wild_match("?.*.*", name.c_str())) names.push_back(name);
        }
    if (kdh_host_path(folder.c_str(), host, sizeof host) != 0 || ec || names.empty()) {
        std::fprintf(out, "%s:FindFirstFile(%s) failed\n", "getRevInfo", pattern.c_str());
        return false;
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const size_t second = name.size() > 2 ? name.find('.', 2) : std::string::npos;
        if (name[1] != '.' || second == std::string::npos) return false;
        revs->push_back({name, revision_value(name, second)});
    }
    return true;
}

// The entries lying directly in the folder, then the folder.  A symbolic
// link is removed as a link; a folder inside stops the removal (nothing
// is removed recursively).
void remove_revision(std::FILE *out, const std::string &winpath) {
    char host[1024];
    std::error_code ec;
    if (kdh_host_path(winpath.c_str(), host, sizeof host) != 0) return;
    const fs::file_status self = fs::symlink_status(host, ec);
    if (!ec && fs::is_symlink(self)) {
        if (!fs::remove(host, ec)) std::fprintf(out, "remove %s failed\n", winpath.c_str());
        return;
    }
    std::vector<fs::path> entries;
    if (fs::is_directory(self))
        for (const auto &e : fs::directory_iterator(host, ec)) entries.push_back(e.path());
    if (ec || !fs::is_directory(self)) {
        std::fprintf(out, "%s: FindFirstFile(%s) failed\n", "removeTheDir", (winpath + "\\*.*").c_str());
        return;
    }
    for (const fs::path &entry : entries) {
        const std::string shown = winpath + "\\" + entry.filename().string();
        const fs::file_status st = fs::symlink_status(entry, ec);
        if (ec || fs::is_directory(st) || !fs::remove(entry, ec)) {
            std::fprintf(out, "remove %s failed\n", shown.c_str());
            return;
        }
    }
    if (!fs::remove(host, ec))
        std::fprintf(out, "rmdir(%s) failed,errno:0x%x\n", winpath.c_str(), static_cast<unsigned>(ec.value()));
}

}  // namespace

int rmprev291_run(std::FILE *out) {
    // Without BaseDir the download area is unknown: nothing is removed
    // (the current folder is no stand-in for it).
    char base[MAX_PATH];
    if (read_tovl_config("", "BaseDir", "", base, sizeof base) <= 1 || !base[0]) {
        std::fprintf(out, "%s: no BaseDir in the configuration store\n", kProgram);
        return -1;
    }
    const std::string folder = std::string(base) + "\\Drivers\\fwlina\\download";
    std::vector<Revision> revs;
    if (!list_revisions(out, folder, &revs)) return -1;
    if (revs.size() < 3) return 0;
    uint32_t newest = 0, second = 0, driver_pick = 0;
    for (const Revision &r : revs) {
        if (r.value > newest) {
            second = newest;
            newest = r.value;
        } else if (r.value < newest && r.value > second) {
            second = r.value;
        }
        // The link driver loads the newest of the names that start with a
        // capital letter; that one stays whatever the ranking says.
        if (r.name[0] >= 'A' && r.name[0] <= 'Z' && r.value > driver_pick) driver_pick = r.value;
    }
    for (const Revision &r : revs)
        if (r.value != newest && r.value != second && r.value != driver_pick) remove_revision(out, folder + "\\" + r.name);
    return 0;
}
