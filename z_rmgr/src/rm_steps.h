// The parts of a run that rsrc_mgr_main puts in order (rm_step_order).
// Each reports through the run's messages and ends the run fatally where
// it cannot go on.
#pragma once

#include "rm_run.h"

namespace rmgr {

// The data directory: -d as given, else <BaseDir>\etc\vxi<lu> of the
// interface (a logical-unit number igetluinfo knows, or the first unit of
// igetlulist whose synname is the name, compared exactly).
void find_datadir(Run &r);
// -L: recreates rsrcmgr.err in the data directory and writes its first line.
void open_log(Run &r);
// With -L: writes the end line (the final line follows; rsrc_mgr_main closes the log).
void log_end_line(Run &r);
// Test mode: reads "<dir>\config" into r.stored.
void load_stored_config(Run &r);
// The controller itself, logical address 0 of bus 0.
void identify_controller(Run &r);
// Writes "<dir>\rsrcmgr.out".
void write_database(Run &r);
// Deletes "<dir>\rsrcmgr.out" (step 3).
void purge_database(Run &r);
// After a fatal end: an empty rsrcmgr.out where none exists.
void leave_empty_database(Run &r);
// -p: starts the display program on the data directory.
void start_display(Run &r);

}  // namespace rmgr
