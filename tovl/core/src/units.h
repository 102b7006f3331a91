// The configured interfaces (logical units), read from the configuration
// store's interface table at first use, and their driver bindings.
#pragma once

#include <memory>
#include <string>

#include "vorba.h"

namespace tovl::core {

struct Unit {
    int lu = -1;
    std::string name;
    std::string driver;
    vorba_info info{};    // the logical-unit record; hwarg points at TOVL's texts
    vorba_table table{};  // valid once bound
    bool bound = false;
};

// The unit with that symbolic name (compared without case) or, for a text
// of digits, that logical unit; null when none.
Unit *find_unit(const std::string &name);
Unit *find_unit(int lu);
// Loads the unit's driver and binds the interface once; 0 or the error.
int bind_unit(Unit &unit);
// The configured logical units, -1 at the end; stays valid until the
// next reset.
const int *unit_list();
// Forgets the table so that the next use reads the store again.  Units
// stay allocated, so records handed out earlier stay readable.
void reset_units();

}  // namespace tovl::core
