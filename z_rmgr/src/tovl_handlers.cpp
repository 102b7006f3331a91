#include "tovl_handlers.h"

#include "rm_output.h"
#include "rm_run.h"

namespace rmgr {
namespace {

constexpr int32_t kReasonSysReset = 17;
constexpr int32_t kReasonRsrcMgr = 31;

}  // namespace

void rm_errhandler(INST id, int error) {
    CallbackScope scope;
    // igetaddr may fail in turn: not with this handler in place.
    iseterrhandler(nullptr);
    if (id) {
        char *address = nullptr;
        if (igetaddr(id, &address) == 0 && address) {
            rm_error("ERROR: %s: %s\n", address, igeterrstr(error));
        } else {
            const int why = igeterrno();
            rm_error("ERROR: id == %d: %s\n", id, igeterrstr(error));
            rm_error("ERROR: igetaddr() error: %s\n", igeterrstr(why));
        }
    } else {
        rm_error("ERROR: id == 0: %s\n", igeterrstr(error));
    }
    // The run's thread unwinds once the failing call has returned.
    fatal_end();
    iseterrhandler(rm_errhandler);
}

void rm_intrhandler(INST, int32_t reason, int32_t) {
    CallbackScope scope;
    if (reason == kReasonRsrcMgr) {
        run().rm_interrupt = true;
        return;
    }
    if (reason == kReasonSysReset)
        rm_error("rsrcm: SYSRESET OCCURRED, EXITING.\n");
    else
        rm_error("rsrcm: UNEXPECTED INTERRUPT (%ld), EXITING.\n", static_cast<long>(reason));
    fatal_end();
}

}  // namespace rmgr
