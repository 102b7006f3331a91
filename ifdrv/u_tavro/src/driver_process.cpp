// The process state of the interface driver, its lines and the global
// block's attachment.
#include <cstdio>

#include "driver.h"
#include "ierrno.h"

namespace orbel {

DriverProcess &process() {
    static DriverProcess *p = new DriverProcess;  // outlives the statics: handlers may run at the end
    return *p;
}

void put_msg(const char *format, ...) {
    DriverProcess &p = process();
    if (!p.have_tovl || !p.tovl.put_msg) return;
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    std::string text = line;
    if (text.empty() || text.back() != '\n') text += '\n';
    p.tovl.put_msg(text.c_str());
}

int attach_global() {
    DriverProcess &p = process();
    std::lock_guard l(p.m);
    if (p.global.g) return 0;
    if (DWORD error = global_attach(p.global, true)) {
        put_msg("ORBEL NO SHARED MEMORY LastError %d", static_cast<int>(error));
        return I_ERR_NORSRC;
    }
    return 0;
}

ClientRecord &record_of(const Session &s) { return process().global.g->clients[s.id]; }
LuRecord &lu_of(const Session &s) { return process().global.g->lus[s.lu_index]; }

}  // namespace orbel
