// bindCmdModDriver: the command-module library's entries by name.
#include <cstdio>
#include <string>

#include "cmdmod_driver.h"
#include "kdvisa/oslayer.h"

namespace {

// Looks up one entry under the name made of decoration, prefix, '_' and entry: with an empty
// decoration, prefix KDGPVX and "open" give "KDGPVX_open". The 64 bytes are enough, since the
// longest parts (15, 9, 1 and the 13 of "assertTrigger") make 38 characters. The slot is written
// only on success.
template <class F>
ViStatus bindOne(const std::string &path, const char *decoration, const char *prefix, const char *entry, F *slot) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%s_%s", decoration, prefix, entry);
    void *p = nullptr;
    ViStatus s = osLoadEntryPoint(path.c_str(), name, &p, 0);
    if (s == VI_SUCCESS) *slot = reinterpret_cast<F>(p);
    return s;
}

}  // namespace

ViStatus bindCmdModDriver(CmdModDriver *d, const char *intfName, ViUInt16 primary, ViUInt16 secondary,
                          bool withMoveVxi) {
    // A loaded table is kept whatever the other arguments say, so one bound without moveVXI does
    // not gain it from a later call.
    if (d->loaded) return VI_SUCCESS;
    char dir[CMDMOD_DIR_SIZE], prefix[CMDMOD_PREFIX_SIZE], dll[CMDMOD_DLL_SIZE], decoration[CMDMOD_DECORATION_SIZE];
    ViStatus s = getDllPrefixName(intfName, primary, secondary, dir, prefix, dll, decoration);
    if (s != VI_SUCCESS) return s;
    // dir already ends in a separator, so the two parts are simply joined.
    const std::string path = std::string(dir) + dll;
    // Entries are gathered in a local table; a failure halfway leaves the caller's table as it
    // was.
    CmdModDriver t;
    const char *dec = decoration;
    // The chain stops at the first lookup that fails, with its status in s. Without withMoveVxi
    // the last lookup is skipped and moveVXI stays null although the table counts as loaded.
    if ((s = bindOne(path, dec, prefix, "revision", &t.revision)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "open", &t.open)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "close", &t.close)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "numDevs", &t.numDevs)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "getDevs", &t.getDevs)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "getDevInfo", &t.getDevInfo)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "assertTrigger", &t.assertTrigger)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "out", &t.out)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "in", &t.in)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "moveIn", &t.moveIn)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "moveOut", &t.moveOut)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "mapAddress", &t.mapAddress)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "unmapAddress", &t.unmapAddress)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "poke", &t.poke)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "peek", &t.peek)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "memAlloc", &t.memAlloc)) != VI_SUCCESS ||
        (s = bindOne(path, dec, prefix, "memFree", &t.memFree)) != VI_SUCCESS ||
        (withMoveVxi && (s = bindOne(path, dec, prefix, "moveVXI", &t.moveVXI)) != VI_SUCCESS))
        return s;
    t.loaded = 1;
    *d = t;
    return VI_SUCCESS;
}
