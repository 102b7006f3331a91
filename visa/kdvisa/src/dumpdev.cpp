// The dump writer and the three dump entries.
#include "kdvisa/dumpdev.h"

#include <cstdarg>
#include <new>
#include <string>

#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/rsrcmgr.h"
#include "kdvisa/vitable.h"
#include "winhost/paths.h"

namespace {

// The process's writer, between opendump and closedump; read and changed
// under the VISA lock.
DumpDev *current = nullptr;

struct VisaLockHeld {
    VisaLockHeld() { osCritEnter(); }
    ~VisaLockHeld() { osCritLeave(); }
    VisaLockHeld(const VisaLockHeld &) = delete;
    VisaLockHeld &operator=(const VisaLockHeld &) = delete;
};

}  // namespace

DumpDev::DumpDev(const char *path) {
    char host[4096];
    // The caller's path names the file as it stands: no shell, no
    // expansion; a Windows path lies below the installation's root.
    if (kdh_host_path(path, host, sizeof host) == 0) file = std::fopen(host, "w");
    if (!file) {
        errLog(VI_ERROR_SYSTEM_ERROR, "Can't open dump file '%s' for writing", path);
        return;
    }
    printf("Dump Time:  %s", kdvisa::timeStamp().c_str());
}

DumpDev::~DumpDev() {
    if (file) std::fclose(file);
}

void DumpDev::printf(const char *format, ...) {
    if (!file) return;
    if (level_ >= MAX_INDENT) std::fprintf(file, "%*s ###", MAX_INDENT, "");
    else std::fprintf(file, "%*s", level_, "");
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
}

void DumpDev::indent(int delta) {
    level_ += delta;
    if (level_ < 0) level_ = 0;
}

void DumpDev::flush() {
    if (file) std::fflush(file);
}

extern "C" {

void opendump(const char *path) {
    DumpDev *made = new (std::nothrow) DumpDev(path ? path : "");
    if (!made) {
        errLog(VI_ERROR_ALLOC, "Can't open dumpfile '%s'", path ? path : "");
        return;
    }
    made->printf("WXL Data Structures Dump File");
    VisaLockHeld held;
    // The writer replaced is not written to again: its file is closed.
    delete current;
    current = made;
}

void dumpall(const char *title) {
    VisaLockHeld held;
    DumpDev *dev = current;
    if (!dev) {
        errLog(VI_ERROR_SYSTEM_ERROR, "No open dumpfile");
        return;
    }
    warnLog("Beginning dump of defaultRM, et.al.\n");
    dev->printf("%s: Dump of all WXL Data Structures", title ? title : "");
    dev->indent(3);
    if (RsrcMgr *manager = RsrcMgr::defaultManager()) manager->dump(dev);
    else dev->printf("No DefaultRM exists");
    if (ViTable *table = currentViTable()) table->dump(dev);
    dev->indent(-3);
    dev->flush();
    warnLog("Completed dump\n");
}

void closedump(void) {
    VisaLockHeld held;
    delete current;
    current = nullptr;
}

}  // extern "C"
