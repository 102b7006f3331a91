// libvelvxi31.so: the embedded controller's interface driver for Windows
// 95.  Every entry is passed on to the outside 16-bit driver velvxi17,
// loaded from BaseDir + "\DRIVERS\VELVXI17.DLL"; interrupts come back as
// WM_USER to the library's message thread, which runs the 16-bit driver's
// interrupt service (and so TOVL's handlers).  Mapped addresses are kept
// in a table so that block moves and unmaps pass the 16-bit driver's
// values.
#include <cstdio>
#include <cstring>

#include "ierrno.h"
#include "mapping_table.h"
#include "message_window.h"
#include "thunks.h"
#include "velvxi.h"
#include "winhost/loader.h"
#include "winhost/registry.h"

namespace velvxi31 {
namespace {

// The configuration tool's root key (config_root).
constexpr char kConfigRoot[] = "SOFTWARE\\Korvane-Dulcett\\TOVL\\CurrentVersion";

// driver16 and to16 are set together by kdh_init_check and cleared together on unload. to16 points
// at a record inside the loaded driver, so it must not be used once driver16 has been freed.
HMODULE driver16 = nullptr;
const velvxi17_to16 *to16 = nullptr;
// Copy of the last record given to velvxi_tovlinfo. It starts zeroed, so the wrappers below find
// null members and do nothing until a record arrives.
vorba_tovlinfo callbacks{};
// Opens that succeeded and are not yet closed, plus one in progress. The message window starts
// when an open finds it at 0 and stops when it returns to 0.
int open_count = 0;
MessageWindow window;

// BaseDir of the configuration root, or "." (at most 260 characters).
void base_dir(char *out, DWORD size) {
    // The default goes in first, so a missing key, a missing or non-string value and an empty
    // string all leave ".".
    std::strcpy(out, ".");
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kConfigRoot, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    // n tells the query how much value can hold but is taken from size, so callers must not pass
    // more than 261.
    DWORD type = 0, n = size;
    char value[261] = {};
    if (RegQueryValueExA(key, "BaseDir", nullptr, &type, reinterpret_cast<BYTE *>(value), &n) == ERROR_SUCCESS &&
        type == REG_SZ && value[0])
        std::snprintf(out, size, "%s", value);
    RegCloseKey(key);
}

// Handed to TOVL by register_enable, so that a later switch of interrupts goes straight to the
// 16-bit driver.
void intr_enable(int on) {
    if (to16 && to16->intr_enable) to16->intr_enable(on);
}

void srq_trampoline(vorba_srq_handler handler, void *arg) {
    if (handler) handler(arg);
}
void intr_trampoline(vorba_intr_handler handler, void *arg, int32_t reason, int32_t value) {
    if (handler) handler(arg, reason, value);
}
void register_enable(int on) {
    if (callbacks.register_intr_enable) callbacks.register_intr_enable(intr_enable, on);
}
// Reports 0 (off) while no callback has been supplied.
int get_enable() {
    int state = 0;
    if (callbacks.get_intr_enable) callbacks.get_intr_enable(&state);
    return state;
}
// w must be the window pointer that velvxi_open passed to the 16-bit driver, which hands it back
// here.
int post_message(void *w, uint32_t message) { return static_cast<MessageWindow *>(w)->post(message) ? 1 : 0; }

void interrupt_service() {
    if (to16->interrupt_service) to16->interrupt_service();
}

// A side of a block move: (offset, value) inside a mapping, else as it is.
bool translate(uintptr_t address, uintptr_t &out, uint16_t &value) {
    MappingRecord *r = mapping_holding(address);
    if (!r) {
        out = address;
        value = 0;
        return false;
    }
    // For a mapping that starts at 0x10000000, address 0x10000200 becomes offset 0x200.
    out = address - r->start;
    value = r->value;
    return true;
}

int block_move(void *session, int32_t flags, uint32_t timeout, void *data) {
    velvxi_move m;
    // The caller has already checked that data holds a whole velvxi_move; copying it out also
    // avoids relying on its alignment.
    std::memcpy(&m, data, sizeof m);
    const int32_t op = m.opcode;
    // The opcode's range picks the operation, and the opcode itself is passed on unchanged. For
    // example, -11 with just the source mapped gives call 1 and variant 1, so entry 5 of move. An
    // opcode such as 3 or 13 fits no range and is refused before any address is looked up.
    int call = -1;
    if (op >= -2 && op <= 2) call = 0;
    else if ((op >= 10 && op <= 12) || op == -11 || op == -12) call = 1;
    else if ((op >= 20 && op <= 22) || op == -21 || op == -22) call = 2;
    if (call < 0) return I_ERR_NOTSUPP;
    uintptr_t source = 0, destination = 0;
    uint16_t sv = 0, dv = 0;
    const bool s_mapped = translate(m.source, source, sv), d_mapped = translate(m.destination, destination, dv);
    const int variant = s_mapped ? (d_mapped ? 0 : 1) : (d_mapped ? 2 : 3);
    return to16->move[4 * call + variant](session, flags, timeout, source, sv, destination, dv, m.count, op);
}

}  // namespace
}  // namespace velvxi31

using namespace velvxi31;

extern "C" {

// The thunk data: the 16-bit driver's entries as connected and this
// library's callbacks.
VELVXI_API const velvxi17_to16 *to16_ThunkData32 = nullptr;
// The initialisers are positional and must stay in the field order of velvxi17_to32.
VELVXI_API velvxi17_to32 to32_ThunkData32 = {srq_trampoline, intr_trampoline, register_enable, get_enable,
                                             post_message};

// The library entry: the paths and both thunk connections; a failure
// refuses the load with its message.
VELVXI_API int kdh_init_check(void) {
    char base[261];
    base_dir(base, sizeof base);
    // With a 260-character base each path takes 281 characters, and a message quoting both takes
    // 616, so these sizes leave room.
    char path16[300], path32[300], text[700];
    std::snprintf(path16, sizeof path16, "%s\\DRIVERS\\VELVXI17.DLL", base);
    std::snprintf(path32, sizeof path32, "%s\\DRIVERS\\VELVXI31.DLL", base);
    driver16 = LoadLibraryA(path16);
    to16 = driver16 ? reinterpret_cast<const velvxi17_to16 *>(GetProcAddress(driver16, "to16_ThunkData16")) : nullptr;
    if (!to16) {
        std::snprintf(text, sizeof text, "DllMain():  failure initializing thunks to \"%s\" from \"%s\".", path16,
                      path32);
        show(text);
        // The driver may have loaded without exporting the record, so it still has to be released
        // here.
        if (driver16) FreeLibrary(driver16);
        driver16 = nullptr;
        return 0;
    }
    auto *back = reinterpret_cast<velvxi17_to32 *>(GetProcAddress(driver16, "to32_ThunkData16"));
    if (!back) {
        std::snprintf(text, sizeof text, "DllMain():  failure initializing thunks from \"%s\" to \"%s\".", path16,
                      path32);
        show(text);
        // Clearing both pointers as well keeps the unload routine from freeing the driver a second
        // time.
        FreeLibrary(driver16);
        driver16 = nullptr;
        to16 = nullptr;
        return 0;
    }
    *back = to32_ThunkData32;
    to16_ThunkData32 = to16;
    return 1;
}

__attribute__((destructor)) static void velvxi31_unload() {
    // The window stops first because its thread runs interrupt_service, which calls through to16
    // into the driver freed next.
    window.stop("velvxi_close()");
    if (driver16) FreeLibrary(driver16);
    driver16 = nullptr;
    to16 = nullptr;
}

int velvxi_open(void *reserved, int32_t primary, int32_t secondary, int32_t protocol, const char *bracket,
                const char *remote, vorba_info *info, void **session) {
    if (open_count == 0 && !window.running() && !window.start(interrupt_service)) return I_ERR_NORSRC;
    ++open_count;
    const int e = to16->open(reserved, primary, secondary, protocol, bracket, remote, info, session, &window);
    // A failed open takes back its own count. With one session already open the count goes from 2
    // to 1 and the window keeps running; at 0 it stops again.
    if (e && --open_count == 0) window.stop("velvxi_open()");
    return e;
}

int velvxi_close(void *session) {
    // If the driver refuses the close, the session's mappings and the open count stay as they
    // were.
    if (int e = to16->close(session)) return e;
    free_mappings_of(session);
    if (open_count > 0 && --open_count == 0) window.stop("velvxi_close()");
    return I_ERR_NOERROR;
}

int velvxi_write(void *session, int32_t flags, uint32_t timeout, const char *buffer, uint32_t count,
                 uint32_t *actual) {
    return to16->write(session, flags, timeout, buffer, count, actual);
}

int velvxi_read(void *session, int32_t flags, uint32_t timeout, int32_t termchar, char *buffer, uint32_t size,
                uint32_t *actual, int32_t *reason) {
    // Just the low byte of termchar reaches the driver: 0x10A arrives as 0x0A.
    return to16->read(session, flags, timeout, static_cast<uint8_t>(termchar), buffer, size, actual, reason);
}

int velvxi_docmd(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width,
                 void *data) {
    // Block moves do not go to the driver's docmd; block_move picks one of its move entries
    // instead.
    if (code == 17) {
        if (!data || length < static_cast<int32_t>(sizeof(velvxi_move))) return I_ERR_PARAM;
        return block_move(session, flags, timeout, data);
    }
    if (code == 0x40000005) {
        if (!data || length < 4) return I_ERR_PARAM;
        uintptr_t address = 0;
        // A buffer large enough for a pointer carries the full address. In a 64-bit process, 4 to
        // 7 bytes carry just a 32-bit word, from which address_of_word finds the address.
        if (length >= static_cast<int32_t>(sizeof address)) {
            std::memcpy(&address, data, sizeof address);
        } else {
            uint32_t word = 0;  // the low half of a mapped address
            std::memcpy(&word, data, 4);
            address = address_of_word(word);
        }
        MappingRecord *r = mapping_holding(address);
        if (!r) return I_ERR_BADMAP;
        // The driver receives the mapping's 2-byte value in place of the caller's address, hence
        // the length and width of 2.
        return to16->docmd(session, flags, timeout, code, 2, 2, &r->value);
    }
    if (code == 0x40000007) {
        if (!data || length < static_cast<int32_t>(sizeof(velvxi_slave_memory))) return I_ERR_PARAM;
        // The record is reserved before the driver is called, so a full table fails while there is
        // nothing to undo in the driver.
        MappingRecord *r = take_mapping();
        if (!r) return I_ERR_NORSRC;
        const int e = to16->docmd(session, flags, timeout, code, length, width, data);
        if (e) {
            free_mapping(r);
            return e;
        }
        // Read after the call, so that the record takes the address, size and value as the driver
        // left them.
        velvxi_slave_memory m;
        std::memcpy(&m, data, sizeof m);
        r->session = session;
        r->value = static_cast<uint16_t>(m.reserved);
        r->start = reinterpret_cast<uintptr_t>(m.address);
        // end is the last byte inside the mapping: size 0x1000 at 0x20000 ends at 0x20FFF.
        r->end = r->start + m.size - 1;
        return I_ERR_NOERROR;
    }
    return to16->docmd(session, flags, timeout, code, length, width, data);
}

int velvxi_map(void *session, int32_t flags, uint32_t timeout, char **address, int32_t space, uint32_t pagestart,
               uint32_t pagecnt) {
    if (!address) return I_ERR_PARAM;
    // Reserved first, as for slave memory above; a failed map gives the record back and leaves
    // *address untouched.
    MappingRecord *r = take_mapping();
    if (!r) return I_ERR_NORSRC;
    char *start = nullptr;
    uint16_t value = 0;
    if (int e = to16->map(session, flags, timeout, space, pagestart, pagecnt, &value, &start)) {
        free_mapping(r);
        return e;
    }
    r->session = session;
    r->value = value;
    r->start = reinterpret_cast<uintptr_t>(start);
    // Space 0 spans 64 KB and space 3 spans 64 bytes, whatever pagecnt says. Other spaces count 64
    // KB pages, so 2 pages give 0x1FFFF. Widening pagecnt before the shift keeps large counts from
    // overflowing 32 bits in a 64-bit process.
    const uintptr_t span = space == 0 ? 0xFFFF : space == 3 ? 63 : (uintptr_t{pagecnt} << 16) - 1;
    r->end = r->start + span;
    *address = start;
    return I_ERR_NOERROR;
}

int velvxi_unmap(void *session, char *address, int32_t space, uint32_t pagestart, uint32_t pagecnt) {
    // Any address inside the mapping finds its record, not just the first byte.
    MappingRecord *r = mapping_holding(reinterpret_cast<uintptr_t>(address));
    if (!r) return I_ERR_BADMAP;
    // On failure the record is kept, so the mapping can still be used and unmapped later.
    if (int e = to16->unmap(session, r->value, space, pagestart, pagecnt)) return e;
    free_mapping(r);
    return I_ERR_NOERROR;
}

int velvxi_lock(void *session, int32_t flags, uint32_t timeout) { return to16->lock(session, flags, timeout); }
int velvxi_unlock(void *session) { return to16->unlock(session); }
int velvxi_install_srq(void *session, vorba_srq_handler handler, void *arg) {
    // The library keeps neither handler nor arg; the driver passes both back through
    // srq_trampoline.
    return to16->install_srq(session, handler, arg);
}
int velvxi_install_intr(void *session, vorba_intr_handler handler, void *arg) {
    return to16->install_intr(session, handler, arg);
}
int velvxi_set_intr(void *session, int32_t reason, int32_t value) { return to16->set_intr(session, reason, value); }

int velvxi_tovlinfo(const vorba_tovlinfo *record) {
    // Stored before the driver is told, so its callbacks into this library already see the new
    // record. A null record keeps the earlier callbacks but is still passed on.
    if (record) callbacks = *record;
    return to16->tovlinfo(record);
}

// Both pointers must be valid. In info just the card name and interface type are written; other
// fields keep the caller's contents.
void velvxi_getentry(vorba_table *table, vorba_info *info) {
    table->open = velvxi_open;
    table->close = velvxi_close;
    table->write = velvxi_write;
    table->read = velvxi_read;
    table->docmd = velvxi_docmd;
    table->map = velvxi_map;
    table->unmap = velvxi_unmap;
    table->lock = velvxi_lock;
    table->unlock = velvxi_unlock;
    table->install_srq = velvxi_install_srq;
    table->install_intr = velvxi_install_intr;
    table->set_intr = velvxi_set_intr;
    table->tovlinfo = velvxi_tovlinfo;
    std::snprintf(info->cardname, sizeof info->cardname, "velvxi31");
    info->intftype = VORBA_INTF_VXI;
}

}  // extern "C"
