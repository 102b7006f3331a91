// The drivers sessions select on the interface: the commander and one
// device driver per address, made on the first selection and shared, and
// the two device tables a device moves between as its sessions' wish for
// SRQ changes.
#include <new>

#include "d_kdib/c_kdib.h"
#include "d_kdib/d_kdib.h"
#include "i_kdib/kdibintf.h"
#include "ierrno.h"

namespace {

int setup_with_key(driver &d, int32_t key) { return d.setup(key, 0, 0, 0, 0, 0, 0, 0, 0); }

}  // namespace

dev *kdibintf::getdev(int primary, int secondary, int) {
    if ((primary < 0 || primary > 31) && primary != KDIB_COMMANDER_KEY) return nullptr;
    // Mend: a secondary below -1 is refused too; it would make a key that
    // splits into another instrument's address.
    if (secondary >= 32 || secondary < -1) return nullptr;
    int32_t key = kdib_device_key(primary, secondary);
    if (primary == KDIB_COMMANDER_KEY) {
        if (commander) {
            commander->gfdevcnt(1);
            return commander;
        }
        c_kdib *c = new (std::nothrow) c_kdib(*this, lu);
        if (!c) {
            pil_log << char(1) << name << ": can't create c_kdib commander driver" << '\n';
            return nullptr;
        }
        if (setup_with_key(*c, key)) {
            pil_log << char(1) << name << ": commander driver setup failed: prim: " << primary
                    << " sec: " << secondary << '\n';
            delete c;
            return nullptr;
        }
        c->devcount = 1;
        kdib_raised raised(intr_level);
        commander = c;
        commander_events = 0;
        return c;
    }
    {
        kdib_raised raised(intr_level);
        driver *found = quiet_devices[key];
        if (!found) found = srq_devices[key];
        if (found) {
            dev *d = static_cast<dev *>(found);
            d->gfdevcnt(1);
            return d;
        }
    }
    d_kdib *d = new (std::nothrow) d_kdib(*this, lu);
    if (!d) {
        pil_log << char(1) << name << ": can't create d_kdib device driver" << '\n';
        return nullptr;
    }
    if (setup_with_key(*d, key)) {
        pil_log << char(1) << name << ": device driver setup failed: prim: " << primary << " sec: " << secondary
                << '\n';
        delete d;
        return nullptr;
    }
    int16_t filed;
    {
        kdib_raised raised(intr_level);
        filed = quiet_devices.insert(key, d);
    }
    if (!filed) {
        pil_log << char(1) << name << ": internal error, hash insert failed" << '\n';
        delete d;
        return nullptr;
    }
    d->devcount = 1;
    return d;
}

void kdibintf::freedev(dev *d) {
    if (!d) return;
    if (d == commander) {
        if (commander->gfdevcnt(-1) > 0) return;
        // Mend: the interrupt path's commander events read commander, so
        // it is taken away with the level raised before it is deleted.
        c_kdib *gone;
        {
            kdib_raised raised(intr_level);
            gone = commander;
            commander = nullptr;
            commander_events = 0;
        }
        delete gone;
        return;
    }
    if (d->gfdevcnt(-1) > 0) return;
    int16_t removed;
    {
        kdib_raised raised(intr_level);
        removed = quiet_devices.remove(d->key, d);
        if (!removed) removed = srq_devices.remove(d->key, d);
    }
    if (!removed) pil_log << char(1) << name << ": internal error hash remove failed" << '\n';
    delete d;
}

int kdibintf::notify_install(driver *target, int, int32_t key, int, uint32_t on, uint32_t, driver *) {
    kdib_raised raised(intr_level);
    if (target && target == commander) commander_events = on != 0;
    if (on) {
        if (!quiet_devices[key]) return xchecksrq(nullptr);
        if (!quiet_devices.remove(key, target)) return fail(I_ERR_INTERNAL, 25);
        if (!srq_devices.insert(key, target)) return fail(I_ERR_INTERNAL, 26);
        return xchecksrq(nullptr);
    }
    if (!srq_devices[key]) return 0;
    if (!srq_devices.remove(key, target)) return fail(I_ERR_INTERNAL, 27);
    if (!quiet_devices.insert(key, target)) return fail(I_ERR_INTERNAL, 28);
    return 0;
}
