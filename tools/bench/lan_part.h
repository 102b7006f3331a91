// The LAN gateway part: sections with Server=gateway ([lan], named after
// the LAN interface that reaches the gateway) are served by one kdlansim
// process, which the daemon starts (BaseDir\bin\kdlansim, its output in
// C:\WINDOWS\SYSTEM32\LOGFILES\KDLANSIM.TXT) and waits for at most 10 s
// to be ready; it fails with kdlansim's own line when kdlansim ends
// instead (for example when no port mapper answers).  The check asks
// *IDN? of <section>[<Host>]:<Interface>,<Device> through TOVL.  The
// daemon's stop sets kdlansim's stop event and waits for it at most 5 s,
// then ends it.
#pragma once

#include "bench_parts.h"

namespace kdbench {

extern const PartKind kLanPart;

}  // namespace kdbench
