// The message loop kdsl: units parsed, run, their status posted and their
// responses formatted, message by message until the input ends.
#include "message_loop.h"

#include <cstring>

#include "macro/build.h"
#include "records.h"
#include "status/status.h"
#include "tovl.h"
#include "tree/tree.h"

namespace {

// The state of one kdsl call. The parser fills the context and path, execute runs the unit found
// there, and the three flags tell the loop what to do before it parses the next one.
struct Loop {
    qarto_exec_context c{};
    qarto_header_path path{};
    qarto_parser parser{};
    qarto_mem_region *memory = nullptr;
    // The region's position while still empty; releasing to it drops a unit's parameters and
    // response together.
    void *mark = nullptr;
    const qarto_tree_node *trg = nullptr;
    int trg_form = 0;
    bool start = true;  // the next unit begins a message
    bool skip = false;  // drop the rest of the message first
    bool ended = false; // a handler ended the loop

    // Records any code, but only a command error also drops the rest of the message.
    void post(int code) {
        status_write(c.status, code);
        if (qarto::command_error(code)) skip = true;
    }

    int control(qarto_stream *s, int event) { return s->ops->control(s, &event); }

    // The response of a query that succeeded.
    void respond(const qarto_response_entry *descriptor) {
        // response_state is 0 before the message's first response, 1 after one, and 2 after an
        // indefinite one, behind which nothing more can be sent: a further query gets -15. Two
        // plain queries thus give one response event, the first text, a semicolon and the second
        // text.
        if (c.response_state == 2) {
            status_write(c.status, -15);
            return;
        }
        if (c.response_state == 0) {
            control(c.output, QARTO_CONTROL_RESPONSE);
            c.response_state = 1;
        } else {
            c.output->ops->put_char(c.output, ';');
        }
        int rc = Qformatter(c.output, descriptor, &c);
        if (rc == QARTO_INDEFINITE) {
            c.response_state = 2;
        } else if (rc) {
            status_write(c.status, rc);
            kdsl_pmt(&c, rc);
            start = true;
        }
    }

    // Runs the unit the context holds (node, form, block); `trigger` is
    // false for the "_TRG" node itself, so that it runs once a unit.
    void execute(bool message_ended, bool trigger) {
        // Taken before the handler runs, since it is handed the context and can change these
        // fields.
        int form = static_cast<int>(c.form);
        const qarto_tree_node *node = c.node;
        void *response = nullptr;
        int r = eval_op_info(&c, &response);
        if (r == QARTO_CONTROL_RESET_PATH) {
            sem_root_head(&path, c.root);
        } else if (r == QARTO_CONTROL_END_LOOP) {
            ended = true;
        } else if (r != 0 && r != QARTO_CONTROL_TRIGGER) {
            status_write(c.status, r);
            // When the message has already ended there is nothing left to drop, and skipping would
            // eat the next one.
            if (qarto::command_error(r) && !message_ended) skip = true;
        }
        bool failed = r != 0 && r != QARTO_CONTROL_RESET_PATH && r != QARTO_CONTROL_END_LOOP &&
                      r != QARTO_CONTROL_TRIGGER;
        // c.form is read again after the handler, while form is the value from before. A command
        // whose handler leaves c.form at 1 therefore responds too, and tree_response then looks
        // for the macro's command response.
        if (!failed && c.form == 1) respond(tree_response(node, form));
        // Only now, because the parameters and the response just formatted lie in this memory.
        mem_release(mark, memory);
        if (r == QARTO_CONTROL_TRIGGER && trigger) run_trigger();
    }

    void run_trigger() {
        // Without a _TRG node a trigger does nothing. The parameter block is cleared because no
        // parser fills it, and execute is told not to trigger again, which would recurse.
        if (!trg) return;
        c.node = trg;
        c.form = trg_form;
        int size = trg_form ? trg->query_block : trg->command_block;
        c.parameters = size > 0 ? mem_alloc(size, memory) : nullptr;
        if (c.parameters) std::memset(c.parameters, 0, static_cast<size_t>(size));
        execute(true, false);
    }

    // The output's end of a message: control event 7, then the line feed
    // with END after responses.
    void finish_output() {
        int rc = control(c.output, QARTO_CONTROL_MESSAGE_END);
        if (rc == 0) {
            // The line feed is sent only if the message gave a response. A -14 from the control
            // call is passed over without a status entry; other codes are posted.
            if (c.response_state) c.output->ops->put_char(c.output, QARTO_CODE_PUT_LF_END);
        } else if (rc != -14) {
            post(rc);
        }
    }

    void end_of_message() {
        // The hook runs before the output is finished, but its code is posted after, so the line
        // feed does not wait on it.
        int hook = kdsl_pmt(&c, 0);
        finish_output();
        if (hook) post(hook);
    }
};

}  // namespace

extern "C" {

// Gives -1 for a missing stream, a region that cannot be set up or a -103 from the parser, and 0
// at once without a macro handle; otherwise the result is c.result when a handler ends the loop.
int kdsl(qarto_stream *input, qarto_stream *output, void *parse_memory, int size, const qarto_tree_level *root,
         const qarto_tree_level *common, qarto_status_set *status, qarto_macro_handle *macro,
         qarto_hook_record *hooks) {
    Loop l;
    if (!input || !output || mem_init(parse_memory, size, &l.memory) != 0) return -1;
    if (!macro) return 0;
    l.mark = mem_mark(l.memory);
    l.trg = tree_find_trg(common, &l.trg_form);
    qarto_exec_context &c = l.c;
    c.parse_memory = l.memory;
    c.input = input;
    c.output = output;
    c.status = status;
    c.root = root;
    c.common = common;
    c.macro_memory = qarto::macro_memory_of(macro);
    c.macro = macro;
    c.hooks = hooks;
    parse_open(&l.parser, input, 0, &l.path, &c, l.memory, c.macro_memory, root, common);
    while (!l.ended) {
        // Comes before the skip below: after a command error both flags are set, and the state is
        // reset first and the rest of the message dropped next.
        if (l.start) {
            c.response_state = 0;
            sem_root_head(&l.path, root);
            mem_release(l.mark, l.memory);
            l.start = false;
        }
        if (l.skip) {
            lex_cleanup(input);
            l.skip = false;
        }
        int end = 0;
        int r = parse_message_element(&l.parser, &end);
        switch (r) {
        case 0:
            l.execute(end != 0, true);
            if (end) {
                l.end_of_message();
                l.start = true;
            }
            break;
        // The trigger unit runs outside a message, so start makes the next unit begin again at the
        // root.
        case -101:
            l.start = true;
            l.run_trigger();
            break;
        // No unit to run; only a possible end of message is handled.
        case -100:
            if (end) {
                l.end_of_message();
                l.start = true;
            }
            break;
        // Clears the input, then tells the device clear hook. Responses under way get no line
        // feed, as end_of_message is not called.
        case -102:
            l.control(input, QARTO_CONTROL_INPUT_CLEARED);
            kdsl_dcas(&c);
            l.start = true;
            break;
        case -103: return -1;
        default:
            status_write(status, r);
            if (qarto::command_error(r)) {
                l.skip = true;
                kdsl_pmt(&c, r);
                // Mend: the responses the message gave before the fault
                // still end with their line feed, so a reader waiting for
                // it is not left hanging.
                if (c.response_state) l.finish_output();
                l.start = true;
            } else if (r == -12 || r == -13) {
                // These two codes clear the input and begin a new message without calling the
                // terminator hook.
                l.control(input, QARTO_CONTROL_INPUT_CLEARED);
                l.start = true;
            } else if (end) {
                l.end_of_message();
                l.start = true;
            }
            break;
        }
        // Covers the paths that did not go through execute, where the parser may have allocated
        // before it failed.
        mem_release(l.mark, l.memory);
    }
    return static_cast<int>(c.result);
}

// Code 0 announces a normal end of message, another one the error that cut it short. Without a
// hook the answer is 0.
int kdsl_pmt(qarto_exec_context *context, int code) {
    qarto_hook_record *h = context ? context->hooks : nullptr;
    return h && h->terminator ? h->terminator(h->driver_record, context, code) : 0;
}

int kdsl_dcas(qarto_exec_context *context) {
    qarto_hook_record *h = context ? context->hooks : nullptr;
    if (!h) return 0;
    int rc = h->device_clear ? h->device_clear(h->driver_record, context) : 0;
    if (qarto::Instrument *in = qarto::instrument_of(h->driver_record)) {
        // Interrupts are held so that a handler cannot touch the flag while it is cleared. This
        // comes after the hook, which can still see the flag set.
        iholdintr();
        in->dcl_flag = 0;
        ireleaseintr();
    }
    return rc;
}

// Only the query form gets a response block; a command handler sees a null response. Failing to
// allocate it gives -56 and a node without a handler for the form gives -33; otherwise the
// handler's own code goes back unchanged.
int eval_op_info(qarto_exec_context *context, void **response) {
    const qarto_tree_node *node = context->node;
    int form = static_cast<int>(context->form);
    context->response = nullptr;
    if (form == 1) {
        context->response = mem_alloc(node->response_block, context->parse_memory);
        if (!context->response) {
            if (response) *response = nullptr;
            return -56;
        }
    }
    if (response) *response = context->response;
    qarto_handler handler = qarto::handler_of(node, form);
    if (!handler) return -33;
    void *record = context->hooks ? context->hooks->driver_record : nullptr;
    return handler(record, context->parameters, context->response, context);
}

const qarto_response_entry *tree_response(const qarto_tree_node *node, int form) {
    if (!node) return nullptr;
    // A command macro keeps its response apart from the node's, so it is asked first; other nodes
    // fall through to node->response.
    if (form == 0)
        if (const qarto_response_entry *own = qarto::macro_command_response(node)) return own;
    return node->response;
}

}  // extern "C"

namespace qarto {

int run_message_loop(const MessageLoop &loop) {
    return kdsl(loop.input, loop.output, loop.work, loop.work_size, loop.root, loop.common, loop.status, loop.macro,
                loop.hooks);
}

}  // namespace qarto
