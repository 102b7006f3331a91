// TOVL trigger lines, the controller trigger word and the trigger events.
//
// TOVL lines: 0x1 the standard trigger (the lines it stands for), 0x1000
// << n TTL n (0-7), 0x100000 << n ECL n, 0x1000000 << n external n; 0x800
// and 0x10000000-0x80000000 are lines this driver never has; -1 every line
// the controller can drive.  The controller trigger word: ECL 0-1 in bits
// 0-1, external 0-1 in bits 8-9, TTL 0-7 in bits 16-23.
#pragma once

#include <cstdint>

namespace velvxi {

constexpr uint32_t kLineTtl0 = 0x1000, kLineEcl0 = 0x100000, kLineExt0 = 0x1000000, kLineStandard = 0x1;

// Lines to the word, with supported the lines allowed: 0 and *word, or
// I_ERR_NOTIMPL for a line above 0x7FF that supported lacks, I_ERR_PARAM
// for another line it lacks.
int trigger_to_bus(uint32_t lines, uint32_t supported, uint32_t *word);
// The word as lines.
uint32_t bus_to_trigger(uint32_t word);

// The event bits of lines (every TTL, ECL 0-1 and external 0-1 line
// allowed), as far as the controller's event capability word has them:
// 0 and *events, the translation's failure, or I_ERR_NOTIMPL when no bit
// results or a line found none.
int trigger_events(uint32_t lines, uint32_t capabilities, uint32_t *events);
// A trigger event bit (8-15, 22-25) as TOVL lines; 0 for another bit.
uint32_t event_to_trigger(uint32_t event);

}  // namespace velvxi
