// The register operations the status calls share; the caller holds TOVL's
// handler delivery.
#pragma once

#include "status.h"

namespace qarto {

// Sets the ESR event bit of an SCPI error number's class (none for -99..0).
void set_error_class(qarto_status_set *set, int number);

}  // namespace qarto
