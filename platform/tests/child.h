// Child processes for the tests of cross-process objects: run a lambda in a
// forked child and pass "ready" notes through a pipe.
#pragma once

#include <csignal>
#include <functional>
#include <poll.h>
#include <unistd.h>

#include "test_root.h"

namespace kdhtest {

inline int spawn(const std::function<int()> &fn) {
    return kdio::test::spawn([](void *a) { return (*static_cast<const std::function<int()> *>(a))(); },
                             const_cast<std::function<int()> *>(&fn));
}

// Kills a child and reaps it.
inline void kill_child(int pid) {
    ::kill(pid, SIGKILL);
    kdio::test::wait_child(pid);
}

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (::pipe(fd) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    void note(char c = '!') { (void)!::write(fd[1], &c, 1); }
    // The next note, or 0 when none came within ms.
    char wait(int ms = 5000) {
        pollfd p{fd[0], POLLIN, 0};
        char c = 0;
        if (::poll(&p, 1, ms) == 1 && ::read(fd[0], &c, 1) == 1) return c;
        return 0;
    }
};

}  // namespace kdhtest
