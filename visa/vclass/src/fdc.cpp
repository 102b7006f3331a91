/*
 * Forwards a session's Fast Data Channel calls to an outside library whose six entries are bound
 * at run time. Each read, write or attribute call goes through open(), which loads the library if
 * needed, opens the channel and keeps its handle; later calls find the handle and go straight to
 * the library. The entry table and its two flags are shared by all channels of the process, while
 * the handle belongs to one object, 0 meaning that no channel is open.
 */
#include "fdc.h"

#include <cstdio>
#include <string>

#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "vxipnp_bin.h"

namespace {

// The FDC library's entries; its channel handle is a 32-bit number.
typedef ViStatus (*FdcOpenFn)(ViSession vi, ViUInt32 *handle);
typedef ViStatus (*FdcCloseFn)(ViUInt32 handle);
typedef ViStatus (*FdcReadFn)(ViUInt32 handle, ViBuf buf, ViUInt32 count, ViUInt32 *retCount);
typedef ViStatus (*FdcWriteFn)(ViUInt32 handle, ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount);
// The caller's value must have the width of the attribute asked for, as the pointer carries no
// size.
typedef ViStatus (*FdcGetAttributeFn)(ViUInt32 handle, ViAttr attribute, void *value);
typedef ViStatus (*FdcSetAttributeFn)(ViUInt32 handle, ViAttr attribute, ViAttrState value);

// Process-wide, under the VISA lock.
struct FdcEntries {
    FdcOpenFn open;
    FdcCloseFn close;
    FdcReadFn read;
    FdcWriteFn write;
    FdcGetAttributeFn getAttribute;
    FdcSetAttributeFn setAttribute;
};
// The pointers may be called only while loaded is true; until then they are null.
FdcEntries entries{};
bool loaded = false;
bool attempted = false;

// A lookup that succeeds with a null pointer counts as a failure too, so a bound slot can be
// called.
template <class F>
bool bind(const std::string &path, const char *name, F *slot) {
    void *p = nullptr;
    if (osLoadEntryPoint(path.c_str(), name, &p, 0) != VI_SUCCESS || !p) return false;
    *slot = reinterpret_cast<F>(p);
    return true;
}

}  // namespace

bool Fdc::isLoaded() { return loaded; }

void Fdc::loadDll() {
    if (attempted) return;
    // Set before anything can fail: a failed load is not tried again in this process.
    attempted = true;
    OsType os = OS_UNKNOWN;
    GetHardwareType::getOsType(&os);
    std::string dir;
    const bool sixteen = os == 1 || os == 3;
    // Leaving here logs nothing, yet it uses up the one attempt.
    if ((!sixteen && os != OS_WIN95 && os != OS_WINNT) || !vclass::vxipnpBinFolder(os, &dir)) return;
    const std::string file = std::string("_FDC") + (sixteen ? "16.dll" : "32.dll");
    std::string path = dir + file;
    // Filled locally and copied to the shared table only when all six entries are bound.
    FdcEntries e{};
    bool ok = bind(path, "fdcOpen", &e.open);
    // Only fdcOpen decides where the library is taken from. Changing path makes the other five
    // lookups use the same place; if fdcOpen is found in the folder but another entry is not, the
    // bare name is not tried.
    if (!ok) {
        // The bare name: the host layer's library search.
        path = file;
        ok = bind(path, "fdcOpen", &e.open);
    }
    ok = ok && bind(path, "fdcClose", &e.close) && bind(path, "fdcRead", &e.read) &&
         bind(path, "fdcWrite", &e.write) && bind(path, "fdcGetAttribute", &e.getAttribute) &&
         bind(path, "fdcSetAttribute", &e.setAttribute);
    if (ok) {
        entries = e;
        loaded = true;
    }
    warnLog("Fdc::loadDll: '%s' %s", file.c_str(), ok ? "loaded successfully." : "failed to load.");
}

Fdc::~Fdc() {
    // A destructor has no way to report the close's status, so it is dropped.
    if (handle && loaded) entries.close(handle);
    handle = 0;
}

ViStatus Fdc::open() {
    if (handle) return VI_SUCCESS;
    if (!loaded) loadDll();
    if (!loaded) return errLog(VI_ERROR_NSUP_ATTR, "Fdc::open: unable to load FDC DLL.");
    ViUInt32 h = 0;
    // The handle goes to a local first: after a failed fdcOpen the member stays 0 and the next
    // operation tries to open again.
    ViStatus s = entries.open(owner->getHandle(), &h);
    if (s < VI_SUCCESS) return errLog(s, "Fdc::open: fdcOpen call to DLL failed");
    handle = h;
    warnLog("Fdc::open: fdcOpen on vi=%ld, handle=0x%lx", (long)owner->getHandle(), (unsigned long)handle);
    // These values serve the log line only. The statuses are ignored, so an attribute that cannot
    // be read shows its initial 0 and does not fail the open.
    ViUInt16 manf = 0;
    ViVersion impl = 0, visaVersion = 0;
    entries.getAttribute(handle, VI_ATTR_RSRC_MANF_ID, &manf);
    entries.getAttribute(handle, VI_ATTR_RSRC_IMPL_VERSION, &impl);
    entries.getAttribute(handle, VI_ATTR_RSRC_SPEC_VERSION, &visaVersion);
    warnLog("Fdc::open: dll info: mfgId=0x%x, implVersion=0x%lx, specVersion=0x%lx", manf, (unsigned long)impl,
            (unsigned long)visaVersion);
    // A success code other than VI_SUCCESS from fdcOpen ends here as VI_SUCCESS, which the callers
    // need because they go on only for exactly that value.
    return VI_SUCCESS;
}

// When the open fails the library is not called and retCount is left unwritten. Success codes
// above VI_SUCCESS are passed on without a log entry.
ViStatus Fdc::read(ViBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    ViStatus s = open();
    if (s == VI_SUCCESS) s = entries.read(handle, buf, count, retCount);
    return s < VI_SUCCESS ? errLog(s, "Fdc::read:") : s;
}

ViStatus Fdc::write(ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    ViStatus s = open();
    if (s == VI_SUCCESS) s = entries.write(handle, buf, count, retCount);
    return s < VI_SUCCESS ? errLog(s, "Fdc::write:") : s;
}

ViStatus Fdc::setAttribute(ViAttr attribute, ViAttrState value) {
    ViStatus s = open();
    if (s == VI_SUCCESS) s = entries.setAttribute(handle, attribute, value);
    return s < VI_SUCCESS ? errLog(s, "Fdc::setAttribute:") : s;
}

ViStatus Fdc::getAttribute(ViAttr attribute, void *value) {
    ViStatus s = open();
    if (s == VI_SUCCESS) s = entries.getAttribute(handle, attribute, value);
    return s < VI_SUCCESS ? errLog(s, "Fdc::getAttribute:") : s;
}
