#include "layout.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

std::string link_all(const std::string &from, const std::string &to, bool libraries) {
    DIR *d = ::opendir(from.c_str());
    if (!d) return "cannot read " + from;
    std::string err;
    while (struct dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        bool is_lib = n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0;
        if (is_lib != libraries) continue;
        std::string full = from + "/" + n;
        struct stat st;
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!libraries && !(st.st_mode & S_IXUSR)) continue;
        if (err.empty()) err = link_into(full, to, n);
    }
    ::closedir(d);
    return err;
}

}  // namespace

std::string make_folders() {
    const std::string base = kBaseDir, pnp = kVxiPnpDir;
    for (const std::string &f :
         {base + "\\bin", base + "\\drivers", base + "\\intfcfg", base + "\\etc", base + "\\defaults",
          pnp + "\\winnt\\kdvisa", pnp + "\\winnt\\bin", pnp + "\\win95\\kdvisa", pnp + "\\win95\\bin",
          pnp + "\\kbase", std::string("C:\\WINDOWS\\SYSTEM32")}) {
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

std::string link_build(const std::string &build_dir) {
    std::string err = link_all(build_dir + "/lib", host("C:\\WINDOWS\\SYSTEM32"), true);
    if (err.empty()) err = link_all(build_dir + "/lib", host(std::string(kVxiPnpDir) + "\\winnt\\kdvisa"), true);
    if (err.empty()) err = link_all(build_dir + "/bin", host(std::string(kBaseDir) + "\\bin"), false);
    return err;
}

}  // namespace kdinstall
