// The resource manager's database of an interface and the name tables of
// the configuration tools, as the driver reads them for the information
// codes 0x1000F and 0x10010.
//
// Files below BaseDir (get_base_dir): "etc\vxi<lu>\rsrcmgr.out", binary,
// one 112-byte little-endian record per logical address (la at byte
// la * 112); "etc\vximanuf.cf" and "etc\vximodel.cf", text tables (lines
// of at most 255 characters, '#' starts a comment, numbers in C notation,
// the name is the rest of the line).
//
// Threads: any thread; each call opens and closes its own files and keeps
// no state.
#pragma once

#include <cstdint>

namespace fwlink {

inline constexpr int kRmRecordSize = 112;
inline constexpr int kRmNameSize = 16;

// What readRmRecord gives its caller.
struct RmRecord {
    uint16_t la;
    char devName[kRmNameSize];     // the first 15 characters of the database name, terminated
    char manufName[kRmNameSize];   // the table's name, or "0x%x" of the id
    char modelName[kRmNameSize];   // the table's name, or "0x%x" of the model code
    uint16_t manufId, modelCode, devClass;
    uint16_t passed;               // 1 status "passed", 0 "failed"
    uint16_t bus, slot, word32, word34, word44;
    uint16_t addrWidth;            // 24, 32, or 0 without memory
    uint16_t memSize, memBase;     // shifted by 8 (A24) or 16 (A32); 0 without memory
    uint16_t word30, word56;
    uint16_t handlers[8], interrupters[8];
};

// Reads the record of la (0-255) of the database of logical unit lu into
// out.  0; I_ERR_OS for a missing database or one too short for the
// record; I_ERR_NODEV for a record with status 0 (no device);
// I_ERR_INTERNAL for a status, class or memory space the driver does not
// know.  A missing table or an unknown id never fails: the number takes
// the name's place.  out is written only on success.
int readRmRecord(int la, int lu, RmRecord *out);

// The name of a manufacturer id (vximanuf.cf) or of a model of one
// (vximodel.cf), the whole rest of its line (blanks kept), terminated in
// name (size bytes, at least 1; a longer name is cut).  0 found;
// I_ERR_NORSRC when the table is missing; I_ERR_PARAM when no line names
// the id.
int lookupManufacturerName(uint32_t manufId, char *name, int size);
int lookupModelName(uint32_t manufId, uint32_t modelCode, char *name, int size);

// The first position of text after a run of characters of set.
const char *skipDelimiters(const char *text, const char *set);

}  // namespace fwlink
