// The other process of the lock tests: it opens the link interface in the
// root it inherits (through the test's stand-in link service), locks it,
// sets the named event "fwlink_peer_locked" and then
//   hold: waits for "fwlink_peer_release" (at most 30 s) and unlocks;
//   die:  ends at once, holding the lock.
// Exit code: 0, or 10 + the failing step's result.
#include <unistd.h>

#include <cstring>

#include "fwlink/entries.h"
#include "ierrno.h"
#include "link_entry.h"
#include "winhost/winhost.h"

using namespace fwlink;

namespace {

void no_register(vorba_intr_enable_fn, int) {}
void no_state(int *) {}
void quiet(const char *) {}
const vorba_tovlinfo kTovl = {no_register, no_state, quiet};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const bool die = std::strcmp(argv[1], "die") == 0;
    HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, "fwlink_peer_locked");
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "fwlink_peer_release");
    fwlinkTovlinfo(&kTovl);
    fwlink_test::Entry entry;
    void *id = nullptr;
    if (int r = fwlinkOpen(nullptr, -1, -1, 0, nullptr, nullptr, &entry.make(), &id)) return 10 + r;
    if (int r = fwlinkLock(id, 0, 1000)) return 10 + r;
    SetEvent(locked);
    if (die) _exit(0);  // no unlock, no close, no library detach
    if (WaitForSingleObject(release, 30000) != WAIT_OBJECT_0) return 10 + I_ERR_TIMEOUT;
    if (int r = fwlinkUnlock(id)) return 10 + r;
    fwlinkClose(id);
    CloseHandle(locked);
    CloseHandle(release);
    return 0;
}
