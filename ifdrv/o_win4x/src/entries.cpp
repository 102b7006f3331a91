/*
 * Turns each 32-bit entry call of TOVL into one numbered call of the 16-bit driver and carries the
 * result back. The entries share one path: note the calling thread, map pointer arguments through
 * a FarArgs that lives for the call, narrow values where the driver takes 16 bits, and call
 * through c16(). A mapping that fails ends the call with I_ERR_NORSRC before the driver is
 * reached. The interrupt window ties the entries together: open acquires it, a failed open or a
 * successful close releases it, and new handlers are accepted only while it runs.
 */
#include "entries.h"

#include <cstdint>
#include <cstring>

#include "far16.h"
#include "ierrno.h"
#include "isr_window.h"
#include "shim.h"

namespace kdpili {
namespace {

// A session is no address but the driver's 32-bit number, which open widened to pointer size;
// cutting it back loses nothing.
uint32_t sid(void *session) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(session)); }
// Keeps the low half: a primary of -1 reaches the driver as 0xFFFF.
uint16_t low16(int32_t v) { return static_cast<uint16_t>(v); }

kdpili_calls16 &c16() { return to16_ThunkData32; }

int open_entry(void *reserved, int32_t primary, int32_t secondary, int32_t protocol, const char *bracket,
               const char *remote, vorba_info *info, void **session) {
    note_thread();
    FarArgs far;
    // The record's copy with its texts as 16:16 pointers.
    kdpili_info16 copy{};
    if (info) {
        copy.logical_unit = info->logical_unit;
        std::memcpy(copy.synname, info->synname, sizeof copy.synname);
        std::memcpy(copy.cardname, info->cardname, sizeof copy.cardname);
        copy.intftype = info->intftype;
        copy.location = info->location;
        copy.busaddr = info->busaddr;
        // The texts join the same FarArgs as the arguments below, so the single failed() check
        // covers them too.
        for (int i = 0; i < 16; ++i) copy.hwarg[i] = far.add(info->hwarg[i]);
        std::memcpy(copy.reserved, info->reserved, sizeof copy.reserved);
    }
    uint32_t session32 = 0;
    kdpili_far first = far.add(reserved), br = far.add(bracket), rem = far.add(remote);
    kdpili_far rec = far.add(info ? &copy : nullptr), out = far.add(&session32);
    // Checked before the window is acquired, so this return has nothing to release.
    if (far.failed()) return I_ERR_NORSRC;
    kdpili_hwnd16 window = 0;
    if (int r = window_acquire(&window)) return r;
    int result = result16(
        c16().open(first, low16(primary), low16(secondary), low16(protocol), br, rem, rec, out, window));
    if (result != 0) {
        window_release();
        return result;
    }
    *session = reinterpret_cast<void *>(static_cast<uintptr_t>(session32));
    return 0;
}

int close_entry(void *session) {
    note_thread();
    int result = result16(c16().close(sid(session)));
    // Only a successful close gives back what open acquired; after a failed one the window stays.
    if (result == 0) window_release();
    return result;
}

int write_entry(void *session, int32_t flags, uint32_t timeout, const char *buf, uint32_t count, uint32_t *actual) {
    note_thread();
    FarArgs far;
    kdpili_far b = far.add(buf), a = far.add(actual);
    if (far.failed()) return I_ERR_NORSRC;
    return result16(c16().write(sid(session), low16(flags), timeout, b, count, a));
}

int read_entry(void *session, int32_t flags, uint32_t timeout, int32_t termchar, char *buf, uint32_t size,
               uint32_t *actual, int32_t *reason) {
    note_thread();
    int result;
    {
        FarArgs far;
        kdpili_far b = far.add(buf), a = far.add(actual), r = far.add(reason);
        if (far.failed()) return I_ERR_NORSRC;
        result = result16(c16().read(sid(session), low16(flags), timeout, low16(termchar), b, size, a, r));
    }
    if (reason) {
        // The 16-bit reason lies in the first two bytes; widened in place.
        uint16_t r16;
        // The driver does not write the upper two bytes; copying out the lower half and storing it
        // sign-extended replaces them, so 0x0004 gives 4 and 0xFFFF gives -1.
        std::memcpy(&r16, reason, sizeof r16);
        *reason = static_cast<int16_t>(r16);
    }
    return result;
}

int docmd_entry(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width,
                void *data) {
    note_thread();
    FarArgs far;
    kdpili_far d = far.add(data);
    if (far.failed()) return I_ERR_NORSRC;
    // The code passes whole, since one such as 0x20010 does not fit in 16 bits.
    return result16(c16().docmd(sid(session), low16(flags), timeout, static_cast<uint32_t>(code), low16(length),
                                low16(width), d));
}

int map_entry(void *session, int32_t flags, uint32_t timeout, char **address, int32_t space, uint32_t pagestart,
              uint32_t pagecnt) {
    note_thread();
    FarArgs far;
    // Maps the caller's pointer variable, into which the driver stores the window's flat address.
    kdpili_far a = far.add(address);
    if (far.failed()) return I_ERR_NORSRC;
    return result16(
        c16().map(sid(session), low16(flags), timeout, a, static_cast<uint32_t>(space), pagestart, pagecnt));
}

int unmap_entry(void *session, char *address, int32_t space, uint32_t pagestart, uint32_t pagecnt) {
    note_thread();
    FarArgs far;
    // Here the window itself is mapped, not a variable holding it: through map_sl the driver gets
    // back the address that map gave out.
    kdpili_far a = far.add(address);
    if (far.failed()) return I_ERR_NORSRC;
    return result16(c16().unmap(sid(session), a, static_cast<uint32_t>(space), pagestart, pagecnt));
}

int lock_entry(void *session, int32_t flags, uint32_t timeout) {
    note_thread();
    return result16(c16().lock(sid(session), low16(flags), timeout));
}

int unlock_entry(void *session) {
    note_thread();
    return result16(c16().unlock(sid(session)));
}

int install_srq_entry(void *session, vorba_srq_handler handler, void *user) {
    note_thread();
    // The driver runs handlers on the interrupt window's messages, so a new one needs the window.
    // Removing a handler (null) passes regardless.
    if (handler && !window_running()) return I_ERR_NOTSUPP;
    return result16(c16().install_srq(sid(session), handler, user));
}

int install_intr_entry(void *session, vorba_intr_handler handler, void *user) {
    note_thread();
    if (handler && !window_running()) return I_ERR_NOTSUPP;
    return result16(c16().install_intr(sid(session), handler, user));
}

int set_intr_entry(void *session, int32_t reason, int32_t value) {
    note_thread();
    return result16(c16().set_intr(sid(session), low16(reason), static_cast<uint32_t>(value)));
}

int tovlinfo_entry(const vorba_tovlinfo *record) {
    note_thread();
    // Kept before call 1, because the driver may use services that need these callbacks as soon as
    // it is told.
    if (record) keep_tovlinfo(record);
    return static_cast<int>(c16().tovlinfo_given());
}

}  // namespace

void getentry(vorba_table *table, vorba_info *info) {
    table->open = open_entry;
    table->close = close_entry;
    table->write = write_entry;
    table->read = read_entry;
    table->docmd = docmd_entry;
    table->map = map_entry;
    table->unmap = unmap_entry;
    table->lock = lock_entry;
    table->unlock = unlock_entry;
    table->install_srq = install_srq_entry;
    table->install_intr = install_intr_entry;
    table->set_intr = set_intr_entry;
    table->tovlinfo = tovlinfo_entry;
    // None of the numbered calls 0-15 is an abort.
    table->abort = nullptr;
    std::memset(info->cardname, 0, sizeof info->cardname);
    // A longer name is cut; the last byte keeps the null written by memset.
    std::strncpy(info->cardname, build.cardname, sizeof info->cardname - 1);
    info->intftype = build.intftype;
}

}  // namespace kdpili
