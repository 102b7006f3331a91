// The SCPI driver of the bench's register-based card (model SIMCARD,
// revision 1.0), built against the VXIplug&play run time.  Its commands:
// the common ones, REGister <offset>,<value> and REGister? <offset> (a
// 16-bit device register of the card's A16 block, offsets 8-62), and
// SERVice, which sets bit 0 of the standard event register (with *ESE 1
// and *SRE 32 the card asks for service), and CLEars?, the number of
// device clears the driver was given.  It accepts a set of one card.
#include <cstdarg>
#include <cstring>

#include "kdvscp.h"
#include "winhost/loader.h"

extern "C" {
__attribute__((visibility("default"))) extern const char scpi_driver_string[];
__attribute__((visibility("default"))) int simcard_header_fn(int code, void *answer, ...);
}

const char scpi_driver_string[] = "SCPI0000 SIMCARD register-based card, revision 1.0";

namespace {

constexpr int16_t SERVICE_CODE = 1;  // status row 1: ESR bit 0
constexpr int HARDWARE_ERROR = 2;    // status row 2: error -240
constexpr int OUT_OF_RANGE = -11;    // the run time's row of error -222

// The driver data at record + 8 (slot 1).  The record spans the slots the
// run time reads (3, the description, and 13, the flags word): request 6
// answers RECORD_BYTES, and the record is that + 8.
struct DriverData {
    int32_t la;
};
constexpr int32_t RECORD_BYTES = 128;
static_assert(sizeof(DriverData) <= 16, "the data stays below slot 3");

DriverData *data_of(void *record) { return static_cast<DriverData *>(QARTO_DRIVER_DATA(record)); }

const qarto_description description = {0, "1.0", "SIMCARD", RECORD_BYTES, {}, "SIMCARD",
                                       {}, nullptr, 1, {}, {1, 1}, nullptr};

const qarto_status_row status_table[] = {
    {QARTO_STATUS_NONE, 0, 0},   // row 0 is never read
    {QARTO_STATUS_EVENT, 1, 0},  // SERVice: ESR bit 0
    {QARTO_STATUS_QUEUE, -240, 0},  // a register access the card refused: hardware error
};

int startup(void *record) {
    QARTO_DRIVER_SLOT(record, QARTO_DRIVER_DESCRIPTION_SLOT) = const_cast<qarto_description *>(&description);
    return 0;
}

int16_t clears = 0;

int device_clear(void *, int32_t) {
    ++clears;
    return 0;
}

int clears_q(void *, void *, void *response, qarto_exec_context *) {
    std::memcpy(response, &clears, sizeof clears);
    return 0;
}

// The instrument record of the driver's record.
void *instrument_of(void *record) { return QARTO_DRIVER_SLOT(record, 0); }

// The card's register at offset, or null outside 8-62 (even).
void *register_at(void *record, int offset) {
    if (offset < 8 || offset > 62 || (offset & 1)) return nullptr;
    auto *a16 = static_cast<char *>(pos_card_address(data_of(record)->la, instrument_of(record)));
    return a16 ? a16 + offset : nullptr;
}

int16_t word(const void *block, int offset) {
    int16_t v;
    std::memcpy(&v, static_cast<const char *>(block) + offset, sizeof v);
    return v;
}

int reg_write(void *record, void *parameters, void *, qarto_exec_context *) {
    void *at = register_at(record, word(parameters, 8));
    if (!at) return OUT_OF_RANGE;
    // Through the run time's register call, which reaches the card over VISA.
    if (vscp_write_register(instrument_of(record), 0, at, static_cast<uint16_t>(word(parameters, 24))) != 0)
        return HARDWARE_ERROR;
    return 0;
}

int reg_read(void *record, void *parameters, void *response, qarto_exec_context *) {
    void *at = register_at(record, word(parameters, 8));
    if (!at) return OUT_OF_RANGE;
    int value = vscp_read_register(instrument_of(record), 0, at);
    if (value < 0) return HARDWARE_ERROR;
    int16_t v = static_cast<int16_t>(value);
    std::memcpy(response, &v, sizeof v);
    return 0;
}

int service(void *, void *, void *, qarto_exec_context *context) {
    status_write(context->status, SERVICE_CODE);
    return 0;
}

template <class F>
qarto_routine routine(F f) {
    return reinterpret_cast<qarto_routine>(f);
}

const qarto_param_descriptor number = {
    8, 0, nullptr, nullptr, {routine(param_int16), nullptr, nullptr, nullptr, routine(param_non_decimal), nullptr}};
// Each parameter's kind word, then its value: the offset at 8, the value at 24.
const qarto_param_list value_param = {nullptr, &number};
const qarto_param_list offset_value = {&value_param, &number};
const qarto_param_list offset_only = {nullptr, &number};

const qarto_response_entry int16_response[] = {{form_int16_nr1, 8, nullptr}, {nullptr, 0, nullptr}};
const qarto_response_entry idn_response[] = {{form_arb_ascii, 16, nullptr}, {nullptr, 0, nullptr}};
const qarto_response_entry err_response[] = {
    {form_int32_nr1, 8, nullptr}, {form_str_quoted, 8, nullptr}, {nullptr, 0, nullptr}};

#define NODE(name, keyword, sub, cmd, cmd_list, query, query_list, response)                                    \
    const qarto_tree_node name = {keyword, sub, cmd, cmd_list, 0, query, query_list, 0, response, 24, -1}

NODE(cls_node, "CLS\0", nullptr, com_cls, nullptr, nullptr, nullptr, nullptr);
NODE(ese_node, "ESE\0", nullptr, com_ese, &offset_only, com_ese_q, nullptr, int16_response);
NODE(esr_node, "ESR\0", nullptr, nullptr, nullptr, com_esr_q, nullptr, int16_response);
NODE(idn_node, "IDN\0", nullptr, nullptr, nullptr, com_idn_q, nullptr, idn_response);
NODE(sre_node, "SRE\0", nullptr, com_sre, &offset_only, com_sre_q, nullptr, int16_response);
NODE(stb_node, "STB\0", nullptr, nullptr, nullptr, com_stb_q, nullptr, int16_response);
const QARTO_TREE_LEVEL_TYPE(6) common_level = {1, 6, -1, {&cls_node, &ese_node, &esr_node, &idn_node, &sre_node, &stb_node}};

NODE(cle_node, "CLE\0ARS\0", nullptr, nullptr, nullptr, clears_q, nullptr, int16_response);
NODE(reg_node, "REG\0ISTER\0", nullptr, reg_write, &offset_value, reg_read, &offset_only, int16_response);
NODE(serv_node, "SERV\0ICE\0", nullptr, service, nullptr, nullptr, nullptr, nullptr);
NODE(err_node, "ERR\0OR\0", nullptr, nullptr, nullptr, syst_err_q, nullptr, err_response);
const QARTO_TREE_LEVEL_TYPE(1) syst_level = {3, 1, -1, {&err_node}};
NODE(syst_node, "SYST\0EM\0", reinterpret_cast<const qarto_tree_level *>(&syst_level), nullptr, nullptr, nullptr,
     nullptr, nullptr);
const QARTO_TREE_LEVEL_TYPE(4) root_level = {2, 4, -1, {&cle_node, &reg_node, &serv_node, &syst_node}};

template <class T>
void put(void *answer, T value) {
    std::memcpy(answer, &value, sizeof value);
}

}  // namespace

int simcard_header_fn(int code, void *answer, ...) {
    int args[3] = {};
    void *record = nullptr;
    if (code == QARTO_REQ_RECORD_BYTES || code == QARTO_REQ_CARDSET || code == QARTO_REQ_CARDSET2) {
        va_list ap;
        va_start(ap, answer);
        for (int &a : args) a = va_arg(ap, int);
        if (code != QARTO_REQ_RECORD_BYTES) record = va_arg(ap, void *);
        va_end(ap);
    }
    switch (code) {
    case QARTO_REQ_DESCRIPTION: put(answer, &description); return 0;
    case QARTO_REQ_RECORD_BYTES: put(answer, RECORD_BYTES); return 0;
    case QARTO_REQ_PARSE_BYTES: put(answer, int32_t{4000}); return 0;
    case QARTO_REQ_REGISTERS: put(answer, int32_t{3}); return 0;
    case QARTO_REQ_STATUS_TABLE: put(answer, status_table); return 0;
    case QARTO_REQ_STARTUP: put(answer, &startup); return 0;
    case QARTO_REQ_DCL_CALLBACK: put(answer, &device_clear); return 0;
    case QARTO_REQ_DCL_ARGUMENT: put(answer, int32_t{0}); return 0;
    case QARTO_REQ_TREE_ROOT: put(answer, reinterpret_cast<const qarto_tree_level *>(&root_level)); return 0;
    case QARTO_REQ_COMMON_LEVEL: put(answer, reinterpret_cast<const qarto_tree_level *>(&common_level)); return 0;
    case QARTO_REQ_HAS_CARDSET2: return 1;  // consecutive sets only
    case QARTO_REQ_CARDSET: {
        // One card of this model is an instrument.
        qarto_cardset_answer a{static_cast<int16_t>(args[1] == 1), 0, 0};
        if (a.accepted && record) data_of(record)->la = args[0];
        std::memcpy(answer, &a, sizeof a);
        return 0;
    }
    default: return 1;
    }
}

extern "C" __attribute__((visibility("default"))) const kdh_ordinal kdh_ordinal_table[] = {
    {1, reinterpret_cast<void (*)(void)>(const_cast<char *>(scpi_driver_string))},
    {2, kdh_ordinal_entry(simcard_header_fn)},
    {0, nullptr},
};
