// Kernel objects, levels and the interrupt lock, pool, the error log.
#include <atomic>
#include <future>
#include <thread>

#include "ktest_fixture.h"

TEST(Kernel, MutexesAreRecursiveForTheirOwnerAndEventsKeepTheirType) {
    KMUTEX m;
    KeInitializeMutex(&m, 1);
    LARGE_INTEGER now;
    now.QuadPart = 0;  // an absolute time long past: a poll
    EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &now), STATUS_SUCCESS);
    // Polls the mutex from whichever thread runs it. std::launch::async below forces a new thread;
    // a deferred call would run inside get() on this thread, which owns the mutex, and would
    // succeed.
    auto other = [&] { return KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &now); };
    EXPECT_EQ(std::async(std::launch::async, other).get(), STATUS_TIMEOUT);
    KeReleaseMutex(&m, FALSE);
    // Two waits took the mutex twice, so one release still leaves it owned.
    EXPECT_EQ(std::async(std::launch::async, other).get(), STATUS_TIMEOUT);  // still held once
    KeReleaseMutex(&m, FALSE);
    EXPECT_EQ(std::async(std::launch::async, [&] {
                  NTSTATUS s = other();
                  // Only the thread that took the mutex may release it, so it does so before
                  // ending.
                  if (s == STATUS_SUCCESS) KeReleaseMutex(&m, FALSE);
                  return s;
              }).get(),
              STATUS_SUCCESS);

    KEVENT sync, notify;
    KeInitializeEvent(&sync, SynchronizationEvent, TRUE);
    KeInitializeEvent(&notify, NotificationEvent, FALSE);
    LARGE_INTEGER zero;
    // Despite the variable's name, not zero: a negative time is relative in units of 100 ns, so
    // this is a very short wait.
    zero.QuadPart = -1;
    EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);  // reset
    EXPECT_EQ(KeWaitForSingleObject(&notify, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    EXPECT_EQ(KeSetEvent(&notify, 0, FALSE), 0);
    EXPECT_EQ(KeWaitForSingleObject(&notify, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&notify, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);  // stays set
    KeClearEvent(&notify);
    EXPECT_EQ(KeWaitForSingleObject(&notify, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    kh_shutdown();
}

namespace {
// The hooks are plain function pointers and cannot capture, so the test hands them its local
// promises through these pointers.
std::promise<void> *held_off, *serviced;
std::atomic<int> isr_calls;
void on_held_off(ULONG) { held_off->set_value(); }
void on_isr() {
    // Only the first call may set the promise; a second set_value would throw.
    if (++isr_calls == 1) serviced->set_value();
}
}  // namespace

TEST_F(KTest, AnIsrIsHeldOffByARaisedLevelAndRunsOnceItIsLowered) {
    kh_file *f = open();
    EXPECT_EQ(ioctl_ulong(f, IOCTL_KTEST_CONNECT, 5), STATUS_SUCCESS);
    // Refused although the number is another one: a connection already exists.
    EXPECT_EQ(ioctl_ulong(f, IOCTL_KTEST_CONNECT, 6), STATUS_DEVICE_BUSY);
    std::promise<void> p, q;
    // Promises first, then hooks, then the interrupt: a hook that ran earlier would use an unset
    // pointer.
    held_off = &p;
    serviced = &q;
    kh_set_interrupt_hook(on_held_off);
    ktest_set_isr_hook(on_isr);
    KIRQL old;
    KeRaiseIrql(29, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), 29);
    kh_raise_interrupt(5);
    // Waits until the interrupt has been reported as held off. Without this the count of 0 could
    // just mean that it had not arrived yet. The time limit turns a lost signal into a failure,
    // not a hang.
    ASSERT_EQ(p.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(isr_calls, 0);
    KeLowerIrql(old);
    ASSERT_EQ(q.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(stats(f).isrs, 1u);
    // Cleared while p and q still exist, since the hooks reach them.
    kh_set_interrupt_hook(nullptr);
    ktest_set_isr_hook(nullptr);
    kh_close(f);
}

TEST(Kernel, InjectedPoolFailuresFailTheNextAllocationsOnly) {
    // One counter covers both pool types: the nonpaged and paged requests below use up the 2, and
    // the third succeeds.
    kh_fail_pool(2);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 16, 0x20646444), nullptr);
    EXPECT_EQ(ExAllocatePool(PagedPool, 16), nullptr);
    void *p = ExAllocatePoolWithTag(NonPagedPool, 16, 0x20646444);
    ASSERT_NE(p, nullptr);
    ExFreePool(p);
    // A driver whose entry cannot allocate fails to load and leaves no device.
    kh_fail_pool(1);
    EXPECT_EQ(kh_load_driver_entry("ktest", ktest_driver_entry), STATUS_INSUFFICIENT_RESOURCES);
    kh_file *f = nullptr;
    EXPECT_EQ(kh_create("ktest000", &f), STATUS_OBJECT_NAME_NOT_FOUND);
    // Same name as the failed load, so that load did not keep the name taken.
    EXPECT_EQ(kh_load_driver_entry("ktest", ktest_driver_entry), STATUS_SUCCESS);
    EXPECT_EQ(kh_create("ktest000", &f), STATUS_SUCCESS);
    kh_close(f);
    kh_shutdown();
}

TEST_F(KTest, AnErrorLogEntryIsOneEventLogLineUnderTheService) {
    kh_file *f = open();
    const char text[] = "card 7 ready";
    ULONG_PTR n;
    // sizeof counts the terminating zero, which is passed along, as with the 5 bytes of "lost".
    EXPECT_EQ(kh_ioctl(f, IOCTL_KTEST_LOG, text, sizeof text, nullptr, 0, &n, nullptr), STATUS_SUCCESS);
    kh_fail_pool(1);  // no entry: nothing written
    EXPECT_EQ(kh_ioctl(f, IOCTL_KTEST_LOG, "lost", 5, nullptr, 0, &n, nullptr), STATUS_INSUFFICIENT_RESOURCES);
    kh_close(f);
    char path[4096];
    kdh_event_log_path(path, sizeof path);
    FILE *log = std::fopen(path, "r");
    ASSERT_NE(log, nullptr);
    std::vector<std::string> lines;
    char line[1024];
    while (std::fgets(line, sizeof line, log)) lines.push_back(line);
    std::fclose(log);
    ASSERT_EQ(lines.size(), 1u);
    // The match starts at a tab, so whatever the line holds before the service name is not
    // checked.
    EXPECT_NE(lines[0].find("\tktest\tinformation\t0\t0x40000001\tcard 7 ready"), std::string::npos) << lines[0];
    // Entries out of bounds are refused.
    EXPECT_EQ(IoAllocateErrorLogEntry(nullptr, 64), nullptr);
}

namespace {
ULONG stalled;
void on_stall(ULONG us) { stalled += us; }
}  // namespace

TEST(Kernel, DelaysStallsAndTime) {
    kh_set_stall_hook(on_stall);
    KeStallExecutionProcessor(7);
    KeStallExecutionProcessor(3);
    kh_set_stall_hook(nullptr);
    EXPECT_EQ(stalled, 10u);
    LARGE_INTEGER a, b, zero;
    KeQuerySystemTime(&a);
    zero.QuadPart = 0;
    // An absolute time in the past, so it returns without waiting.
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, TRUE, &zero), STATUS_SUCCESS);
    KeQuerySystemTime(&b);
    EXPECT_GE(b.QuadPart, a.QuadPart);
    EXPECT_GT(a.QuadPart, 116444736000000000LL);  // after 1970
    // Raising below the current level is a fault that changes nothing.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeRaiseIrql(PASSIVE_LEVEL, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // Names the level instead of using old, which the second KeRaiseIrql also received.
    KeLowerIrql(PASSIVE_LEVEL);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // Runs the routine above DISPATCH_LEVEL and passes its result on; the level is back
    // afterwards.
    EXPECT_TRUE(KeSynchronizeExecution(
        nullptr, [](PVOID) -> BOOLEAN { return KeGetCurrentIrql() > DISPATCH_LEVEL; }, nullptr));
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // Timers: a cancelled one never fires; DPCs queue once.
    KTIMER t;
    KDPC d;
    KeInitializeTimer(&t);
    KeInitializeDpc(&d, [](PKDPC, PVOID, PVOID, PVOID) { ADD_FAILURE() << "the cancelled timer fired"; }, nullptr);
    LARGE_INTEGER due;
    due.QuadPart = -600000000LL;  // a minute
    // The result tells whether the timer was already queued: FALSE the first time, TRUE when it is
    // set again. KeCancelTimer answers the same question.
    EXPECT_FALSE(KeSetTimer(&t, due, &d));
    EXPECT_TRUE(KeSetTimer(&t, due, &d));
    EXPECT_TRUE(KeCancelTimer(&t));
    EXPECT_FALSE(KeCancelTimer(&t));
    kh_shutdown();
}

TEST(Kernel, StringConversionsBetweenAnsiAndUtf16) {
    char text[] = "GPIB0";
    ANSI_STRING a{5, 6, text};
    UNICODE_STRING u{};
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&u, &a, TRUE), STATUS_SUCCESS);
    // Lengths are in bytes without the terminator: 5 characters of 2 bytes.
    EXPECT_EQ(u.Length, 10);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(u.Buffer), 5), u"GPIB0");
    ANSI_STRING back{};
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &u, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::string(back.Buffer, back.Length), "GPIB0");
    EXPECT_EQ(back.Buffer[5], 0);
    // Into buffers of the caller: too small is an overflow and changes nothing.
    WCHAR small[4] = {};
    // Room for 4 characters, 8 bytes, where GPIB0 needs 10.
    UNICODE_STRING s{0, sizeof small, small};
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&s, &a, FALSE), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(s.Length, 0);
    char out[3];
    ANSI_STRING o{0, sizeof out, out};
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&o, &u, FALSE), STATUS_BUFFER_OVERFLOW);
    // Characters above 0xFF have no 8-bit form.
    static const char16_t wide[] = u"x\u20ACy";
    UNICODE_STRING w;
    RtlInitUnicodeString(&w, reinterpret_cast<const WCHAR *>(wide));
    EXPECT_EQ(w.Length, 6);
    EXPECT_EQ(w.MaximumLength, 8);
    ANSI_STRING n{};
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&n, &w, TRUE), STATUS_SUCCESS);
    // The euro sign, 0x20AC, becomes a question mark and the call still succeeds.
    EXPECT_EQ(std::string(n.Buffer, n.Length), "x?y");
    kh_fail_pool(1);
    ANSI_STRING none{};
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&none, &w, TRUE), STATUS_INSUFFICIENT_RESOURCES);
    // Only strings converted with TRUE own pool memory; s and o point at local arrays, w at a
    // literal, and none got nothing.
    RtlFreeUnicodeString(&u);
    RtlFreeAnsiString(&back);
    RtlFreeAnsiString(&n);
    EXPECT_EQ(u.Buffer, nullptr);
}
