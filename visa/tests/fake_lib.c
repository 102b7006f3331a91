/* A stand-in for the libraries the engine binds by name: TOVL's log entry,
 * the bus library's environment query and two plain entries.  It records
 * what it is asked in the file that FAKE_LIB_LOG names; lines end in '\x1e'
 * so that texts with line ends stay whole. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static void record(const char *what, const char *text) {
    const char *path = getenv("FAKE_LIB_LOG");
    if (!path) return;
    FILE *f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s%s\x1e", what, text);
    fclose(f);
}

__attribute__((constructor)) static void loaded(void) { record("load:", FAKE_NAME); }
__attribute__((destructor)) static void unloaded(void) { record("unload:", FAKE_NAME); }

#ifndef FAKE_NO_PUT_LOG
EXPORT int tovl_put_log(const char *line) {
    record("", line);
    return 0;
}
#endif

EXPORT unsigned short QbxVerifyEnvironment(void *env) {
    const char *type = getenv("FAKE_QBX_TYPE");
    const char *status = getenv("FAKE_QBX_STATUS");
    record("qbx:", "");
    if (!env) return 22;
    ((unsigned char *)env)[0] = (unsigned char)(type ? atoi(type) : 0);
    return (unsigned short)(status ? atoi(status) : 0);
}

EXPORT int fake_entry_a(void) { return 1; }
EXPORT int fake_entry_b(void) { return 2; }
