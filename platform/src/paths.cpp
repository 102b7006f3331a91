/*
 * Maps Windows paths to host paths below a root folder, where each drive is a subfolder named by
 * its lower-case letter. kdh_host_path does the translation, and the folder and existence calls go
 * through it before touching the disk. The root is worked out from the environment at each use, so
 * a changed variable takes effect at once.
 */
#include "winhost/paths.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file_util.h"
#include "text_util.h"

namespace {

// Backs the pointer kdh_root returns. Each thread has its own copy, so another thread's call
// cannot change the text under a caller.
thread_local std::string root_text;

std::string compute_root() {
    const char *r = std::getenv("KDIO_ROOT");
    std::string root;
    if (r && *r) {
        root = r;
    } else {
        const char *home = std::getenv("HOME");
        root = (home && *home) ? std::string(home) + "/.kdio" : "/tmp/kdio-" + std::to_string(::getuid());
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

bool exists(const std::string &p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// The entry of dir whose name equals name without regard to case; the name
// itself when nothing matches (so that it can be created as written).
std::string match_entry(const std::string &dir, const std::string &name) {
    // An exact match wins, so with both "Log" and "log" present the spelling asked for decides.
    // Otherwise the first match in directory order is taken.
    std::string exact = dir + "/" + name;
    if (exists(exact)) return name;
    DIR *d = ::opendir(dir.c_str());
    if (!d) return name;
    std::string found = name;
    while (struct dirent *e = ::readdir(d)) {
        if (winhost::iequals(e->d_name, name)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

extern "C" const char *kdh_root(void) {
    std::string now = compute_root();
    // Assigned only on a change, so pointers from earlier calls on this thread stay valid while
    // the root is the same.
    if (now != root_text) root_text = std::move(now);
    return root_text.c_str();
}

// With root /r, "C:\Data\..\LOGS\a.txt" becomes /r/c/logs/a.txt if the folder on disk is named
// "logs". On failure out is left unwritten.
extern "C" LONG kdh_host_path(const char *winpath, char *out, size_t outsz) {
    if (!winpath || !out || outsz == 0) return ERROR_INVALID_PARAMETER;
    std::string in(winpath);
    std::string result;
    std::string base;  // folder that ".." may not leave
    size_t pos = 0;
    if (!in.empty() && in[0] == '/' && !(in.size() > 1 && in[1] == '/')) {
        result = in;  // already a host path
    } else {
        if (in.size() >= 2 && in.size() >= 2 && in[1] == ':' && std::isalpha(static_cast<unsigned char>(in[0]))) {
            base = compute_root() + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(in[0])));
            // Only the letter and colon are skipped, so "C:x" means the same as "C:\x": drives
            // have no current folder of their own.
            pos = 2;
        } else if (!in.empty() && (in[0] == '\\' || in[0] == '/')) {
            if (in.size() > 1 && (in[1] == '\\' || in[1] == '/')) return ERROR_BAD_PATHNAME;  // UNC or device
            base = compute_root() + "/c";
        } else {
            char cwd[4096];
            if (!::getcwd(cwd, sizeof cwd)) return ERROR_PATH_NOT_FOUND;
            base = cwd;
        }
        std::vector<std::string> parts;
        std::string cur = base;
        size_t i = pos;
        // The last part ends at in.size(), which moves i one past it and ends the loop. Doubled or
        // trailing separators yield empty parts, which are skipped.
        while (i <= in.size()) {
            size_t j = in.find_first_of("\\/", i);
            if (j == std::string::npos) j = in.size();
            std::string comp = in.substr(i, j - i);
            i = j + 1;
            if (comp.empty() || comp == ".") continue;
            if (comp == "..") {
                // With no part left, ".." is dropped, so "C:\..\x" is the same as "C:\x".
                if (!parts.empty()) parts.pop_back();
                continue;
            }
            if (comp.find(':') != std::string::npos) return ERROR_BAD_PATHNAME;
            parts.push_back(comp);
        }
        for (auto &p : parts) {
            // Parts are matched from the top down, because the real spelling of one folder decides
            // where the next is looked up.
            p = match_entry(cur, p);
            cur += "/" + p;
        }
        result = cur;
    }
    if (result.size() + 1 > outsz) return ERROR_FILENAME_EXCED_RANGE;
    winhost::copy_text(out, outsz, result);
    return ERROR_SUCCESS;
}

extern "C" LONG kdh_make_dirs(const char *winpath) {
    char p[4096];
    LONG r = kdh_host_path(winpath, p, sizeof p);
    if (r) return r;
    int e = winhost::make_dirs(p);
    if (e == 0) return ERROR_SUCCESS;
    return e == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
}

// Unlike exists, this follows links, so a dangling link counts as missing, as does a path that
// cannot be translated.
extern "C" int kdh_path_exists(const char *winpath) {
    char p[4096];
    if (kdh_host_path(winpath, p, sizeof p)) return 0;
    struct stat st;
    return ::stat(p, &st) == 0;
}

extern "C" int kdh_is_plain_file_name(const char *name) {
    if (!name || !*name) return 0;
    std::string_view n(name);
    if (n == "." || n == "..") return 0;
    return n.find_first_of("\\/:") == std::string_view::npos;
}

// A star tries matching nothing first, then takes one more character. Stars and dots left when the
// name ends are ignored, so "*.*" also matches "readme". Letters must agree in case.
extern "C" int kdh_wild_match(const char *p, const char *n) {
    if (!*n) {
        while (*p == '*' || *p == '.') ++p;
        return !*p;
    }
    if (!*p) return 0;
    if (*p == '*') return kdh_wild_match(p + 1, n) || kdh_wild_match(p, n + 1);
    if (*p == '?' || *p == *n) return kdh_wild_match(p + 1, n + 1);
    return 0;
}

namespace {
// "C:\WINDOWS" has 10 characters: size 10 returns 11 and writes nothing, size 11 returns 10.
UINT copy_folder(LPSTR buf, UINT size, const char *text) {
    std::string_view t(text);
    if (!buf || size <= t.size()) return static_cast<UINT>(t.size() + 1);
    winhost::copy_text(buf, size, t);
    return static_cast<UINT>(t.size());
}
}  // namespace

extern "C" UINT GetWindowsDirectoryA(LPSTR buf, UINT size) { return copy_folder(buf, size, "C:\\WINDOWS"); }
extern "C" UINT GetSystemDirectoryA(LPSTR buf, UINT size) { return copy_folder(buf, size, "C:\\WINDOWS\\SYSTEM32"); }
