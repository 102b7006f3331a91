/*
 * Joins file names to directories and opens the result through the host layer's path translation,
 * whose failures come back as errno values, like those of fopen itself.
 */
#include "rm_path.h"

#include <cerrno>

#include "winhost/paths.h"

namespace rmgr {

std::string join_path(const std::string &dir, const char *name) {
    return dir + (!dir.empty() && dir[0] == '/' ? "/" : "\\") + name;
}

FILE *open_path(const std::string &path, const char *mode) {
    char host[4096];
    const LONG err = kdh_host_path(path.c_str(), host, sizeof host);
    if (err != 0) {
        errno = err == ERROR_FILENAME_EXCED_RANGE ? ENAMETOOLONG : EINVAL;
        return nullptr;
    }
    return std::fopen(host, mode);
}

}  // namespace rmgr
