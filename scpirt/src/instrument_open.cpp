// os_open: an instrument from an address and a driver's header function.
#include <cstdio>

#include "init.h"
#include "instrument.h"
#include "macro.h"
#include "status/status.h"
#include "tovl.h"

namespace qarto {
namespace {

constexpr int QUEUE_ENTRIES = 30;
constexpr int MACRO_BYTES = 8192;

// What the header function answered when the instrument was asked for.
struct Sizes {
    uint32_t parse_bytes;
    int32_t registers;
    const qarto_status_row *table;
    qarto_startup_fn startup;
    int32_t record_bytes;
};

// One request with a zeroed 8-byte answer cell; false when refused.
template <class T, class... Args>
bool ask(qarto_header_fn fn, int code, T *out, Args... args) {
    union {
        uint64_t cell;
        T value;
    } answer{};
    if (fn(code, &answer.cell, args...) != 0) return false;
    *out = answer.value;
    return true;
}

bool ask_sizes(qarto_header_fn fn, Sizes *s) {
    return ask(fn, QARTO_REQ_PARSE_BYTES, &s->parse_bytes) && ask(fn, QARTO_REQ_REGISTERS, &s->registers) &&
           ask(fn, QARTO_REQ_STATUS_TABLE, &s->table) && ask(fn, QARTO_REQ_STARTUP, &s->startup) &&
           ask(fn, QARTO_REQ_RECORD_BYTES, &s->record_bytes, 0, 0, 1);
}

// The optional answers: each kept only when given.
void ask_optional(qarto_header_fn fn, Instrument *in) {
    ask(fn, QARTO_REQ_TREE_ROOT, &in->root);
    ask(fn, QARTO_REQ_COMMON_LEVEL, &in->common);
    ask(fn, QARTO_REQ_DCL_CALLBACK, &in->dcl_callback);
    ask(fn, QARTO_REQ_DCL_ARGUMENT, &in->dcl_argument);
}

int fail(int open_error, int tovl_error) {
    process().open_error = open_error;
    if (tovl_error) icauseerr(0, tovl_error, 1);
    return 0;
}

// The execution context with its status-byte object, parse memory,
// default hook record, status set and macro area; 0 or the open error.
int build_context(Instrument *in, const Sizes &sizes) {
    void *record = in->head.driver_record;
    qarto_stream *status_byte = status_byte_make(record);
    if (!status_byte) return QARTO_OPEN_STATUS_BYTE;
    auto *c = static_cast<qarto_exec_context *>(os_mem_calloc2(sizeof(qarto_exec_context), record));
    if (!c) return QARTO_OPEN_NO_MEMORY;
    in->head.context = c;
    c->input = c->output = status_byte;
    int parse_bytes = static_cast<int>(sizes.parse_bytes & 0xFFFF);
    void *parse = os_mem_alloc2(parse_bytes, record);
    if (!parse || mem_init(parse, parse_bytes, &c->parse_memory) != 0) return QARTO_OPEN_NO_MEMORY;
    auto *hooks = static_cast<qarto_hook_record *>(os_mem_calloc2(sizeof(qarto_hook_record), record));
    if (!hooks) return QARTO_OPEN_STATUS_SET;
    hooks->driver_data = QARTO_DRIVER_DATA(record);
    hooks->driver_record = record;
    c->hooks = hooks;
    // A driver that asks for fewer than the three standard registers (or
    // more than OPER) gets no status set rather than one its status codes
    // would write past.
    if (sizes.registers < 3 || sizes.registers > 4) return QARTO_OPEN_STATUS_SET;
    if (status_open(&c->status, sizes.registers, QUEUE_ENTRIES, sizes.table, hooks) != 0)
        return QARTO_OPEN_STATUS_SET;
    status_register_init(c->status, 0, 0, 0, 0, 0, status_byte);
    status_register_init(c->status, 1, 0xFFFF, 0, 0, 32, status_byte);
    status_register_init(c->status, 2, 0xFFFF, 0, 0, 8, status_byte);
    if (sizes.registers > 3) status_register_init(c->status, 3, 0xFFFF, 0, 0, 128, status_byte);
    c->root = in->root;
    c->common = in->common;
    c->macro_depth = 1;
    c->compiled_path = 1;
    in->parse_mark = mem_mark(c->parse_memory);
    void *macro_memory = os_mem_alloc2(MACRO_BYTES, record);
    c->macro = macro_memory ? macro_open(macro_memory, MACRO_BYTES, 0, in->root) : nullptr;
    if (!c->macro) return QARTO_OPEN_NO_MEMORY;
    c->macro_memory = c->macro->memory;
    return 0;
}

}  // namespace
}  // namespace qarto

extern "C" int os_open(const char *address, qarto_header_fn header_fn) {
    using namespace qarto;
    Process &p = process();
    if (!started()) {
        std::fputs("error: INST_OPEN before INST_STARTUP\n", stderr);
        return fail(QARTO_OPEN_NOT_STARTED, 0);
    }
    p.open_error = 0;
    Sizes sizes{};
    if (!header_fn || !ask_sizes(header_fn, &sizes) || sizes.record_bytes < 0)
        return fail(QARTO_OPEN_REFUSED_REQUEST, I_ERR_NOTSUPP);

    auto *in = static_cast<Instrument *>(os_mem_calloc(sizeof(Instrument)));
    if (!in) return fail(QARTO_OPEN_NO_MEMORY, I_ERR_NORSRC);
    in->startup = sizes.startup;
    iholdintr();
    ask_optional(header_fn, in);
    void *record = os_mem_calloc(sizes.record_bytes + 8);
    if (!record) {
        discard_instrument(in);
        ireleaseintr();
        return fail(QARTO_OPEN_NO_MEMORY, I_ERR_NORSRC);
    }
    QARTO_DRIVER_SLOT(record, 0) = in;
    in->head.driver_record = record;
    if (int error = build_context(in, sizes)) {
        discard_instrument(in);
        ireleaseintr();
        return fail(error, I_ERR_NORSRC);
    }

    in->cards = static_cast<Card *>(pos_open_cards(record, in, address));
    if (!in->cards) {
        discard_instrument(in);
        ireleaseintr();
        return 0;  // the open error and TOVL error are the cards'
    }
    in->id = in->cards->session;
    in->la = in->cards->la;
    in->interface = interface_of(in->id);
    if (!in->interface) {
        pos_close_cardlist(in->cards);
        discard_instrument(in);
        ireleaseintr();
        return 0;
    }
    ireleaseintr();

    if ((pos_validate_cardset(in, header_fn) & 0xFFFF) == 0) {
        pos_close_cardlist(in->cards);
        // Mend: the allocation chain (status set, parse and macro memory,
        // card records) goes with the instrument, not only the records.
        discard_instrument(in);
        return fail(QARTO_OPEN_REFUSED_SET, I_ERR_BADADDR);
    }
    if (in->startup) in->startup(record);
    p.last_opened = in->id;
    return in->id;
}
