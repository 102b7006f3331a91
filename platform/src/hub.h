// Wake-up words for waits on several objects.
//
// Every change of an object that can end a wait bumps the sequence word of
// a hub and wakes its sleepers; a wait for any of several objects sleeps on
// one hub.  Each installation (root folder) has one hub in shared memory
// for its named objects; unnamed objects use the process's own hub and also
// bump every installation hub the process has opened, so that named and
// unnamed objects can be mixed in one wait.
#pragma once

#include <cstdint>
#include <string>

namespace winhost {

struct HubState {
    uint32_t seq;
    uint32_t waiters;
};

// The hub of the installation at `root` (opened on first use and kept);
// the process hub when it cannot be opened.
HubState *root_hub(const std::string &root);
// The process's hub for unnamed objects.
HubState *process_hub();

// Signals a change: the hub itself, plus every installation hub when hub is
// the process hub.
void hub_bump(HubState *hub);

}  // namespace winhost
