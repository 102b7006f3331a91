// A client record: one process on one unit, with its per-process event.
#include "link_service.h"

namespace linksvc {

// When no name can be made the event stays null, which the destructor allows for. The event is
// manual-reset and starts unset.
App::App(int32_t logical_unit, uint32_t process) : pid(process) {
    char name[128];
    if (linksvc_event_name(logical_unit, process, name, sizeof name) < 0) return;
    event = CreateEventA(nullptr, TRUE, FALSE, name);
}

App::~App() {
    if (event) CloseHandle(event);
}

bool App::accepts(uint8_t was_srq, int32_t reason, int32_t secval) const {
    // A service request depends on the srq wish alone; reason and secval are ignored.
    if (was_srq) return srq != 0;
    if (reason < 1 || reason > 29) return false;
    // For triggers the enable entry is a bit mask: 0x3 takes secval 0x2 but not 0x4.
    if (reason == LINKSVC_REASON_TRIGGER) return (static_cast<uint32_t>(secval) & enable[LINKSVC_REASON_TRIGGER]) != 0;
    if ((reason >= 4 && reason <= 15) || reason == 19) return false;
    return enable[reason] != 0;
}

CheckAction check_action(bool entry0_normal, bool bno) {
    if (bno) return entry0_normal ? CheckAction::Nothing : CheckAction::DeviceClear;
    return CheckAction::RunResourceManager;
}

}  // namespace linksvc
