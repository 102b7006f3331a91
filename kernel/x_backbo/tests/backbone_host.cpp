/*
 * Runs a small driver inside the kernel host and gives the backbone tests their request helpers.
 * Host::SetUp starts the host and loads the driver through entry, which creates the log device and
 * the mutex that every request() takes. A request_thread runs one request() on its own thread,
 * while the test polls the shared driver state through eventually() under the same mutex. Both the
 * polling and the waits on a request thread end after kPatience, so a stuck wait shows up as a
 * failure.
 */
#include "backbone_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kernel_log.h"
#include "os_internal.h"
#include "x_backbo/cards.h"

namespace xbtest {

namespace {

KMUTEX driver_mutex;

const WCHAR *wide(const char16_t *s) { return reinterpret_cast<const WCHAR *>(s); }

NTSTATUS entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, wide(u"\\Device\\xbtestLOG"));
    PDEVICE_OBJECT log;
    NTSTATUS s = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &log);
    if (!NT_SUCCESS(s)) return s;
    KeInitializeMutex(&driver_mutex, 1);
    pil_set_driver_mutex(&driver_mutex);
    pil_set_log_device(log);
    pil_os_set_steps(pil_cards_clear, nullptr);
    pil_os_init();
    return STATUS_SUCCESS;
}

constexpr auto kPatience = std::chrono::seconds(10);


}  // namespace

int request(const std::function<int()> &f) {
    EXPECT_EQ(KeWaitForSingleObject(&driver_mutex, Executive, KernelMode, TRUE, nullptr), STATUS_SUCCESS);
    int r = f();
    KeReleaseMutex(&driver_mutex, FALSE);
    return r;
}

// The mutex is taken afresh for each poll and free in between, so a request that must change the
// state cond() reads can get in.
bool eventually(const std::function<bool()> &cond) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
        if (request([&] { return cond() ? 1 : 0; })) return true;
        std::this_thread::yield();
    }
    return false;
}

std::vector<std::string> kernel_lines() { return kerneltest::kernel_lines("xbtest"); }

bool logged(const std::string &text) {
    for (const std::string &l : kernel_lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The future is taken before the thread starts; the thread fulfils the promise with whatever
// request() returns.
request_thread::request_thread(std::function<int()> f)
    : future_(promise_.get_future()), thread_([this, f] { promise_.set_value(request(f)); }) {}

// After result() has taken the answer the future is no longer valid, so the wait is skipped and
// only the join remains.
request_thread::~request_thread() {
    if (future_.valid() && future_.wait_for(kPatience) != std::future_status::ready) {
        std::fprintf(stderr, "a request thread never ended\n");
        std::abort();
    }
    thread_.join();
}

bool request_thread::running() { return future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }

// A successful get() uses the future up, so result() gives its answer once, and running() must not
// be called after it.
int request_thread::result() {
    if (future_.wait_for(kPatience) != std::future_status::ready) return -1000;
    return future_.get();
}

dev *test_intf::getdev(int primary, int secondary, int third) {
    asked = {primary, secondary, third};
    return device;
}

// The lookup stops at the entry whose handler is null, so that entry has to stay last.
const docmd_entry test_dev::table[] = {
    pil_docmd<test_dev>(100, &test_dev::probe, 1, 1, 1, 1),
    pil_docmd<test_dev>(101, &test_dev::probe, 0, 0, 0, 0),
    docmd_entry{0, nullptr, 0, 0, 0, 0},
};

// The counts and the timer index are copied while the command runs, because bdocmd gives all of
// them back before its caller can look.
int test_dev::probe(session &s, int, void *) {
    ++probes;
    own_grabs = grab_count;
    parent_grabs = parent ? static_cast<selectable_driver *>(parent)->grab_count : 0;
    timer = s.timer;
    return 0;
}

void Host::SetUp() {
    ASSERT_EQ(kh_init(), STATUS_SUCCESS);
    ASSERT_EQ(kh_load_driver_entry("xbtest", entry), STATUS_SUCCESS);
    // The error records (level 3) go to the log too, so tests read them.
    pil_os::set_level_mask(0xF);
}

void Host::TearDown() {
    EXPECT_TRUE(kerneltest::run_queued_dpcs());  // the last lines are written
    pil_os::set_level_mask(0x7);
    kh_shutdown();
}

}  // namespace xbtest
