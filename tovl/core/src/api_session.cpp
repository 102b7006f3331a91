// Session calls and configuration queries.
#include <string>

#include "delivery.h"
#include "errors.h"
#include "io.h"
#include "sessions.h"
#include "units.h"

using namespace tovl::core;

// Opens and closes sessions, answers queries about a session or a unit, and shuts the library
// down. An id is turned into a session by with_session or a SessionRef, and errors pass through
// finish. An interface session opened on behalf of another session is remembered there and reused.
extern "C" INST iopen(const char *address) {
    INST id = 0;
    int err = open_session(address, &id);
    finish(0, err);
    return err ? 0 : id;
}

extern "C" int iclose(INST id) { return finish(id, close_session(id)); }

namespace {

// The opening happens with no lock held here, so the state is checked before it and again after
// it.
int interface_session_of(INST id, INST *out) {
    *out = 0;
    std::string name;
    {
        SessionRef s(id);
        if (!s) return I_ERR_BADID;
        if (s->is_interface()) {
            *out = id;
            return 0;
        }
        std::lock_guard lock(s->mutex);
        // The remembered session may have been closed since, so its id must still resolve;
        // otherwise a new one is opened.
        if (s->interface_session && SessionRef(s->interface_session)) {
            *out = s->interface_session;
            return 0;
        }
        // Unit 7 with the bracket text x gives the name 7[x].
        name = std::to_string(s->unit->lu);
        if (s->address.has_bracket) name += "[" + s->address.bracket + "]";
    }
    INST opened = 0;
    if (int err = open_session(name.c_str(), &opened)) return err;
    // The session may have been closed while the other was being opened; the new one then has no
    // owner and is closed again.
    SessionRef s(id);
    if (!s) {
        close_session(opened);
        return I_ERR_BADID;
    }
    std::unique_lock lock(s->mutex);
    if (s->interface_session && SessionRef(s->interface_session)) {
        *out = s->interface_session;  // another thread was first
        // Released first so that close_session does not run under this session's mutex.
        lock.unlock();
        close_session(opened);
        return 0;
    }
    s->interface_session = opened;
    *out = opened;
    return 0;
}

}  // namespace

extern "C" INST igetintfsess(INST id) {
    INST out = 0;
    int err = interface_session_of(id, &out);
    finish(id, err);
    return err ? 0 : out;
}

extern "C" int isetdata(INST id, void *data) {
    return finish(id, with_session(id, [&](Session &s) {
                      std::lock_guard lock(s.mutex);
                      s.data = data;
                      return 0;
                  }));
}

extern "C" int isetqartodata(INST id, void *record) { return isetdata(id, record); }

extern "C" int igetdata(INST id, void **data) {
    if (!data) return finish(id, I_ERR_PARAM);
    return finish(id, with_session(id, [&](Session &s) {
                      std::lock_guard lock(s.mutex);
                      *data = s.data;
                      return 0;
                  }));
}

// The pointer leads into the session's own string: the caller must not free or change it, nor use
// it after the session is closed.
extern "C" int igetaddr(INST id, char **address) {
    if (!address) return finish(id, I_ERR_PARAM);
    return finish(id, with_session(id, [&](Session &s) {
                      *address = const_cast<char *>(s.text.c_str());
                      return 0;
                  }));
}

extern "C" int igetlu(INST id, int *lu) {
    if (!lu) return finish(id, I_ERR_PARAM);
    return finish(id, with_session(id, [&](Session &s) {
                      *lu = s.unit->lu;
                      return 0;
                  }));
}

extern "C" int igetintftype(INST id, int *type) {
    if (!type) return finish(id, I_ERR_PARAM);
    return finish(id, with_session(id, [&](Session &s) {
                      *type = s.unit->info.intftype;
                      return 0;
                  }));
}

extern "C" int igetdevaddr(INST id, int *primary, int *secondary) {
    if (!primary || !secondary) return finish(id, I_ERR_PARAM);
    return finish(id, with_session(id, [&](Session &s) {
                      // A device named inside a remote address (a LAN
                      // gateway's "lan[host]:gpib0,5") has the address the
                      // driver gives it.
                      if (s.address.has_remote) {
                          int32_t words[2] = {-1, -1};
                          if (int err = session_docmd(s, VORBA_CMD_DEVADDR, sizeof words, 4, words)) return err;
                          *primary = words[0];
                          *secondary = words[1];
                          return 0;
                      }
                      if (s.is_interface()) return I_ERR_NODEV;
                      *primary = s.address.primary;
                      *secondary = s.address.secondary;
                      return 0;
                  }));
}

// The caller gets the pointer from unit_list itself, not a copy, and must not write through it.
extern "C" int igetlulist(int **list) {
    if (!list) return finish(0, I_ERR_PARAM);
    *list = const_cast<int *>(unit_list());
    return 0;
}

extern "C" int igetluinfo(int lu, tovl_luinfo *record) {
    if (!record) return finish(0, I_ERR_PARAM);
    Unit *unit = find_unit(lu);
    if (!unit) return finish(0, I_ERR_BADADDR);
    // The unit is bound before its info is copied; if that fails, record stays as it was.
    if (int err = bind_unit(*unit)) return finish(0, err);
    *record = unit->info;
    return 0;
}

// The order matters: sessions refer to their units, so the units are reset last. stop_delivery
// waits for a running handler to end, except when called from one.
extern "C" int _tovlcleanup(void) {
    close_all_sessions();
    stop_delivery();
    reset_units();
    return 0;
}
