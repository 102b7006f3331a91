// The interface entry's hardware-argument texts as the link driver reads
// them: numbers and words only, nothing else of a text is taken.  A null
// or malformed text gives 0 (false).
#pragma once

#include <cstdint>

namespace fwlink {

// Unsigned in C notation: "0x" hexadecimal, a leading "0" octal, else
// decimal; blanks around it; a sign or anything after the digits makes it
// malformed.
uint32_t hwargUnsigned(const char *text);
// Decimal integer with an optional sign, held to the 32-bit range.
int32_t hwargInt(const char *text);
// A finite decimal floating-point number.
double hwargDouble(const char *text);
// True when text equals word without regard to case.
bool hwargIs(const char *text, const char *word);

}  // namespace fwlink
