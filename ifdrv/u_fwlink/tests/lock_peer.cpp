// The other process of the lock tests: it opens the link interface in the
// root it inherits (through the test's stand-in link service), locks it,
// sets the named event "fwlink_peer_locked" and then
//   hold: waits for "fwlink_peer_release" (at most 30 s) and unlocks;
//   die:  ends at once, holding the lock.
// write: opens the message-based device at logical address 24 instead,
// sets "fwlink_peer_locked" and writes one long message of "*SRE 0;"
// commands ten times.
// Exit code: 0, or 10 + the failing step's result.
#include <unistd.h>

#include <cstring>
#include <string>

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
    if (std::strcmp(argv[1], "write") == 0) {
        if (int r = fwlinkOpen(nullptr, 24, -1, 0, nullptr, nullptr, &entry.make(), &id)) return 10 + r;
        SetEvent(locked);
        std::string message;
        for (int i = 0; i < 200; ++i) message += "*SRE 0;";
        for (int i = 0; i < 10; ++i) {
            uint32_t actual = 0;
            if (int r = fwlinkWrite(id, VORBA_FLAG_END, 20000, message.data(), static_cast<uint32_t>(message.size()),
                                    &actual))
                return 10 + r;
        }
        fwlinkClose(id);
        return 0;
    }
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
