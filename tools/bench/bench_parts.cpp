/*
 * Matches a bench section to its kind of part by asking the table's entries in order. The first
 * whose serves() accepts wins, so order matters if two accept the same section.
 */
#include "bench_parts.h"

#include "card_part.h"
#include "lan_part.h"
#include "serial_part.h"
#include "vxi_part.h"

namespace kdbench {
namespace {

// Every kind of bench part, one entry each.
const PartKind *const kKinds[] = {
    &kSerial488Part,
    &kCardPart,
    &kCommandModulePart,
    &kLanPart,
    &kVxiPart,
};

}  // namespace

const PartKind *find_part_kind(const BenchSection &section) {
    for (const PartKind *k : kKinds)
        if (k->serves(section)) return k;
    return nullptr;
}

std::string describe_unserved(const BenchSection &section) {
    return "nothing the bench can start (Instrument=" + section.instrument + ")";
}

}  // namespace kdbench
