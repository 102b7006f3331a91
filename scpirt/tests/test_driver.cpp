/*
 * Plays the driver side for the run time's tests: test_header_fn answers the run time's requests,
 * and the command tree it hands out leads to handlers that only record. Requests, calls and
 * counters all land in the single TestDriver object behind driver(), and the answers come from its
 * fields, so a test sets fields first, runs commands, then reads the records. Nothing here clears
 * that object between tests. The tree is built from constant tables, leaves first, because each
 * node points to its level and each level to its nodes.
 */
#include "test_driver.h"

#include <cstdarg>
#include <algorithm>
#include <cstring>

namespace qartotest {
namespace {

// Keeps the driver record for the test to compare and puts the description's address in the
// record's slot. The const_cast only fits the slot's type; the description is a constant object
// and must not be written through it.
int startup(void *driver_record) {
    ++driver().startups;
    driver().startup_record = driver_record;
    QARTO_DRIVER_SLOT(driver_record, QARTO_DRIVER_DESCRIPTION_SLOT) = const_cast<qarto_description *>(&test_description);
    return 0;
}

// Ignores both arguments, so the 77 answered to QARTO_REQ_DCL_ARGUMENT is not checked here.
int device_clear(void *, int32_t) {
    ++driver().dcl_calls;
    return 0;
}

// ---- The root's recording handlers ----

// The bytes of a block to record: 64, or fewer when it is the last piece
// of the parse or macro memory it was taken from.
size_t recordable(const void *block, const qarto_exec_context *context) {
    // A region's bytes run from its own address up to its free pointer. A block 24 bytes below
    // free gives min(64, 24) = 24, which keeps the copy off memory not yet handed out; a block in
    // neither region counts as 64.
    auto *p = static_cast<const char *>(block);
    for (const qarto_mem_region *r : {context->parse_memory, context->macro_memory})
        if (r && p >= reinterpret_cast<const char *>(r) && p < r->free)
            return std::min<size_t>(64, static_cast<size_t>(r->free - p));
    return 64;
}

// The tag is a template argument because a tree node holds a bare function pointer with no user
// data; each tag thus gets a function of its own.
template <int Tag>
int recorder(void *, void *parameters, void *response, qarto_exec_context *context) {
    TestDriver::Call call{Tag, static_cast<int>(context->form), {}};
    if (parameters) {
        auto *p = static_cast<char *>(parameters);
        call.block.assign(p, p + recordable(p, context));
    }
    driver().calls.push_back(call);
    // Form 0 is the command form. The parameter's value lies at offset 8 of the block, and word()
    // gives 0 when fewer than 10 bytes were recorded.
    if (Tag == TAG_VOLT && call.form == 0) driver().volt = call.word(8);
    if (response) {
        // VOLT? answers the value last set, while another query answers its own tag: MEAS? reaches
        // DC and reads 5, so the reply alone shows which node ran.
        int16_t v = Tag == TAG_VOLT ? driver().volt : static_cast<int16_t>(Tag);
        std::memcpy(response, &v, sizeof v);
    }
    // Only RES can be made to fail, through the result field; the call has been recorded by then.
    return Tag == TAG_RES ? driver().result : 0;
}

// Writes two pointers, the query text and then the prefix, 16 bytes with 64-bit pointers as
// learn_response declares. The texts themselves are not copied.
int learn_q(void *, void *, void *response, qarto_exec_context *) {
    const char *field[2] = {driver().learn, driver().learn_prefix};
    std::memcpy(response, field, sizeof field);
    return 0;
}

int trigger(void *, void *, void *, qarto_exec_context *) {
    ++driver().triggers;
    return driver().trg_result;
}

// Brings handlers and converters of differing signatures to one pointer type for the tables;
// whoever calls one must cast it back to its true type.
template <class F>
qarto_routine routine(F f) {
    return reinterpret_cast<qarto_routine>(f);
}
// Needed because reinterpret_cast does not accept nullptr; with this overload CONVERTERS can wrap
// an empty slot like a filled one.
qarto_routine routine(std::nullptr_t) { return nullptr; }

#define CONVERTERS(decimal, string, character, block, non_decimal, expression)                                  \
    {routine(decimal), routine(string), routine(character), routine(block), routine(non_decimal), routine(expression)}

const qarto_param_descriptor number = {8, 0, nullptr, nullptr,
                                       CONVERTERS(param_int16, nullptr, nullptr, nullptr, param_non_decimal, nullptr)};
// Differs from number only in its second field, 1 instead of 0, and serves as the second parameter
// of X.
const qarto_param_descriptor optional_number = {
    8, 1, nullptr, nullptr, CONVERTERS(param_int16, nullptr, nullptr, nullptr, param_non_decimal, nullptr)};
const qarto_param_descriptor label = {16, 0, nullptr, nullptr,
                                      CONVERTERS(nullptr, param_macro_string, nullptr, nullptr, nullptr, nullptr)};
// Fills both the string and the block slot, so a macro body may come in either form, while label
// has a string converter alone.
const qarto_param_descriptor body = {16, 0, nullptr, nullptr,
                                     CONVERTERS(nullptr, param_macro_string, nullptr, param_macro_block, nullptr,
                                                nullptr)};
// A list entry holds the next entry and then its own descriptor, so lists are defined tail first:
// two_numbers is number followed by optional_number.
const qarto_param_list one_number = {nullptr, &number};
const qarto_param_list second_optional = {nullptr, &optional_number};
const qarto_param_list two_numbers = {&second_optional, &number};
const qarto_param_list one_label = {nullptr, &label};
const qarto_param_list label_body_tail = {nullptr, &body};
const qarto_param_list label_body = {&label_body_tail, &label};

// A row with a null formatter ends each response table.
const qarto_response_entry int16_response[] = {{form_int16_nr1, 8, nullptr}, {nullptr, 0, nullptr}};
const qarto_response_entry idn_response[] = {{form_arb_ascii, 16, nullptr}, {nullptr, 0, nullptr}};
// Two fields of 8 bytes each make the 16 that err_node gives as its response size.
const qarto_response_entry err_response[] = {
    {form_int32_nr1, 8, nullptr}, {form_str_quoted, 8, nullptr}, {nullptr, 0, nullptr}};
const qarto_response_entry block_response[] = {{form_def_block, 16, nullptr}, {nullptr, 0, nullptr}};
const qarto_response_entry learn_response[] = {{form_lrn_special, 16, nullptr}, {nullptr, 0, nullptr}};
const qarto_response_entry lmc_response[] = {{form_lmc_special, 8, nullptr}, {nullptr, 0, nullptr}};

// {keyword, subtree, command, its list and block, query, its list and
// block, response, its block, implied}
#define NODE(name, keyword, sub, cmd, cmd_list, query, query_list, response, response_bytes)                    \
    const qarto_tree_node name = {keyword, sub, cmd, cmd_list, 0, query, query_list, 0, response, response_bytes, -1}

// ---- The common level ----
NODE(cls_node, "CLS\0", nullptr, com_cls, nullptr, nullptr, nullptr, nullptr, 0);
NODE(dmc_node, "DMC\0", nullptr, com_dmc2, &label_body, nullptr, nullptr, nullptr, 0);
NODE(emc_node, "EMC\0", nullptr, com_emc, &one_number, com_emc_q, nullptr, int16_response, 8);
NODE(ese_node, "ESE\0", nullptr, com_ese, &one_number, com_ese_q, nullptr, int16_response, 8);
NODE(esr_node, "ESR\0", nullptr, nullptr, nullptr, com_esr_q, nullptr, int16_response, 8);
NODE(gmc_node, "GMC\0", nullptr, nullptr, nullptr, com_gmc_q, &one_label, block_response, 16);
NODE(idn_node, "IDN\0", nullptr, nullptr, nullptr, com_idn_q, nullptr, idn_response, 16);
NODE(lmc_node, "LMC\0", nullptr, nullptr, nullptr, com_lmc_q, nullptr, lmc_response, 8);
NODE(lrn_node, "LRN\0", nullptr, nullptr, nullptr, learn_q, nullptr, learn_response, 16);
NODE(pmc_node, "PMC\0", nullptr, com_pmc, nullptr, nullptr, nullptr, nullptr, 0);
NODE(rmc_node, "RMC\0", nullptr, kdsl_pim, &one_label, nullptr, nullptr, nullptr, 0);
NODE(sre_node, "SRE\0", nullptr, com_sre, &one_number, com_sre_q, nullptr, int16_response, 8);
NODE(stb_node, "STB\0", nullptr, nullptr, nullptr, com_stb_q, nullptr, int16_response, 8);
NODE(trg_node, "_TRG\0", nullptr, trigger, nullptr, nullptr, nullptr, nullptr, 0);
// The count appears as the type's argument and again as the second field, and both must match the
// number of pointers. The third field is the index of the default node, -1 for none. Keywords
// stand in ascending order, with _TRG last because '_' sorts after the capital letters.
const QARTO_TREE_LEVEL_TYPE(14) common_level = {1, 14, -1,
                                                {&cls_node, &dmc_node, &emc_node, &ese_node, &esr_node, &gmc_node,
                                                 &idn_node, &lmc_node, &lrn_node, &pmc_node, &rmc_node, &sre_node, &stb_node,
                                                 &trg_node}};

// Levels with different node counts are different types; the cast gives them the one pointer type
// a node can hold.
#define LEVEL(level) reinterpret_cast<const qarto_tree_level *>(&level)

// ---- The root (its default node MEASure): A:B, A:B:C, A:C and C, CHANnel<n>, DIGit<n>, MEASure (default DC),
// the query-only QONLy, RES, SYSTem:ERRor?, VOLTage and X ----
NODE(abc_node, "C\0", nullptr, recorder<TAG_ABC>, &one_number, nullptr, nullptr, nullptr, 0);
const QARTO_TREE_LEVEL_TYPE(1) b_level = {11, 1, -1, {&abc_node}};
NODE(b_node, "B\0", LEVEL(b_level), recorder<TAG_AB>, &one_number, nullptr, nullptr, nullptr, 0);
NODE(ac_node, "C\0", nullptr, recorder<TAG_AC>, &one_number, nullptr, nullptr, nullptr, 0);
const QARTO_TREE_LEVEL_TYPE(2) a_level = {10, 2, -1, {&b_node, &ac_node}};
NODE(a_node, "A\0", LEVEL(a_level), nullptr, nullptr, nullptr, nullptr, nullptr, 0);
NODE(c_node, "C\0", nullptr, recorder<TAG_C>, &one_number, nullptr, nullptr, nullptr, 0);
NODE(chan_node, "CHAN*\0NEL\0", nullptr, recorder<TAG_CHAN>, &one_number, nullptr, nullptr, nullptr, 0);
// A suffix node marked by its implied value -2 instead of a "*".
const qarto_tree_node dig_node = {"DIG\0IT\0", nullptr, recorder<TAG_DIG>, &one_number, 0, nullptr, nullptr, 0,
                                  nullptr, 0, -2};
NODE(dc_node, "DC\0", nullptr, nullptr, nullptr, recorder<TAG_DC>, nullptr, int16_response, 8);
// Default index 0 selects dc_node, which is how MEAS? without a further keyword arrives at DC.
const QARTO_TREE_LEVEL_TYPE(1) meas_level = {3, 1, 0, {&dc_node}};
// The keyword holds the short form, a NUL, and the rest of the long form, MEAS and URE; the
// literal's own NUL after the written one closes it.
NODE(meas_node, "MEAS\0URE\0", LEVEL(meas_level), nullptr, nullptr, nullptr, nullptr, nullptr, 0);
NODE(qonl_node, "QONL\0Y\0", nullptr, nullptr, nullptr, recorder<TAG_QONL>, nullptr, int16_response, 8);
// Command and query share one recorder; the form kept with each call tells them apart.
NODE(res_node, "RES\0", nullptr, recorder<TAG_RES>, nullptr, recorder<TAG_RES>, nullptr, int16_response, 8);
NODE(err_node, "ERR\0OR\0", nullptr, nullptr, nullptr, syst_err_q, nullptr, err_response, 16);
const QARTO_TREE_LEVEL_TYPE(1) syst_level = {4, 1, -1, {&err_node}};
NODE(syst_node, "SYST\0EM\0", LEVEL(syst_level), nullptr, nullptr, nullptr, nullptr, nullptr, 0);
NODE(volt_node, "VOLT\0AGE\0", nullptr, recorder<TAG_VOLT>, &one_number, recorder<TAG_VOLT>, nullptr,
     int16_response, 8);
NODE(x_node, "X\0", nullptr, recorder<TAG_X>, &two_numbers, nullptr, nullptr, nullptr, 0);
// Default index 4 is meas_node, counting from a_node as 0. A node added ahead of it moves that
// index as well as both counts.
const QARTO_TREE_LEVEL_TYPE(10) root_level = {
    7, 10, 4, {&a_node, &c_node, &chan_node, &dig_node, &meas_node, &qonl_node, &res_node, &syst_node, &volt_node, &x_node}};

}  // namespace

const qarto_description test_description = {0, "A.01.00", "T1000", 256, {}, "TEST", {}, nullptr, 1, {}, {1, 1},
                                             "1999.0"};

const qarto_status_row test_status_table[] = {
    {4, 0, 0},   // row 0 is never read
    {0, 1, 7},   // power on
    {3, -221, 0},
    {1, 3, 0},   // OPER bit 0 set
    {2, 3, 0},   // and cleared
};

const qarto_tree_level *const test_root = reinterpret_cast<const qarto_tree_level *>(&root_level);
const qarto_tree_level *const test_common = reinterpret_cast<const qarto_tree_level *>(&common_level);

// A local static is built at the first call, so the object is ready whatever the order in which
// files initialise their globals.
TestDriver &driver() {
    static TestDriver d;
    return d;
}

// Copies bytes rather than casting, since the offset need not be aligned for int16. Offset 8 needs
// a block of at least 10 bytes; a shorter one gives 0.
int16_t TestDriver::Call::word(int offset) const {
    int16_t v = 0;
    if (offset + 2 <= static_cast<int>(block.size())) std::memcpy(&v, block.data() + offset, sizeof v);
    return v;
}

std::vector<int> TestDriver::tags() const {
    std::vector<int> out;
    for (const Call &c : calls) out.push_back(c.tag);
    return out;
}

std::vector<int> TestDriver::codes() const {
    std::vector<int> out;
    for (const Request &r : requests) out.push_back(r.code);
    return out;
}

int test_header_fn(int code, void *answer, ...) {
    TestDriver &d = driver();
    Request r{code, {}, nullptr};
    va_list ap;
    va_start(ap, answer);
    // Only these three codes bring further arguments; reading them for another code would be
    // undefined. Three ints come first, and the two card set codes add the driver record after
    // them.
    if (code == QARTO_REQ_RECORD_BYTES || code == QARTO_REQ_CARDSET || code == QARTO_REQ_CARDSET2) {
        for (int &a : r.args) a = va_arg(ap, int);
        if (code != QARTO_REQ_RECORD_BYTES) r.driver_record = va_arg(ap, void *);
    }
    va_end(ap);
    // Recorded before the refusal test, so a refused request still shows in codes().
    d.requests.push_back(r);
    if (d.refused.count(code)) return 1;
    // The value's type sets how many bytes go to the answer, 4 for an int32_t and a pointer's size
    // for a pointer. Taking it by value turns the status table into the address of its first row.
    auto put = [&](auto value) { std::memcpy(answer, &value, sizeof value); };
    switch (code) {
    case QARTO_REQ_PARSE_BYTES: put(d.parse_bytes); break;
    case QARTO_REQ_REGISTERS: put(d.registers); break;
    case QARTO_REQ_STATUS_TABLE: put(test_status_table); break;
    case QARTO_REQ_STARTUP: put(&startup); break;
    case QARTO_REQ_RECORD_BYTES: put(r.args[2] == 1 ? d.record_bytes : 0); break;
    case QARTO_REQ_TREE_ROOT: put(test_root); break;
    case QARTO_REQ_COMMON_LEVEL: put(test_common); break;
    case QARTO_REQ_DCL_CALLBACK: put(&device_clear); break;
    case QARTO_REQ_DCL_ARGUMENT: put(int32_t{77}); break;
    case QARTO_REQ_DESCRIPTION: put(&test_description); break;
    // Nothing is written for this one; the return value alone is the answer.
    case QARTO_REQ_HAS_CARDSET2: break;
    case QARTO_REQ_CARDSET:
    case QARTO_REQ_CARDSET2: {
        qarto_cardset_answer a{d.accept, 0, 0};
        std::memcpy(answer, &a, sizeof a);
        break;
    }
    default: return 1;
    }
    // Reached only by codes the switch knows, so an entry in results cannot make an unknown code
    // succeed.
    auto it = d.results.find(code);
    return it == d.results.end() ? 0 : it->second;
}

}  // namespace qartotest
