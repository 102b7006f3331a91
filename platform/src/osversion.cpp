/*
 * Answers both version queries from one packed value chosen by KDIO_OS_VERSION, with NT4 for an
 * unset or unknown setting. GetVersion returns that value as it is, and GetVersionExA splits it
 * into fields, so the two agree while the variable stays the same.
 */
#include "winhost/osversion.h"

#include <cstdlib>
#include <cstring>

#include "text_util.h"

namespace {

// The answer KDIO_OS_VERSION selects, read at every call.
DWORD os_version() {
    const char *v = std::getenv("KDIO_OS_VERSION");
    if (v) {
        if (winhost::iequals(v, "95") || winhost::iequals(v, "WIN95")) return KDH_VERSION_WIN95;
        if (winhost::iequals(v, "WIN32S")) return KDH_VERSION_WIN32S;
    }
    return KDH_VERSION_NT4;
}

}  // namespace

extern "C" DWORD GetVersion(void) { return os_version(); }

extern "C" BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD v = os_version();
    info->dwMajorVersion = v & 0xFF;
    info->dwMinorVersion = (v >> 8) & 0xFF;
    info->dwPlatformId = v == KDH_VERSION_NT4     ? VER_PLATFORM_WIN32_NT
                         : v == KDH_VERSION_WIN95 ? VER_PLATFORM_WIN32_WINDOWS
                                                  : VER_PLATFORM_WIN32s;
    // GetVersion's high word: the build, below its top bits.
    const DWORD build = (v >> 16) & 0x3FFF;
    // On the Windows 95 platform the build's high word repeats version 4.0, so a build of 950 is
    // reported as 0x040003B6.
    info->dwBuildNumber = info->dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? build | 0x04000000u : build;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}
