// The server task of one instrument: orbel_server and what it shares with
// its watcher thread.
#pragma once

extern "C" {
/* Runs the SCPI driver library at library_path on the instrument at
 * address (the card address text) over the instrument block block_name.
 * Returns only on failure: 2 the library does not load, 3 its export 1
 * does not begin with "SCPI", 4 the run time cannot open the instrument,
 * 5 no work buffer, 6 no global block, 7 no instrument block.  Otherwise
 * the process ends with exit code 0 when the server is told to end (event
 * 6, SIGTERM, SIGINT, SIGABRT) or its message loop returns.  Any thread;
 * once per process. */
__attribute__((visibility("default"))) int orbel_server(const char *library_path, const char *address,
                                                        const char *block_name);
}
