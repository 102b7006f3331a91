// The raw converters of macro parameters: each stores the token itself,
// converted by the substituted position's own converter when the macro
// runs.  Value layouts (offsets in bytes):
//   decimal      the token record (qarto_token)
//   string       {int16 length, text at 8}
//   character    the mnemonic, NUL-terminated (13 bytes)
//   block        {int32 declared length, int16 indefinite at 4, bytes at 8, int32 count at 16}
//   non-decimal  {int16 base, uint32 value at 4}
//   expression   the text after "(" with its ")" and a NUL
#pragma once

#include "kdqart.h"

namespace qarto {

struct RawBlock {
    int32_t declared;
    int16_t indefinite;
    const char *bytes;
    int32_t count;
};

qarto_routine raw_converter(int kind);
int raw_size(int kind);

}  // namespace qarto
