// Services: keys in the store, start, status and stop of a real daemon.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "eventually.h"
#include "winhost/winhost.h"

namespace {

// A failed call is recorded as a test failure but does not stop the test. The result is then
// normally 0, which is none of the service states.
DWORD state_of(const char *name, DWORD *pid = nullptr) {
    DWORD st = 0;
    EXPECT_EQ(kdh_service_status(name, &st, pid), ERROR_SUCCESS);
    return st;
}

// Gives the process id of a daemon that ended without being stopped, or 0 if there is none.
DWORD lost_pid(const char *name) {
    DWORD pid = 0;
    EXPECT_EQ(kdh_service_lost(name, &pid), ERROR_SUCCESS);
    return pid;
}

}  // namespace

TEST(Service, InstallWritesTheKeyAndRemoveDeletesIt) {
    ASSERT_EQ(kdh_service_install("KdhTest", "Test daemon", KDH_TEST_SERVICE, SERVICE_DEMAND_START), ERROR_SUCCESS);
    // The name differs only in case, so it must be taken as the same service.
    EXPECT_EQ(kdh_service_install("kdhtest", nullptr, KDH_TEST_SERVICE, SERVICE_DEMAND_START), ERROR_SERVICE_EXISTS);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\KdhTest", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    DWORD v = 0, size = sizeof v, type = 0;
    EXPECT_EQ(RegQueryValueExA(k, "Start", nullptr, &type, reinterpret_cast<BYTE *>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(v, SERVICE_DEMAND_START);
    char image[512];
    // The query before set size to the 4 bytes of the DWORD, so it needs the new buffer's size
    // here.
    size = sizeof image;
    EXPECT_EQ(RegQueryValueExA(k, "ImagePath", nullptr, &type, reinterpret_cast<BYTE *>(image), &size), ERROR_SUCCESS);
    EXPECT_STREQ(image, KDH_TEST_SERVICE);
    // A key with subkeys cannot be deleted in one step. This one makes the removal below clear the
    // level beneath it first.
    HKEY params = nullptr;
    EXPECT_EQ(RegCreateKeyA(k, "Parameters", &params), ERROR_SUCCESS);
    RegCloseKey(params);
    RegCloseKey(k);
    EXPECT_EQ(kdh_service_remove("KDHTEST"), ERROR_SUCCESS);  // with its subkeys
    EXPECT_EQ(kdh_service_remove("KdhTest"), ERROR_SERVICE_DOES_NOT_EXIST);

    // Each row has a single thing wrong: a backslash in the name, an empty name, an empty image,
    // or a start type outside the known range. The value 3 is SERVICE_DEMAND_START.
    struct {
        const char *name, *image;
        DWORD start;
        LONG err;
    } bad[] = {{"a\\b", "x", 3, ERROR_INVALID_NAME},
               {"", "x", 3, ERROR_INVALID_NAME},
               {"ok", "", 3, ERROR_INVALID_PARAMETER},
               {"ok", "x", 9, ERROR_INVALID_PARAMETER}};
    for (auto &b : bad) EXPECT_EQ(kdh_service_install(b.name, nullptr, b.image, b.start), b.err) << b.name;
}

TEST(Service, CreateWritesEitherTypeAndRefusesOthers) {
    ASSERT_EQ(kdh_service_create("KdhDriver", nullptr, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                 "C:\\KDIO\\bin\\kdh.sys"),
              ERROR_SUCCESS);
    EXPECT_EQ(kdh_service_create("kdhdriver", nullptr, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, "x.sys"),
              ERROR_SERVICE_EXISTS);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\KdhDriver", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    DWORD v = 0, size = sizeof v;
    EXPECT_EQ(RegQueryValueExA(k, "Type", nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(v, SERVICE_KERNEL_DRIVER);
    char image[512];
    size = sizeof image;
    EXPECT_EQ(RegQueryValueExA(k, "ImagePath", nullptr, nullptr, reinterpret_cast<BYTE *>(image), &size),
              ERROR_SUCCESS);
    // The path must be stored exactly as given, and no such file needs to exist for the service to
    // be created.
    EXPECT_STREQ(image, "C:\\KDIO\\bin\\kdh.sys");
    RegCloseKey(k);
    // No kernel host runs: a kernel driver's service is not active.
    EXPECT_EQ(kdh_service_stop("KdhDriver", 1000), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(kdh_service_remove("KdhDriver"), ERROR_SUCCESS);
    for (DWORD type : {0u, 2u, 0x20u, 0x110u})
        EXPECT_EQ(kdh_service_create("KdhOther", nullptr, type, SERVICE_DEMAND_START, "x"), ERROR_INVALID_PARAMETER)
            << type;
    // The refused types must not leave a half-written key, so the service is unknown.
    EXPECT_EQ(kdh_service_remove("KdhOther"), ERROR_SERVICE_DOES_NOT_EXIST);
}

// Takes a real daemon through two ends: one stopped on request and one killed. In both cases the
// state must read stopped, and only the killed one may be reported as lost.
TEST(Service, StartStatusStopOfADaemon) {
    ASSERT_EQ(kdh_service_install("KdhTest", nullptr, KDH_TEST_SERVICE, SERVICE_DEMAND_START), ERROR_SUCCESS);
    EXPECT_EQ(state_of("KdhTest"), SERVICE_STOPPED);
    EXPECT_EQ(kdh_service_stop("KdhTest", 1000), ERROR_SERVICE_NOT_ACTIVE);

    ASSERT_EQ(kdh_service_start("KdhTest", 10000), ERROR_SUCCESS);
    DWORD pid = 0;
    EXPECT_EQ(state_of("kdhtest", &pid), SERVICE_RUNNING);
    EXPECT_NE(pid, 0u);
    EXPECT_EQ(kdh_process_alive(pid), 1);
    // While the daemon holds the service, a second start, a removal and an attempt by this process
    // to take it are all refused.
    EXPECT_EQ(kdh_service_start("KdhTest", 10000), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_EQ(kdh_service_remove("KdhTest"), ERROR_SERVICE_ALREADY_RUNNING);
    HANDLE stop = nullptr;
    EXPECT_EQ(kdh_service_begin("KdhTest", &stop), ERROR_SERVICE_ALREADY_RUNNING);

    EXPECT_EQ(kdh_service_stop("KdhTest", 10000), ERROR_SUCCESS);
    EXPECT_EQ(state_of("KdhTest"), SERVICE_STOPPED);
    // Checked without waiting: a stop that succeeds must not return before the daemon is gone.
    EXPECT_EQ(kdh_process_alive(pid), 0);
    EXPECT_EQ(lost_pid("KdhTest"), 0u);  // it stopped as asked

    // A daemon that is killed is seen as stopped at once, and as lost
    // until the next daemon takes the service.
    ASSERT_EQ(kdh_service_start("KdhTest", 10000), ERROR_SUCCESS);
    // The second start is a new process, so its id is read again for the kill and for the check of
    // the lost id.
    EXPECT_EQ(state_of("KdhTest", &pid), SERVICE_RUNNING);
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(lost_pid("KdhTest"), 0u);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // The signal takes effect a little after kill returns, so the test waits for the process to
    // vanish before it asks for the state.
    kdio::test::eventually([&] { return !kdh_process_alive(pid); });
    // A killed daemon has no chance to record its end, so the answer cannot depend on the daemon's
    // own last word.
    EXPECT_EQ(state_of("KdhTest"), SERVICE_STOPPED);
    EXPECT_EQ(lost_pid("KdhTest"), pid);
    EXPECT_EQ(kdh_service_start("KdhTest", 10000), ERROR_SUCCESS);
    // The new daemon has taken the service, which clears the record of the lost one.
    EXPECT_EQ(lost_pid("KdhTest"), 0u);
    EXPECT_EQ(kdh_service_stop("KdhTest", 10000), ERROR_SUCCESS);
    EXPECT_EQ(lost_pid("KdhTest"), 0u);
    DWORD p = 7;
    // A well-formed name that is not installed and a name that could never be one give different
    // errors.
    EXPECT_EQ(kdh_service_lost("Nothing", &p), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(kdh_service_lost("a/b", &p), ERROR_INVALID_NAME);
}

TEST(Service, StartFailsForAMissingProgramOrADaemonThatDies) {
    EXPECT_EQ(kdh_service_start("Nothing", 1000), ERROR_SERVICE_DOES_NOT_EXIST);
    ASSERT_EQ(kdh_service_install("Missing", nullptr, "/nonexistent/daemon", SERVICE_DEMAND_START), ERROR_SUCCESS);
    // The service exists and its program does not, which must be told apart from the unknown
    // service above.
    EXPECT_EQ(kdh_service_start("Missing", 1000), ERROR_FILE_NOT_FOUND);
    // The program is there this time. The daemon gets the variable through its environment and
    // dies early, so the start ends with a timeout error and the state must be stopped.
    ASSERT_EQ(kdh_service_install("Dies", nullptr, KDH_TEST_SERVICE, SERVICE_DEMAND_START), ERROR_SUCCESS);
    ::setenv("KDH_TEST_SERVICE_FAIL", "1", 1);
    EXPECT_EQ(kdh_service_start("Dies", 10000), ERROR_SERVICE_REQUEST_TIMEOUT);
    ::unsetenv("KDH_TEST_SERVICE_FAIL");
    EXPECT_EQ(state_of("Dies"), SERVICE_STOPPED);
}

// Asking after a service never gets in the way of the daemon that starts.
TEST(Service, StatusReadersNeverMakeBeginFail) {
    ASSERT_EQ(kdh_service_install("Polled", nullptr, KDH_TEST_SERVICE, SERVICE_DEMAND_START), ERROR_SUCCESS);
    std::atomic<bool> stop{false};
    // Asks for the status without a pause while this thread takes and gives up the service 300
    // times, so that the two overlap often.
    std::thread poll([&] {
        DWORD st = 0, pid = 0;
        while (!stop) kdh_service_status("Polled", &st, &pid);
    });
    // Refusals are counted and judged only after the join. Leaving the test early by an ASSERT
    // would destroy a thread that is still running, and that ends the program.
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        HANDLE ev = nullptr;
        LONG r = kdh_service_begin("Polled", &ev);
        if (r != ERROR_SUCCESS) {
            ++refused;
            continue;
        }
        kdh_service_end("Polled");
        // The stop event stays the caller's after the service is given up, so each round closes
        // its own.
        CloseHandle(ev);
    }
    stop = true;
    poll.join();
    EXPECT_EQ(refused, 0);
    DWORD pid = 1;
    EXPECT_EQ(state_of("Polled", &pid), static_cast<DWORD>(SERVICE_STOPPED));
}

// A daemon with work to do before it serves: start pending until it says
// it runs.
TEST(Service, BeginPendingThenRunning) {
    ASSERT_EQ(kdh_service_install("Pending", nullptr, KDH_TEST_SERVICE, SERVICE_DEMAND_START), ERROR_SUCCESS);
    EXPECT_EQ(kdh_service_running("Pending"), ERROR_SERVICE_NOT_ACTIVE);  // not taken by this process
    HANDLE stop = nullptr;
    // This process now plays the daemon itself, which lets the test see each state between the
    // calls.
    ASSERT_EQ(kdh_service_begin_pending("Pending", &stop), ERROR_SUCCESS);
    DWORD pid = 0;
    EXPECT_EQ(state_of("Pending", &pid), SERVICE_START_PENDING);
    EXPECT_EQ(pid, GetCurrentProcessId());
    // A service that is still pending is already taken, so both starting it and taking it again
    // are refused.
    EXPECT_EQ(kdh_service_start("Pending", 1000), ERROR_SERVICE_ALREADY_RUNNING);
    HANDLE other = nullptr;
    EXPECT_EQ(kdh_service_begin("Pending", &other), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_EQ(kdh_service_running("Pending"), ERROR_SUCCESS);
    EXPECT_EQ(state_of("Pending"), SERVICE_RUNNING);
    // A stop asked for while this process still holds it: the stop event.
    EXPECT_EQ(kdh_service_stop("Pending", 0), ERROR_SERVICE_REQUEST_TIMEOUT);
    // A wait of 0 only looks at the event. The stop must have set it already, although it gave up
    // waiting at once.
    EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_OBJECT_0);
    // The state stays at stop pending until the holder gives the service up with kdh_service_end.
    EXPECT_EQ(state_of("Pending"), SERVICE_STOP_PENDING);
    kdh_service_end("Pending");
    CloseHandle(stop);
    EXPECT_EQ(state_of("Pending"), SERVICE_STOPPED);

    // The daemon's starter waits for the word "running", not for the lock.
    ::setenv("KDH_TEST_SERVICE_PENDING_MS", "300", 1);
    ASSERT_EQ(kdh_service_start("Pending", 10000), ERROR_SUCCESS);
    ::unsetenv("KDH_TEST_SERVICE_PENDING_MS");
    // Asked right after the start returned: a start that came back while the daemon was still
    // pending would show here as SERVICE_START_PENDING.
    EXPECT_EQ(state_of("Pending"), SERVICE_RUNNING);
    EXPECT_EQ(kdh_service_stop("Pending", 10000), ERROR_SUCCESS);
}
