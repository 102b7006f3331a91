// The 256 mappings the Windows 95 variant handed out, so that process
// addresses turn back into the 16-bit driver's values.  Not locked: the
// entries' callers keep a session's calls apart, as the design does.
#pragma once

#include <cstdint>

namespace velvxi31 {

struct MappingRecord {
    uint8_t in_use;
    uint16_t value;     // the 16-bit driver's value
    uintptr_t start, end;  // end inclusive
    void *session;
};

constexpr int kMappings = 256;

// A free record, marked in use; null when all 256 are.
MappingRecord *take_mapping();
void free_mapping(MappingRecord *r);
// The record in use whose range holds address; null for none.
MappingRecord *mapping_holding(uintptr_t address);
// The address with these low 32 bits inside a record in use; 0 for none.
uintptr_t address_of_word(uint32_t word);
// Frees every record of the session.
void free_mappings_of(void *session);

}  // namespace velvxi31
