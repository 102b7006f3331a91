#include "layout.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "winhost/paths.h"
#include "winhost/profile.h"

namespace kdinstall {
namespace {

std::string host(const std::string &win) {
    char p[4096];
    return kdh_host_path(win.c_str(), p, sizeof p) == ERROR_SUCCESS ? std::string(p) : std::string();
}

// Points link at target, replacing an older link of the same name.
std::string link_into(const std::string &target, const std::string &dir, const std::string &name) {
    std::string link = dir + "/" + name;
    ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0)
        return "cannot link " + link + ": " + std::strerror(errno);
    return "";
}

// Links one listed file of the prefix into a folder of the root.
std::string link_listed(const std::string &prefix, const std::string &kind, const std::string &name,
                        const std::vector<std::string> &folders) {
    std::string full = prefix + "/" + kind + "/" + name;
    struct stat st;
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "missing " + full;
    for (const std::string &f : folders) {
        std::string err = link_into(full, host(f), name);
        if (!err.empty()) return err;
    }
    return "";
}

}  // namespace

std::string make_folders() {
    const std::string base = kBaseDir, pnp = kVxiPnpDir;
    for (const std::string &f :
         {base + "\\bin", base + "\\drivers", base + "\\intfcfg", base + "\\etc", base + "\\defaults",
          pnp + "\\winnt\\kdvisa", pnp + "\\winnt\\bin", pnp + "\\win95\\kdvisa", pnp + "\\win95\\bin",
          pnp + "\\kbase", std::string("C:\\WINDOWS\\SYSTEM32"), std::string(kDriversDir)}) {
        if (kdh_make_dirs(f.c_str()) != ERROR_SUCCESS) return "cannot make " + f;
    }
    std::string ini = host("C:\\WINDOWS\\WIN.INI");
    int fd = ::open(ini.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (fd < 0) return "cannot create " + ini;
    ::close(fd);
    return "";
}

std::string write_default_bench() {
    if (kdh_path_exists(kBenchFile)) return "";
    struct Row {
        const char *key, *value;
    } rows[] = {{"Instrument", "serial-488"}, {"Transport", "pty"}, {"Identity", "KDIO,SIM-SERIAL,0,1.0"}};
    for (const auto &r : rows)
        if (!WritePrivateProfileStringA("COM1", r.key, r.value, kBenchFile))
            return std::string("cannot write ") + kBenchFile;
    return "";
}

std::string link_installed(const std::string &prefix) {
    std::string list = prefix + "/" + kFileList;
    std::ifstream in(list);
    if (!in) return "cannot read " + list;
    const std::vector<std::string> lib_folders = {"C:\\WINDOWS\\SYSTEM32", std::string(kVxiPnpDir) + "\\winnt\\kdvisa"};
    const std::vector<std::string> bin_folders = {std::string(kBaseDir) + "\\bin"};
    const std::vector<std::string> driver_folders = {kDriversDir};
    std::string kind, name;
    while (in >> kind >> name) {
        if (name.find('/') != std::string::npos || name == "." || name == "..")
            return "bad file name in " + list + ": " + name;
        std::string err;
        if (kind == "lib")
            err = link_listed(prefix, kind, name, lib_folders);
        else if (kind == "bin")
            err = link_listed(prefix, kind, name, bin_folders);
        else if (kind == "sys")
            err = link_listed(prefix, "lib/kdio/drivers", name, driver_folders);
        else
            err = "bad line in " + list + ": " + kind;
        if (!err.empty()) return err;
    }
    return "";
}

}  // namespace kdinstall
