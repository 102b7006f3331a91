// The dump lines of the TOVL-backed resources and sessions.  Under the
// VISA lock; nothing here calls TOVL.
#include "kdvisa/dumpdev.h"
#include "tovl_rsrc.h"
#include "tovl_session.h"

void TovlRsrc::dump(DumpDev *dev) {
    Resource::dump(dev);
    if (tovlName) dev->printf("TOVL Name:           '%s'", tovlName);
    else dev->printf("TOVL Name:           <null>");
    if (tovlIntfName) dev->printf("TOVL Interface Name: '%s'", tovlIntfName);
    else dev->printf("TOVL Interface Name: <null>");
}

void TovlSession::dump(DumpDev *dev) {
    Session::dump(dev);
    dev->printf("INST id      = %d", static_cast<int>(tovlId));
    dev->printf("INST intfId  = %d", static_cast<int>(tovlIntfId));
    dev->printf("void *procId = 0x%08lx", static_cast<unsigned long>(ownerProcess));
    dev->printf("openList has = %ld entries, %d for this proccess", static_cast<long>(openListLength()),
                static_cast<int>(processTovlSessions()));
}
