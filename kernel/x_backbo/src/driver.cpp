// The base driver: its defaults and the error record helper.
#include "backbone_internal.h"

// Only the pointer to the name is kept, so the string must outlive the driver: fail reads it for
// each error record.
driver::driver(int32_t kind, const char *name, int16_t modnum) : kind(kind), name(name), modnum(modnum) {}

// Does not unlink the object from an ihash chain; a filed driver must be removed first, or its
// bucket keeps a dangling pointer.
driver::~driver() = default;

int driver::fail(int number, int cid) const { return pil_generr(modnum, number, cid, name); }

int driver::bmap(session &, void *&, int32_t, uint32_t, uint32_t, driver *, int32_t) {
    return fail(I_ERR_NOTSUPP, -1);
}

int driver::bunmap(session &, void *, int32_t, uint32_t, uint32_t, driver *) { return fail(I_ERR_NOTSUPP, -2); }

int driver::bdocmd(session &, int32_t, int, void *) { return fail(I_ERR_NOTSUPP, -3); }

int driver::bfwrite(session &, void *, uint32_t &count) {
    count = 0;
    return fail(I_ERR_NOTSUPP, -4);
}

int driver::bfread(session &, void *, uint32_t &count, int &reason) {
    count = 0;
    reason = 0;
    return fail(I_ERR_NOTSUPP, -5);
}

// count arrives holding the bytes offered, and bounce_write adds it to its total before checking
// the error, so leaving it at 512 would report 512 bytes moved.
int driver::cwrite(session &, void *, uint32_t &count) {
    count = 0;
    return fail(I_ERR_NOTSUPP, -6);
}

// bounce_read likewise delivers n bytes before it raises the error; zero keeps stale buffer
// contents from reaching the caller.
int driver::cread(session &, void *, uint32_t &count, int &reason) {
    count = 0;
    reason = 0;
    return fail(I_ERR_NOTSUPP, -7);
}

int16_t driver::notify(int, int32_t) { return 0; }

int driver::notify_install(void *, notify_callback, void *, int, int32_t, int, uint32_t, uint32_t, driver *) {
    return fail(I_ERR_NOTSUPP, -10);
}

int driver::notify_install(driver *, int, int32_t, int, uint32_t, uint32_t, driver *) {
    return fail(I_ERR_NOTSUPP, -10);
}

int driver::setup(int, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
