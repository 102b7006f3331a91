// The start of every call on an instrument's own context (the compiled
// path and qarto_exe): parse memory released to the instrument's mark,
// the form reset, and the compiled-path clear routine run once after a
// device clear.
#pragma once

#include "records.h"

namespace qarto {

void begin_call(Instrument *in);

}  // namespace qarto
