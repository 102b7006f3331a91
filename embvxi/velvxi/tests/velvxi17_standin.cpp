// A stand-in of the outside 16-bit driver velvxi17 for the Windows 95
// variant's tests: it records what crosses each entry, hands out mappings
// of a buffer of its own (value = index + 1) and, asked by the test, posts
// WM_USER to the window open was given; its interrupt service calls the
// interrupt trampoline with the installed handler.
#include "standin.h"

#include <cstring>

namespace {

// Fills the 16-bit side's table with entries that mostly note their arguments in one static log
// and return 0. Tests read that log through an exported pointer, so they see the same memory the
// entries write. An interrupt makes a round trip: the exported trigger stores reason and value and
// posts a message to the window kept by open, and the service entry later hands the stored pair to
// the handler kept by install_intr.
velvxi17_standin_log the_log;
char memory[kStandinMappings + 1][64];
void *window = nullptr;
vorba_intr_handler handler = nullptr;
void *handler_arg = nullptr;
int session_word = 0;

int open(void *, int32_t primary, int32_t, int32_t, const char *, const char *, vorba_info *, void **session,
         void *w) {
    ++the_log.opens;
    window = w;
    the_log.window = w;
    // A refused open is still counted and its window kept, but *session stays unwritten.
    if (primary == 99) return 21;  // an address it refuses
    *session = &session_word;
    return 0;
}
int close(void *) { return ++the_log.closes, 0; }
int write(void *, int32_t, uint32_t, const char *, uint32_t count, uint32_t *actual) {
    if (actual) *actual = count;
    return 0;
}
int read(void *, int32_t, uint32_t, uint8_t termchar, char *, uint32_t, uint32_t *actual, int32_t *) {
    the_log.termchar = termchar;
    if (actual) *actual = 0;
    return 0;
}
int docmd(void *, int32_t, uint32_t, int32_t code, int32_t length, int32_t, void *data) {
    the_log.code = code;
    the_log.length = length;
    if (code == 0x40000005) the_log.value = *static_cast<uint16_t *>(data);
    return 0;
}
// N is the slot in the table, so move.call tells which instance ran: 10 for move<10>.
template <int N>
int move(void *, int32_t, uint32_t, uintptr_t source, uint16_t sv, uintptr_t destination, uint16_t dv,
         uint32_t count, int32_t opcode) {
    the_log.move = {N, source, sv, destination, dv, count, opcode};
    return 0;
}
int map(void *, int32_t, uint32_t, int32_t, uint32_t, uint32_t, uint16_t *value, char **start) {
    // The lowest free slot wins, so a cleared log hands out value 1 first and a released value
    // comes round again.
    for (int i = 0; i < kStandinMappings; ++i)
        if (!the_log.mapped[i]) {
            the_log.mapped[i] = 1;
            *value = static_cast<uint16_t>(i + 1);
            *start = memory[i];
            return 0;
        }
    return 9;
}
int unmap(void *, uint16_t value, int32_t, uint32_t, uint32_t) {
    the_log.unmapped = value;
    // The range check keeps 0 and values above 300 from indexing outside mapped; the log notes
    // them all the same.
    if (value >= 1 && value <= kStandinMappings) the_log.mapped[value - 1] = 0;
    return 0;
}
int lock(void *, int32_t, uint32_t) { return 0; }
int unlock(void *) { return 0; }
int install_srq(void *, vorba_srq_handler, void *) { return 0; }
int install_intr(void *, vorba_intr_handler h, void *arg) {
    handler = h;
    handler_arg = arg;
    return 0;
}
int set_intr(void *, int32_t, int32_t) { return 0; }
int tovlinfo(const vorba_tovlinfo *) { return 0; }
// Declared ahead because the table below needs its address, while its body needs to32_ThunkData16.
void interrupt_service();
void intr_enable(int on) { the_log.enabled = on; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) velvxi17_to32 to32_ThunkData16 = {};
// A const object has internal linkage by default; this extern declaration keeps the definition
// below visible to other modules.
__attribute__((visibility("default"))) extern const velvxi17_to16 to16_ThunkData16;
const velvxi17_to16 to16_ThunkData16 = {
    open, close, write, read, docmd,
    {move<0>, move<1>, move<2>, move<3>, move<4>, move<5>, move<6>, move<7>, move<8>, move<9>, move<10>, move<11>},
    map, unmap, lock, unlock, install_srq, install_intr, set_intr, tovlinfo, interrupt_service, intr_enable};

__attribute__((visibility("default"))) velvxi17_standin_log *velvxi17_log() { return &the_log; }

__attribute__((visibility("default"))) int velvxi17_interrupt(int32_t reason, int32_t value) {
    // Stored before the post, since the service may run on another thread as soon as the message
    // is there.
    the_log.reason = reason;
    the_log.value_out = value;
    return to32_ThunkData16.post_message ? to32_ThunkData16.post_message(window, VELVXI17_WM_USER) : 0;
}

}  // extern "C"

namespace {
void interrupt_service() {
    ++the_log.services;
    to32_ThunkData16.intr(handler, handler_arg, the_log.reason, the_log.value_out);
}
}  // namespace
