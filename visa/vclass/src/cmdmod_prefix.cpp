// getDllPrefixName: the module's identification against the list file.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cmdmod_driver.h"
#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "tovl_call.h"
#include "vxipnp_bin.h"
#include "winhost/profile.h"

using vclass::unlocked;

namespace {

constexpr ViUInt32 MODULE_LOCK_MS = 30000;

// The module's "*IDN?" reply, at most CMDMOD_IDN_SIZE - 1 characters; a
// longer reply's rest is read and dropped.
ViStatus askIdentity(const char *name, char reply[CMDMOD_IDN_SIZE]) {
    return unlocked([&] {
        ViSession rm = VI_NULL, vi = VI_NULL;
        ViStatus s = viOpenDefaultRM(&rm);
        if (s < VI_SUCCESS) return s;
        s = viOpen(rm, name, VI_NULL, VI_NULL, &vi);
        // The exclusive lock keeps other sessions from putting their own traffic between the query
        // and the reading of its reply.
        if (s >= VI_SUCCESS) s = viLock(vi, VI_EXCLUSIVE_LOCK, MODULE_LOCK_MS, VI_NULL, VI_NULL);
        if (s >= VI_SUCCESS) {
            // The "%243t" below is 243 characters plus the zero byte; a change of CMDMOD_IDN_SIZE
            // must change that format too.
            static_assert(CMDMOD_IDN_SIZE == 244, "the reply's field width");
            s = viQueryf(vi, "*IDN?\n", "%243t", reply);
            // The caller hands in a zeroed buffer, so the length is defined even when the query
            // stored nothing.
            const size_t n = std::strlen(reply);
            // A full field without a newline means more of the reply is waiting. Of a
            // 300-character reply 243 are kept and the other 57 are read away here, so they cannot
            // turn up as the start of a later answer. The status of this read is not reported.
            if (s >= VI_SUCCESS && n == CMDMOD_IDN_SIZE - 1 && reply[n - 1] != '\n')
                viScanf(vi, "%*t");
            viUnlock(vi);
            viClose(vi);
        }
        // Closes the module's session too when a step above failed.
        viClose(rm);
        return s;
    });
}

// Empty text passes, so the caller tests for an empty prefix first.
bool plainPrefix(const char *p) {
    for (; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
    return true;
}

}  // namespace

ViStatus getDllPrefixName(const char *intfName, ViUInt16 primary, ViUInt16 secondary, char *dir, char *prefix,
                          char *dllName, char *decoration) {
    dir[0] = prefix[0] = dllName[0] = decoration[0] = '\0';
    OsType os = OS_UNKNOWN;
    ViStatus s = GetHardwareType::getOsType(&os);
    if (s != VI_SUCCESS) return s;
    std::string folder;
    if (!vclass::vxipnpBinFolder(os, &folder))
        return errLog(VI_ERROR_SYSTEM_ERROR, "getDllPrefixName: invalid OS type");
    std::snprintf(dir, CMDMOD_DIR_SIZE, "%s", folder.c_str());
    char file[CMDMOD_DIR_SIZE + 16];
    std::snprintf(file, sizeof file, "%s_gpibvxi.ini", dir);
    // The default 0 lets one test catch a missing file, a missing key and an empty list.
    const int entries = static_cast<int>(GetPrivateProfileIntA("GPIB-VXI", "NumEntries", 0, file));
    if (entries <= 0) return errLog(VI_ERROR_SYSTEM_ERROR, "getDllPrefixName: '%s' file missing or invalid", file);

    char name[96];
    // With "GPIB0", primary 9 and secondary 0 the name is "GPIB0::9::0::INSTR"; 0xFFFF drops the
    // secondary part.
    if (secondary == 0xFFFF) std::snprintf(name, sizeof name, "%s::%d::INSTR", intfName, primary);
    else std::snprintf(name, sizeof name, "%s::%d::%d::INSTR", intfName, primary, secondary);
    char reply[CMDMOD_IDN_SIZE] = {};
    s = askIdentity(name, reply);
    if (s < VI_SUCCESS) return errLog(s, "getDllPrefixName: '%s' did not answer *IDN?", name);

    // Sections count from ENTRY0 and the first match ends the search, so an entry with IDNLen 0
    // hides the entries after it.
    for (int i = 0; i < entries; ++i) {
        char section[24], idn[256];
        std::snprintf(section, sizeof section, "ENTRY%d", i);
        GetPrivateProfileStringA(section, "IDNStr", "", idn, sizeof idn, file);
        const int length = static_cast<int>(GetPrivateProfileIntA(section, "IDNLen", 0, file));
        // A length that is negative or not given counts as 0; strncmp then compares nothing and
        // the entry matches.
        if (std::strncmp(reply, idn, static_cast<size_t>(length < 0 ? 0 : length)) != 0) continue;
        GetPrivateProfileStringA(section, "Prefix", "", prefix, CMDMOD_PREFIX_SIZE, file);
        break;
    }
    if (!prefix[0]) return errLog(VI_ERROR_SYSTEM_ERROR, "getDllPrefixName: CmdMod Prefix not found.");
    // The prefix names a library and its entries: a plain name only.
    if (!plainPrefix(prefix)) {
        ViStatus e = errLog(VI_ERROR_SYSTEM_ERROR, "getDllPrefixName: Prefix '%s' is not a library name", prefix);
        // Emptied again so that a refused prefix does not reach the caller along with the failure.
        prefix[0] = '\0';
        return e;
    }
    // The operating-system type picks the file name: prefix KDGPVX gives "KDGPVX32.dll" for
    // OS_WIN95 and OS_WINNT, and "KDGPVX.dll" for types 1 and 3.
    if (os == 1 || os == 3) std::snprintf(dllName, CMDMOD_DLL_SIZE, "%s.dll", prefix);
    else if (os == OS_WIN95 || os == OS_WINNT) std::snprintf(dllName, CMDMOD_DLL_SIZE, "%s32.dll", prefix);
    else if (os == 7) std::snprintf(dllName, CMDMOD_DLL_SIZE, "%s.sl", prefix);
    return VI_SUCCESS;
}
