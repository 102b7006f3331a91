// Every test runs in a root folder of its own (KDIO_ROOT), made when it
// starts and removed at exit, so tests never meet each other's store.
#pragma once

#include <string>
#include <vector>

namespace kdio::test {

// The root folder of the running test (a fresh one for each test, made
// when it starts; before the first, the process's).
const std::string &root();

// Makes a further fresh root folder (removed at exit) without selecting it.
std::string make_root();

// Selects a root folder for this process.
void use_root(const std::string &root);

// Runs a shell-free child process: fork, run fn, _exit with its result.
// Returns the child's pid.
int spawn(int (*fn)(void *), void *arg);
// Waits for a child; returns its exit code, or 128+signal.
int wait_child(int pid);

// Child processes that only stay alive until the object goes: each blocks
// in read(2) on a pipe and ends at its end of file, calling nothing else,
// so they are safe to fork from a process whose threads may hold locks.
class IdleChildren {
public:
    explicit IdleChildren(int n);
    ~IdleChildren();  // closes the pipe and reaps every child
    IdleChildren(const IdleChildren &) = delete;
    IdleChildren &operator=(const IdleChildren &) = delete;
    int pid(int i) const { return pids_[static_cast<size_t>(i)]; }

private:
    int write_end_ = -1;
    std::vector<int> pids_;
};

}  // namespace kdio::test
