// The selectable driver: command dispatch and the generic command table.
#include <cstring>

#include "backbone_internal.h"

namespace {

// The commands every selectable driver answers, looked up first.
const docmd_entry generic_commands[] = {
    pil_docmd<selectable_driver>(7, &selectable_driver::docmd_sesstype, 0, 0, 0, 0),
    pil_docmd<selectable_driver>(6, &selectable_driver::docmd_intftype, 0, 0, 0, 0),
    pil_docmd<selectable_driver>(13, &selectable_driver::docmd_gatewaytype, 0, 0, 0, 0),
    pil_docmd<selectable_driver>(9, &selectable_driver::docmd_getlu, 0, 0, 0, 0),
    pil_docmd<selectable_driver>(12, &selectable_driver::docmd_sihint, 1, 1, 1, 0),
    pil_docmd<selectable_driver>(18, &selectable_driver::docmd_visasess, 0, 0, 0, 0),
    docmd_entry{0, nullptr, 0, 0, 0, 0},
};

const docmd_entry *find_command(const docmd_entry *table, int32_t command) {
    for (const docmd_entry *e = table; e->handler; ++e)
        if (e->key == command) return e;
    return nullptr;
}

// A 32-bit answer into the command's data; 5 when the data cannot hold it.
int put_word(int length, void *data, int32_t value) {
    if (!data || length < 4) return I_ERR_PARAM;
    std::memcpy(data, &value, sizeof value);
    return 0;
}

// What a command took around its handler, given back in reverse order
// when it ends.
// Mend: also when a handler lets a raised status escape, so the grabs are
// released and the timer disarmed before it goes on up.
struct command_scope {
    selectable_driver &self;
    session &s;
    bool own_grab = false;
    selectable_driver *parent_grab = nullptr;
    ~command_scope() {
        self.unsettimer(s);
        if (parent_grab) parent_grab->release_driver();
        if (own_grab) self.release_driver();
    }
};

}  // namespace

selectable_driver::selectable_driver(int32_t kind, const char *name, int16_t modnum, int32_t intftype, int32_t lu)
    : driver(kind, name, modnum), lu(lu), intftype(intftype) {}

selectable_driver::~selectable_driver() = default;

int selectable_driver::bdocmd(session &s, int32_t command, int length, void *data) {
    const docmd_entry *e = find_command(generic_commands, command);
    if (!e) {
        if (!commands) return fail(I_ERR_NOTSUPP, -11);
        e = find_command(commands, command);
        if (!e) return fail(I_ERR_NOTSUPP, -12);
    }
    if (e->settimer) {
        // Mend: no free timer fails the command (9) rather than let it wait
        // without the limit its caller set.
        if (int r = settimer(s)) return r;
    }
    command_scope scope{*this, s};
    if (e->lock_check) {
        if (int r = lock_check(s)) return r;
    }
    if (e->grab_self) {
        if (int r = grab_driver(s)) return r;
        scope.own_grab = true;
    }
    // An interface's parent is a bus, which has nothing to grab.
    if (e->grab_parent) {
        if (selectable_driver *up = xb::selectable_parent(*this)) {
            if (int r = up->grab_driver(s)) return r;
            scope.parent_grab = up;
        }
    }
    return (this->*(e->handler))(s, length, data);
}

int selectable_driver::iabort(session &) { return I_ERR_NOTSUPP; }

void selectable_driver::timeoutproc() {}

int32_t selectable_driver::gfdevcnt(int n) { return devcount += n; }

int selectable_driver::docmd_sesstype(session &, int length, void *data) {
    int32_t type;
    switch (kind) {
    case PIL_KIND_DEVICE: type = 2; break;
    case PIL_KIND_INTERFACE: type = 1; break;
    case PIL_KIND_COMMANDER: type = 3; break;
    default: return fail(I_ERR_INTERNAL, -13);
    }
    return put_word(length, data, type);
}

int selectable_driver::docmd_intftype(session &, int length, void *data) { return put_word(length, data, intftype); }

int selectable_driver::docmd_gatewaytype(session &, int length, void *data) { return put_word(length, data, 0); }

int selectable_driver::docmd_getlu(session &, int length, void *data) { return put_word(length, data, lu); }

int selectable_driver::docmd_sihint(session &, int length, void *data) {
    static const int32_t methods[] = {0, 0x10, 0x20, 0x30, 0x110, 0x100};
    int16_t value;
    if (!data || length < int(sizeof value)) return I_ERR_PARAM;
    std::memcpy(&value, data, sizeof value);
    if (value < 0 || value > 5) return I_ERR_PARAM;
    sihint = methods[value];
    return 0;
}

int selectable_driver::docmd_visasess(session &s, int, void *) {
    s.visa_session = 1;
    return 0;
}
