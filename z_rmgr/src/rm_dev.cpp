/*
 * Resets device records and hands them out by logical address. Both lookups answer null for an
 * address without a usable device: table_passed relies on table_device for the range and used
 * checks, then adds the self-test status, so callers can loop over all addresses.
 */
#include "rm_dev.h"

#include <cstring>

namespace rmgr {

void dev_empty(dev &d, int la) {
    std::memset(&d, 0, sizeof d);
    d.la = la;
    d.kind = kKindEmpty;
    d.bus = d.slot = d.commander = -1;
    for (int i = 0; i < kLines; ++i) d.handlers[i] = d.interrupters[i] = -1;
    d.bus_kind = d.ext_la = d.ext_kind = d.ext_slot = -1;
    d.la_window = d.a24_window = d.a32_window = d.int_cnfg_reg = d.ttltrg_cnfg_reg = -1;
}

void table_clear(DeviceTable &t) {
    for (int la = 0; la < kAddresses; ++la) {
        t.used[la] = false;
        dev_empty(t.d[la], la);
    }
}

dev *table_device(DeviceTable &t, long la) {
    if (la < 0 || la >= kAddresses || !t.used[la]) return nullptr;
    return &t.d[la];
}

dev *table_passed(DeviceTable &t, long la) {
    dev *d = table_device(t, la);
    return d && d->status == kStatusPassed ? d : nullptr;
}

}  // namespace rmgr
