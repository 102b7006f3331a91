/*
 * Keeps a fixed table of address ranges, each tied to a session and a 16-bit value, and searches
 * it in order, first match winning.
 */
#include "mapping_table.h"

namespace velvxi31 {
namespace {
MappingRecord table[kMappings];
}  // namespace

MappingRecord *take_mapping() {
    for (MappingRecord &r : table)
        if (!r.in_use) {
            r = MappingRecord{1, 0, 0, 0, nullptr};
            return &r;
        }
    return nullptr;
}

void free_mapping(MappingRecord *r) { *r = MappingRecord{}; }

MappingRecord *mapping_holding(uintptr_t address) {
    for (MappingRecord &r : table)
        if (r.in_use && address >= r.start && address <= r.end) return &r;
    return nullptr;
}

uintptr_t address_of_word(uint32_t word) {
    for (const MappingRecord &r : table) {
        if (!r.in_use) continue;
        // The upper half comes from the record's start: with start 0x7F0012340000 and word
        // 0x12340010 the candidate is 0x7F0012340010, which the range check then accepts or
        // rejects.
        const uintptr_t candidate = (r.start & ~uintptr_t{0xFFFFFFFFu}) | word;
        if (candidate >= r.start && candidate <= r.end) return candidate;
    }
    return 0;
}

void free_mappings_of(void *session) {
    for (MappingRecord &r : table)
        if (r.in_use && r.session == session) free_mapping(&r);
}

}  // namespace velvxi31
