// The process state that os_init sets up.
#pragma once

namespace qarto {

// Non-zero once os_init's calibration produced a loop constant; instruments
// open only then.
bool started();

}  // namespace qarto
