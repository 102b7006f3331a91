// The attribute names and symbolic values that comparisons accept.
#include <cstring>

#include "find_expr.h"

namespace kdvisa {

namespace {

// Maps the names written in a find expression to the numbers its comparisons work with. The parser
// looks up the text left of an operator in the first table, and turns to the second when the right
// side does not start with a numeric literal. Both tables are constant and searched from the top.
// A size of 0 marks a text attribute, which takes a pattern instead of a number.
const FindAttribute kAttributes[] = {
    {"VI_ATTR_RSRC_IMPL_VERSION", VI_ATTR_RSRC_IMPL_VERSION, 32},
    {"VI_ATTR_RSRC_MANF_ID", VI_ATTR_RSRC_MANF_ID, 16},
    {"VI_ATTR_RSRC_MANF_NAME", VI_ATTR_RSRC_MANF_NAME, 0},
    {"VI_ATTR_RSRC_NAME", VI_ATTR_RSRC_NAME, 0},
    {"VI_ATTR_RSRC_SPEC_VERSION", VI_ATTR_RSRC_SPEC_VERSION, 32},
    {"VI_ATTR_INTF_NUM", VI_ATTR_INTF_NUM, 16},
    {"VI_ATTR_INTF_TYPE", VI_ATTR_INTF_TYPE, 16},
    {"VI_ATTR_GPIB_PRIMARY_ADDR", VI_ATTR_GPIB_PRIMARY_ADDR, 16},
    {"VI_ATTR_GPIB_SECONDARY_ADDR", VI_ATTR_GPIB_SECONDARY_ADDR, 16},
    {"VI_ATTR_MAINFRAME_LA", VI_ATTR_MAINFRAME_LA, -16},
    {"VI_ATTR_MANF_ID", VI_ATTR_MANF_ID, 16},
    {"VI_ATTR_MEM_BASE", VI_ATTR_MEM_BASE, 32},
    {"VI_ATTR_MEM_SIZE", VI_ATTR_MEM_SIZE, 32},
    {"VI_ATTR_MEM_SPACE", VI_ATTR_MEM_SPACE, 16},
    {"VI_ATTR_MODEL_CODE", VI_ATTR_MODEL_CODE, 16},
    {"VI_ATTR_SLOT", VI_ATTR_SLOT, -16},
    {"VI_ATTR_VXI_LA", VI_ATTR_VXI_LA, -16},
};

struct Value {
    const char *name;
    ViUInt32 value;
};

// Builds the text and the number from one token, so the two cannot drift apart. The cast wraps a
// negative constant: -1 is stored as 0xFFFFFFFF, the same number readLiteral gives for "-1".
#define KD_VALUE(n) {#n, static_cast<ViUInt32>(n)}
const Value kValues[] = {
    KD_VALUE(VI_INTF_VXI),
    KD_VALUE(VI_INTF_GPIB),
    KD_VALUE(VI_INTF_GPIB_VXI),
    KD_VALUE(VI_NORMAL),
    KD_VALUE(VI_FDC),
    KD_VALUE(VI_HS488),
    KD_VALUE(VI_FDC_NORMAL),
    KD_VALUE(VI_FDC_STREAM),
    KD_VALUE(VI_A16_SPACE),
    KD_VALUE(VI_A24_SPACE),
    KD_VALUE(VI_A32_SPACE),
    KD_VALUE(VI_UNKNOWN_LA),
    KD_VALUE(VI_UNKNOWN_SLOT),
    KD_VALUE(VI_QUEUE),
    KD_VALUE(VI_HNDLR),
    KD_VALUE(VI_SUSPEND_HNDLR),
    KD_VALUE(VI_ALL_MECH),
    KD_VALUE(VI_ANY_HNDLR),
    KD_VALUE(VI_TRIG_SW),
    KD_VALUE(VI_TRIG_TTL0),
    KD_VALUE(VI_TRIG_TTL1),
    KD_VALUE(VI_TRIG_TTL2),
    KD_VALUE(VI_TRIG_TTL3),
    KD_VALUE(VI_TRIG_TTL4),
    KD_VALUE(VI_TRIG_TTL5),
    KD_VALUE(VI_TRIG_TTL6),
    KD_VALUE(VI_TRIG_TTL7),
    KD_VALUE(VI_TRIG_ECL0),
    KD_VALUE(VI_TRIG_ECL1),
    KD_VALUE(VI_TRIG_PROT_DEFAULT),
    KD_VALUE(VI_TRIG_PROT_ON),
    KD_VALUE(VI_TRIG_PROT_OFF),
    KD_VALUE(VI_TRIG_PROT_SYNC),
    KD_VALUE(VI_READ_BUF),
    KD_VALUE(VI_WRITE_BUF),
    KD_VALUE(VI_READ_BUF_DISCARD),
    KD_VALUE(VI_WRITE_BUF_DISCARD),
    KD_VALUE(VI_FLUSH_ON_ACCESS),
    KD_VALUE(VI_FLUSH_WHEN_FULL),
    KD_VALUE(VI_FLUSH_DISABLE),
    KD_VALUE(VI_NMAPPED),
    KD_VALUE(VI_USE_OPERS),
    KD_VALUE(VI_DEREF_ADDR),
    KD_VALUE(VI_TMO_IMMEDIATE),
    KD_VALUE(VI_TMO_INFINITE),
    {"VI_INFINITE", 0xFFFFFFFFu},
};
#undef KD_VALUE

}  // namespace

// Compares the whole name, case included, so a stray space or a lower-case letter finds nothing.
// The result points into the constant table: it stays valid after the caller deletes the name, and
// must not be freed.
const FindAttribute *lookupFindAttribute(const char *name) {
    for (const FindAttribute &a : kAttributes)
        if (std::strcmp(a.name, name) == 0) return &a;
    return nullptr;
}

// Writes *value only on a match; after false it holds what it held before.
bool lookupFindAttributeValue(const char *name, ViUInt32 *value) {
    for (const Value &v : kValues)
        if (std::strcmp(v.name, name) == 0) {
            *value = v.value;
            return true;
        }
    return false;
}

}  // namespace kdvisa
