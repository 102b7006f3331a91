// Binding entries by name, with the list of libraries loaded so far.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kdvisa/errlog.h"
#include "kdvisa/list.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/visaconfig.h"
#include "winhost/loader.h"
#include "winhost/paths.h"

namespace {

// One record per loaded path. It stands for one LoadLibraryA call, which is paid back with one
// FreeLibrary when the record goes.
struct libInfo {
    std::string path;
    HMODULE module;
};

List *osOpenLibList = nullptr;
HMODULE visa32Module = nullptr;

// Loaded on first need and then cached. A failed load leaves the handle null, so the next call
// tries again.
HMODULE visa32() {
    if (!visa32Module) visa32Module = LoadLibraryA("visa32.dll");
    return visa32Module;
}

libInfo *findLoaded(const std::string &path) {
    if (!osOpenLibList) return nullptr;
    // Walks a copy, which has its own cursor. Paths are compared as exact text, so another
    // spelling of the same file gets its own record.
    List it(*osOpenLibList);
    it.reset();
    while (void *e = it.next()) {
        libInfo *info = static_cast<libInfo *>(e);
        if (info->path == path) return info;
    }
    return nullptr;
}

// Loads a library and records it; none (with the status) when it is absent
// or cannot be recorded.
ViStatus loadAndRecord(const std::string &path, HMODULE *out) {
    *out = nullptr;
    if (!osOpenLibList) {
        osOpenLibList = new (std::nothrow) List;
        if (!osOpenLibList) return errLog(VI_ERROR_ALLOC, "osLoadEntryPoint: unable to allocate memory for osOpenLibList");
    }
    HMODULE m = LoadLibraryA(path.c_str());
    // An absent library is no error here: success with a null module sends osLoadEntryPoint on to
    // visa32.
    if (!m) return VI_SUCCESS;
    libInfo *info = new (std::nothrow) libInfo{path, m};
    if (!info) {
        FreeLibrary(m);
        return errLog(VI_ERROR_ALLOC, "osLoadEntryPoint: unable to create libInfo record for '%s'", path.c_str());
    }
    if (osOpenLibList->Insert(info) != 0) {
        delete info;
        FreeLibrary(m);
        return errLog(VI_ERROR_ALLOC, "osLoadEntryPoint: unable to insert handle for '%s'", path.c_str());
    }
    *out = m;
    return VI_SUCCESS;
}

}  // namespace

// Looks for the entry in the named library first and in visa32 second. With flag 1 the driver
// "abc" becomes "<library folder>/abc32.dll"; with another flag the text is used as it stands.
// When neither library has the entry, out stays null and an error is returned.
extern "C" ViStatus osLoadEntryPoint(const char *driver, const char *entry, void **out, ViUInt16 flag) {
    *out = nullptr;
    std::string path;
    if (flag == 1) {
        // The driver text names a file in the library folder, never a path.
        // An empty one names a library that does not exist, so the entry
        // is sought in visa32.
        if (driver[0] && !kdh_is_plain_file_name(driver))
            return errLog(VI_ERROR_SYSTEM_ERROR, "osLoadEntryPoint: '%s' is not a plain library name", driver);
        path = std::string(BaseVISAConfig::getVisaLibDir()) + "/" + driver + "32.dll";
    } else {
        path = driver;
    }
    HMODULE module = nullptr;
    if (libInfo *info = findLoaded(path)) {
        module = info->module;
    } else {
        ViStatus s = loadAndRecord(path, &module);
        if (s != VI_SUCCESS) return s;
    }
    if (!module) module = visa32();
    HMODULE own = visa32();
    FARPROC p = module ? GetProcAddress(module, entry) : nullptr;
    // Skipped when the module is visa32 already, since the same search has just failed there.
    if (!p && own && module != own) {
        p = GetProcAddress(own, entry);
        if (p) warnLog("osLoadEntryPoint: '%s' is statically loaded", entry);
    }
    if (!p) {
        warnLog("osLoadEntryPoint: dllName='%s' errno=%ld", path.c_str(), (long)GetLastError());
        return errLog(VI_ERROR_SYSTEM_ERROR, "osLoadEntryPoint: Can't find '%s'", entry);
    }
    *out = reinterpret_cast<void *>(p);
    return VI_SUCCESS;
}

// The path must be the text the library was recorded under. All loads of one path share a record,
// so a single call ends it for everyone who bound entries through it.
extern "C" void osUnloadLibrary(const char *path) {
    libInfo *info = findLoaded(path);
    if (!info) return;
    // Unlinked before it is deleted, or later searches would read a freed record.
    osOpenLibList->Delete(info);
    FreeLibrary(info->module);
    delete info;
}

extern "C" void osUnloadLibraries(void) {
    if (osOpenLibList) {
        osOpenLibList->reset();
        // The cursor moves over nodes and not records, so deleting a record does not disturb the
        // walk; the nodes go with the list.
        while (void *e = osOpenLibList->next()) {
            libInfo *info = static_cast<libInfo *>(e);
            FreeLibrary(info->module);
            delete info;
        }
        delete osOpenLibList;
        osOpenLibList = nullptr;
    }
    if (visa32Module) FreeLibrary(visa32Module);
    visa32Module = nullptr;
    logForgetTovlEntry();
}
