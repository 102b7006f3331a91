#include "winhost/osversion.h"

#include <cstdlib>

#include "text_util.h"

extern "C" DWORD GetVersion(void) {
    const char *v = std::getenv("KDIO_OS_VERSION");
    if (v) {
        if (winhost::iequals(v, "95") || winhost::iequals(v, "WIN95")) return KDH_VERSION_WIN95;
        if (winhost::iequals(v, "WIN32S")) return KDH_VERSION_WIN32S;
    }
    return KDH_VERSION_NT4;
}
