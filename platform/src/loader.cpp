// LoadLibrary / GetProcAddress over dlopen.
#include "winhost/loader.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

#include "text_util.h"
#include "winhost/paths.h"

struct winhost_module {
    void *dl;
};

namespace {

// Recursive: a library's init check may load and bind the libraries it
// needs, as a Windows library's entry may.
// The tables are never destroyed: libraries still loaded at the process's
// end keep their handles, and destructors of other statics may still load
// or free a library after this file's statics would have gone.
std::recursive_mutex &loader_mutex = *new std::recursive_mutex;
std::unordered_map<void *, winhost_module *> &modules = *new std::unordered_map<void *, winhost_module *>;  // dl handle -> module
std::unordered_map<winhost_module *, int> &refs = *new std::unordered_map<winhost_module *, int>;
// The file each loaded library was asked for by (the link in the root's
// folders, before it is resolved), by the file dlopen opened.
std::unordered_map<std::string, std::string> &asked_names = *new std::unordered_map<std::string, std::string>;

// dlsym also finds what the module's own dependencies export; a module
// answers only for what it defines itself.
void *own_symbol(void *dl, const char *name) {
    void *p = ::dlsym(dl, name);
    if (!p) return nullptr;
    struct link_map *map = nullptr;
    Dl_info info;
    if (::dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map || !::dladdr(p, &info) || !info.dli_fname) return nullptr;
    return std::strcmp(info.dli_fname, map->l_name) == 0 ? p : nullptr;
}

// The file name the dynamic linker keeps for a loaded library.
std::string opened_name(void *dl) {
    struct link_map *map = nullptr;
    return ::dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name ? std::string(map->l_name) : std::string();
}

bool is_file(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether p may be written by no one but the installation's owner (the
// owner of the root folder) or the system's: owned by one of them and not
// writable by group or others.
bool owner_only(const std::string &p, uid_t installation) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && (st.st_uid == installation || st.st_uid == 0) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Safe form: a library is loaded from a folder only when that folder and
// the file (as resolved: the links in the root's group-writable folders
// point to the installed files) are writable by the installation's owner
// alone; a member of the installation's group cannot make the suite load
// a library of its own.
bool trusted_library(const std::string &file) {
    struct stat root;
    if (::stat(kdh_root(), &root) != 0) return false;
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    return owner_only(file, root.st_uid) && owner_only(folder, root.st_uid);
}

// "VCLASS32.DLL" -> "libvclass32.so"
std::string host_file_name(std::string base) {
    std::string lower = winhost::to_lower(base);
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0) lower.resize(lower.size() - 4);
    else if (lower.size() > 3 && lower.compare(lower.size() - 3, 3, ".so") == 0) return base;
    return "lib" + lower + ".so";
}

}  // namespace

extern "C" LONG kdh_library_file(LPCSTR name, char *out, size_t outsz) {
    if (!name || !*name || !out) return ERROR_INVALID_PARAMETER;
    std::string n(name);
    size_t sep = n.find_last_of("\\/");
    if (sep == std::string::npos) {
        std::string file = host_file_name(n);
        if (file.size() + 1 > outsz) return ERROR_FILENAME_EXCED_RANGE;
        winhost::copy_text(out, outsz, file);
        return ERROR_SUCCESS;
    }
    std::string dir = n.substr(0, sep);
    if (dir.empty()) dir = n.substr(0, 1);
    char host[4096];
    LONG r = kdh_host_path(dir.c_str(), host, sizeof host);
    if (r) return r;
    std::string file = std::string(host) + "/" + host_file_name(n.substr(sep + 1));
    if (file.size() + 1 > outsz) return ERROR_FILENAME_EXCED_RANGE;
    winhost::copy_text(out, outsz, file);
    return ERROR_SUCCESS;
}

namespace {

// The folder of the host layer's own file: where the suite's libraries are
// installed (or built), found even when the dynamic linker would search on
// behalf of another caller.
std::string own_folder() {
    Dl_info info;
    if (!::dladdr(reinterpret_cast<void *>(&LoadLibraryA), &info) || !info.dli_fname) return "";
    std::string f = info.dli_fname;
    size_t slash = f.rfind('/');
    return slash == std::string::npos ? "" : f.substr(0, slash);
}

}  // namespace

extern "C" HMODULE LoadLibraryA(LPCSTR name) {
    char file[4096];
    LONG r = kdh_library_file(name, file, sizeof file);
    if (r) {
        SetLastError(static_cast<DWORD>(r));
        return nullptr;
    }
    std::string path = file;
    if (path.find('/') == std::string::npos) {
        // Search: KDIO_LIBPATH, the root's system folder, the folder the
        // suite's libraries lie in (this library's own), the dynamic linker.
        std::string found;
        const char *lp = std::getenv("KDIO_LIBPATH");
        std::string dirs = lp ? lp : "";
        char sys[4096];
        if (kdh_host_path("C:\\WINDOWS\\SYSTEM32", sys, sizeof sys) == ERROR_SUCCESS) {
            if (!dirs.empty()) dirs += ':';
            dirs += sys;
        }
        std::string own = own_folder();
        if (!own.empty()) {
            if (!dirs.empty()) dirs += ':';
            dirs += own;
        }
        size_t i = 0;
        while (found.empty() && i <= dirs.size()) {
            size_t j = dirs.find(':', i);
            if (j == std::string::npos) j = dirs.size();
            std::string d = dirs.substr(i, j - i);
            if (!d.empty() && is_file(d + "/" + path)) found = d + "/" + path;
            i = j + 1;
        }
        if (!found.empty()) path = found;
    } else if (!is_file(path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The root's folders hold links to the installed files; opening the
    // file they point to lets a library find the libraries it needs beside
    // it (its RUNPATH is relative to its own folder).
    const std::string asked = path;
    if (char *real = ::realpath(path.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    if (path.find('/') != std::string::npos && !trusted_library(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(loader_mutex);
    void *dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto it = modules.find(dl);
    if (it != modules.end()) {
        ++refs[it->second];
        return it->second;
    }
    // Known before the init check, which may ask for its own file's name.
    std::string opened = opened_name(dl);
    asked_names.emplace(opened, asked);
    if (auto check = reinterpret_cast<int (*)(void)>(own_symbol(dl, KDH_INIT_CHECK_SYMBOL))) {
        if (!check()) {
            asked_names.erase(opened);
            ::dlclose(dl);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
    }
    auto *m = new winhost_module{dl};
    modules[dl] = m;
    refs[m] = 1;
    return m;
}

extern "C" BOOL FreeLibrary(HMODULE module) {
    std::lock_guard<std::recursive_mutex> g(loader_mutex);
    auto it = refs.find(module);
    if (!module || it == refs.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    void *dl = module->dl;
    if (--it->second == 0) {
        refs.erase(it);
        modules.erase(dl);
        asked_names.erase(opened_name(dl));
        delete module;
    }
    ::dlclose(dl);  // one dlclose per successful dlopen
    return TRUE;
}

extern "C" FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    void *dl;
    {
        std::lock_guard<std::recursive_mutex> g(loader_mutex);
        if (!module || !refs.count(module)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        dl = module->dl;
    }
    uintptr_t v = reinterpret_cast<uintptr_t>(name);
    if (v && v < 0x10000) {
        auto *table = reinterpret_cast<const kdh_ordinal *>(own_symbol(dl, KDH_ORDINAL_TABLE_SYMBOL));
        for (; table && table->ordinal; ++table)
            if (table->ordinal == v) return table->address;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void *p = own_symbol(dl, name);
    if (!p) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(p);
}

extern "C" LONG kdh_module_file_name(const void *address, char *out, size_t outsz) {
    if (!address || !out || outsz == 0) return ERROR_INVALID_PARAMETER;
    Dl_info info;
    if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return ERROR_MOD_NOT_FOUND;
    std::string name = info.dli_fname;
    {
        std::lock_guard<std::recursive_mutex> g(loader_mutex);
        auto it = asked_names.find(name);
        if (it != asked_names.end()) name = it->second;
    }
    if (name.size() + 1 > outsz) return ERROR_INSUFFICIENT_BUFFER;
    winhost::copy_text(out, outsz, name);
    return ERROR_SUCCESS;
}

namespace {
std::atomic<bool> process_ending{false};
void note_process_end() { process_ending = true; }
// Registered when this library loads, and this library is never unloaded:
// the handler runs at the process's end only, and before the dynamic
// linker runs the libraries' destructors.
__attribute__((constructor)) void watch_process_end() { std::atexit(note_process_end); }
}  // namespace

extern "C" BOOL kdh_process_ending(void) { return process_ending ? TRUE : FALSE; }
