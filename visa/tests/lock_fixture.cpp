/*
 * Prepares the installation, clock and memory that the lock tests share, and reads lock state both
 * through viGetAttribute and from the shared block itself.
 */
#include "lock_fixture.h"

#include <cstring>
#include <sys/mman.h>

#include "kdvisa/oslayer.h"
#include "kdvisa/resource.h"
#include "kdvisa/session.h"
#include "layout.h"
#include "visa_fixture.h"
#include "winhost/wintime.h"

namespace locktest {

namespace {
constexpr size_t PAGE = 4096;

char *twoPages() {
    // Mapped once per process, so repeated bufferBeforeGuardPage calls hand out overlapping parts
    // of the same page.
    static char *pages = [] {
        void *p = ::mmap(nullptr, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return static_cast<char *>(nullptr);
        ::mprotect(static_cast<char *>(p) + PAGE, PAGE, PROT_NONE);
        return static_cast<char *>(p);
    }();
    return pages;
}
}  // namespace

void defaultInstallation() {
    if (!kdinstall::make_folders().empty() || !kdinstall::write_default_store().empty()) std::abort();
    visatest::useLogging("TOVL");
    if (kdh_clock_set(GetTickCount(), 10) != 0) std::abort();
}

ViAccessMode lockState(ViSession vi) {
    // 0xFFFF marks a failed read, so a caller comparing with a real lock state sees a mismatch.
    ViAccessMode m = 0xFFFF;
    if (viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, &m) != VI_SUCCESS) return 0xFFFF;
    return m;
}

ResourceLockState blockOf(ViSession vi) {
    ResourceLockState copy{};
    visatest::sessionUnderLock(vi, [&](Session *s) {
        std::memcpy(&copy, s->getResource()->lockObjects().block(), sizeof copy);
        return true;
    });
    return copy;
}

char *bufferBeforeGuardPage(size_t n) {
    char *p = twoPages();
    // For n = 4 the buffer covers offsets 4092 to 4095, and offset 4096 is the guard page. n must
    // not exceed 4096.
    return p ? p + PAGE - n : nullptr;
}

char *noAccess() {
    char *p = twoPages();
    return p ? p + PAGE : nullptr;
}

}  // namespace locktest
