// The value-to-text tables.
#include "kdvisa/valuetext.h"

#include <cctype>
#include <cstdio>

namespace {

// A table ends with a row whose name is empty; the lookup stops at the
// first row with the value or at that end row.
struct ValueName {
    ViInt32 value;
    const char *name;
};

// Walks the rows in order and returns the first match. The name is tested before the value, so the
// 0 in an end row is not taken for an entry, and a table without an end row would be read past its
// end.
const char *lookup(const ValueName *table, ViInt32 value, const char *fallback) {
    for (const ValueName *row = table; row->name[0]; ++row)
        if (row->value == value) return row->name;
    return fallback;
}

// The cast keeps only the low 16 bits, as for a 16-bit attribute passed in a wider argument:
// 0x10003 is looked up as 3. The result is widened without a sign, so a negative row value could
// not match through here.
const char *lookupU16(const ValueName *table, ViUInt32 value, const char *fallback) {
    return lookup(table, static_cast<ViUInt16>(value), fallback);
}

const ValueName ioProts[] = {{VI_NORMAL, "VI_NORMAL"}, {VI_FDC, "VI_FDC"}, {VI_HS488, "VI_HS488"},
                             {VI_PROT_4882_STRS, "VI_FHS"}, {0, ""}};
const ValueName memSpaces[] = {
    {VI_A16_SPACE, "VI_A16_SPACE"}, {VI_A24_SPACE, "VI_A24_SPACE"}, {VI_A32_SPACE, "VI_A32_SPACE"}, {0, ""}};
const ValueName trigIds[] = {{VI_TRIG_SW, "VI_TRIG_SW"},     {VI_TRIG_TTL0, "VI_TRIG_TTL0"},
                             {VI_TRIG_TTL1, "VI_TRIG_TTL1"}, {VI_TRIG_TTL2, "VI_TRIG_TTL2"},
                             {VI_TRIG_TTL3, "VI_TRIG_TTL3"}, {VI_TRIG_TTL4, "VI_TRIG_TTL4"},
                             {VI_TRIG_TTL5, "VI_TRIG_TTL5"}, {VI_TRIG_TTL6, "VI_TRIG_TTL6"},
                             {VI_TRIG_TTL7, "VI_TRIG_TTL7"}, {VI_TRIG_ECL0, "VI_TRIG_ECL0"},
                             {VI_TRIG_ECL1, "VI_TRIG_ECL1"}, {0, ""}};
const ValueName bufModes[] = {{VI_FLUSH_ON_ACCESS, "VI_FLUSH_ON_ACCESS"},
                              {VI_FLUSH_WHEN_FULL, "VI_FLUSH_WHEN_FULL"},
                              {VI_FLUSH_DISABLE, "VI_FLUSH_DISABLE"},
                              {0, ""}};
const ValueName winAccesses[] = {
    {VI_NMAPPED, "VI_NMAPPED"}, {VI_USE_OPERS, "VI_USE_OPERS"}, {VI_DEREF_ADDR, "VI_DEREF_ADDR"}, {0, ""}};
const ValueName tmoUnits[] = {{1, "VI_PICO_SEC"}, {2, "VI_NANO_SEC"}, {3, "VI_MICRO_SEC"},
                              {4, "VI_MILLI_SEC"}, {5, "VI_SEC"},     {0, ""}};
// VI_FALSE is 0, like the end row, but has a name of its own, so the lookup still finds it. Other
// numbers, such as 2, get the fallback and do not count as true.
const ValueName bools[] = {{VI_TRUE, "VI_TRUE"}, {VI_FALSE, "VI_FALSE"}, {0, ""}};
const ValueName busTypes[] = {{1, "VI_VXI_BUS"}, {2, "VI_AT_BUS"}, {3, "VI_PCI_BUS"},   {4, "VI_EISA_BUS"},
                              {5, "VI_NU_BUS"},  {6, "VI_MC_BUS"}, {7, "VI_S_BUS"},     {8, "VI_LOCAL_BUS"},
                              {0, ""}};
// The rows need not be in numeric order, since the search is linear; 3 stands after 4 here.
const ValueName returnModes[] = {
    {1, "VI_STATUS"}, {2, "VI_ANSI"}, {4, "VI_COMBINED"}, {3, "VI_PARAMETERS"}, {0, ""}};
const ValueName byteOrders[] = {{VI_BIG_ENDIAN, "VI_BIG_ENDIAN"}, {VI_LITTLE_ENDIAN, "VI_LITTLE_ENDIAN"}, {0, ""}};
const ValueName accessPrivs[] = {{VI_DATA_PRIV, "VI_DATA_PRIV"},   {VI_DATA_NPRIV, "VI_DATA_NPRIV"},
                                 {VI_PROG_PRIV, "VI_PROG_PRIV"},   {VI_PROG_NPRIV, "VI_PROG_NPRIV"},
                                 {VI_BLCK_PRIV, "VI_BLCK_PRIV"},   {VI_BLCK_NPRIV, "VI_BLCK_NPRIV"},
                                 {VI_D64_PRIV, "VI_D64_PRIV"},     {VI_D64_NPRIV, "VI_D64_NPRIV"},
                                 {0, ""}};

// The default texts; byte orders and access privileges answer the bus
// type's, as tools that read these texts expect.
constexpr const char INVALID_BUS_TYPE[] = "<Invalid Bus Type>";

}  // namespace

extern "C" {

// Like the other lookups below, this returns a pointer to constant text, either a table name or
// the fallback in angle brackets. It is not null, and the caller must not free or change it.
const char *ioProtToString(ViUInt32 v) { return lookupU16(ioProts, v, "<Invalid I/O protocol>"); }
const char *memSpaceToString(ViUInt32 v) { return lookupU16(memSpaces, v, "<Invalid memory space>"); }
// Trigger IDs are signed, because VI_TRIG_SW is -1. The cast to ViInt16 brings the sign back when
// only the low 16 bits were filled: 0xFFFF becomes -1 and matches, whereas lookupU16 would search
// for 65535 and miss.
const char *trigIdToString(ViInt32 v) { return lookup(trigIds, static_cast<ViInt16>(v), "<Invalid trigger ID>"); }
const char *bufModeToString(ViUInt32 v) { return lookupU16(bufModes, v, "<Invalid buffer mode>"); }
const char *winAccessToString(ViUInt32 v) { return lookupU16(winAccesses, v, "<Invalid map access mode>"); }
const char *tmoUnitToString(ViUInt32 v) { return lookupU16(tmoUnits, v, "<Invalid timeout unit parameter>"); }
const char *viBoolToString(ViUInt32 v) { return lookupU16(bools, v, "<Invalid ViBoolean>"); }
const char *viBusTypeToString(ViUInt32 v) { return lookupU16(busTypes, v, INVALID_BUS_TYPE); }
const char *returnModeToString(ViUInt32 v) { return lookupU16(returnModes, v, "<Invalid return mode Type>"); }
const char *byteOrderToString(ViUInt32 v) { return lookupU16(byteOrders, v, INVALID_BUS_TYPE); }
const char *accessPrivToString(ViUInt32 v) { return lookupU16(accessPrivs, v, INVALID_BUS_TYPE); }

// Writes into the caller's buffer, which must hold KD_TERMCHAR_TEXT bytes, and returns that same
// pointer so that the call can stand inside a print argument list.
char *termCharToString(char c, char *buffer) {
    // Plain char may be signed. Without this conversion a byte such as 0xFF would be passed to
    // isprint as a negative number and printed as 0xffffffff. With it the byte gives '.' (0xff),
    // and a tab gives '.' (0x9).
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == '\n') std::snprintf(buffer, KD_TERMCHAR_TEXT, "'\\n'");
    else if (u == '\r') std::snprintf(buffer, KD_TERMCHAR_TEXT, "'\\r'");
    else if (u < 0x80 && std::isprint(u)) std::snprintf(buffer, KD_TERMCHAR_TEXT, "'%c'", c);
    else std::snprintf(buffer, KD_TERMCHAR_TEXT, "'.' (0x%x)", u);
    return buffer;
}

// The two special timeouts are compared before the number is formatted; VI_TMO_INFINITE would
// otherwise appear as 4294967295. Any other value is printed in decimal, 5000 as "5000". The
// buffer must hold KD_TMO_TEXT bytes and is returned.
char *tmoToString(ViUInt32 value, char *buffer) {
    if (value == VI_TMO_IMMEDIATE) std::snprintf(buffer, KD_TMO_TEXT, "VI_TMO_IMMEDIATE");
    else if (value == VI_TMO_INFINITE) std::snprintf(buffer, KD_TMO_TEXT, "VI_TMO_INFINITE");
    else std::snprintf(buffer, KD_TMO_TEXT, "%lu", static_cast<unsigned long>(value));
    return buffer;
}

// Accepts only the access widths 1, 2, 4 and 8 and answers 0 for anything else, so a caller can
// use the result as a validity test too.
int byteWidth(ViUInt32 width) {
    switch (width) {
    case 1:
    case 2:
    case 4:
    case 8:
        return static_cast<int>(width);
    default:
        return 0;
    }
}

// An invalid width stays 0 after the multiplication: 4 gives 32, 3 gives 0.
int bitWidth(ViUInt32 width) { return byteWidth(width) * 8; }

}  // extern "C"
