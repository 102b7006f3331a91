// The unit's firmware update: the newest revision folder installed under
// BaseDir, the check of the unit's revision registers, the three areas'
// downloads with their block handshake, the status window, and the
// cross-process lock that lets one process update a unit at a time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config_store.h"
#include "fwlink/buffer.h"
#include "fwlink/driver.h"
#include "fwlink/firewire.h"
#include "fwlink/intf_resource.h"
#include "ierrno.h"
#include "winhost/paths.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace fwlink {
namespace {

// The pair every download starts with; the simulated unit
// (sim/vxi/src/link_firmware.cpp) expects the same two values.
constexpr uint32_t kGuard1 = 0x5A5AA5A5, kGuard2 = 0x13940291;
constexpr uint32_t kChecksumAddr = 0xE2001000;
// The handshake words. The unit answers kReady to the opening sequence; after a block it answers
// kReady or kReceived, and kReceived is followed by our kProgram and its kProgrammed.
constexpr uint32_t kReady = 0xA0000001, kReceived = 0xA0000002, kProgram = 0xA0000003, kProgrammed = 0xA0000004;
constexpr uint32_t kRegBootInfo = 0xE9000008, kRegRevision = 0xE9000000, kRegSecondRevision = 0xE9000001,
                   kRegProtocol = 0xE900000D;
constexpr uint32_t kProtocol = 1;
// Milliseconds: the limit for one register read, for one quadlet write and for one answer of the
// unit, then the pause after a finished update.
constexpr uint32_t kRegisterMs = 99999, kQuadletMs = 20000, kAnswerMs = 240000, kSettleMs = 5000;
// A whole update takes about a minute; a process that finds another one
// updating the unit waits this long for it.
constexpr DWORD kUpdateLockMs = 600000;
constexpr uint32_t kBlockBytes = 256;
constexpr const char *kCheck = "IntfResource::downloadIfNecessary";

// The areas with a required image size and its text.
struct Area {
    // The size has to match exactly. doDownload refuses a file of another length for a listed
    // target, and does not check the size for a target that is not listed.
    uint32_t target, size;
    const char *text;
};
constexpr Area kAreas[] = {
    {0xE0000000, 65536, "32kW"},
    {0xE1000000, 40960, "16kW"},  // as the unit's documentation writes it (16k words would be 32768 bytes)
    {0xE1020000, 131072, "64kW"},
    {0xE2000000, 128, nullptr},
};

// The newest folder's name, process-wide as the design keeps it.
char g_availableRev[16];

// Most significant byte first: the bytes E2 00 10 00 give 0xE2001000, whatever the host's own byte
// order is.
uint32_t fromWire(const uint8_t q[4]) {
    return static_cast<uint32_t>(q[0]) << 24 | q[1] << 16 | q[2] << 8 | q[3];
}

// The status window: no window system here, so its two lines go out once
// through put_msg; it lives from the start of the downloads to their end.
HANDLE g_statusQuit = nullptr;
// Non-null also means that the window is open; startStatusWindow and closeStatusWindow both test
// it.
HANDLE g_statusThread = nullptr;
// Only the address matters, as a token that WindowProc compares; nothing is read through it.
void *const kStatusWindow = &g_statusQuit;  // the window's handle

constexpr uint32_t kWmDestroy = 0x0002, kWmPaint = 0x000F, kWmClose = 0x0010;

DWORD statusWindowThread(void *) {
    WindowProc(kStatusWindow, kWmPaint, 0, 0);  // created, shown and painted
    WaitForSingleObject(g_statusQuit, INFINITE);  // its message loop, until the quit message
    return 0;
}

// A second call while the window is open does nothing. If the event or the thread cannot be
// created, both handles end up null and the update goes on without the status text.
void startStatusWindow() {
    if (g_statusThread) return;
    g_statusQuit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!g_statusQuit) return;
    g_statusThread = CreateThread(nullptr, 0, statusWindowThread, nullptr, 0, nullptr);
    if (!g_statusThread) {
        CloseHandle(g_statusQuit);
        g_statusQuit = nullptr;
    }
}

// The close message reaches kWmDestroy, which sets the quit event and ends the thread. The handles
// are closed only after waiting up to 5 seconds for that, since the thread waits on the event.
void closeStatusWindow() {
    if (!g_statusThread) return;
    WindowProc(kStatusWindow, kWmClose, 0, 0);
    WaitForSingleObject(g_statusThread, 5000);
    CloseHandle(g_statusThread);
    CloseHandle(g_statusQuit);
    g_statusThread = g_statusQuit = nullptr;
}

// The host file of a Windows path, only when it is a regular file (a link
// to one counts); its size.
bool regularFile(const char *winpath, std::string *host, uint64_t *size) {
    char buf[1024];
    if (kdh_host_path(winpath, buf, sizeof buf) != 0) return false;
    std::error_code ec;
    const auto st = std::filesystem::status(buf, ec);
    if (ec || !std::filesystem::is_regular_file(st)) return false;
    *size = std::filesystem::file_size(buf, ec);
    // On an error file_size yields the largest value, so *size means something only when the
    // function returns true. *host is written only on success.
    if (ec) return false;
    *host = buf;
    return true;
}

}  // namespace

// The automatic update's three images.
struct FirmwareImage {
    // These strings are printf formats: noBaseDir and finished take op alone, failed takes op and
    // the error code. A changed text has to keep its placeholders in that order.
    const char *op, *file, *noBaseDir, *finished, *failed;
    uint32_t target;
};
constexpr FirmwareImage kMain = {"IntfResource::doDownloadExternalMain", "extmain.bin", "ERROR, %s:could not find TOVL\n",
                         "%s: download to external ROM main finished\n",
                         "ERROR,%s: download to external ROM main error, err:0x%x\n", 0xE1020000};
constexpr FirmwareImage kBoot = {"IntfResource::doDownloadExternalBoot", "extboot.bin", "ERROR, %s: could not find TOVL\n",
                         "%s: download to external ROM boot finished\n",
                         "ERROR,%s: download to external ROM boot error, err:0x%x\n", 0xE1000000};
constexpr FirmwareImage kInternal = {"IntfResource::doDownloadInternalROM", "intflash.bin", "ERROR, %s: could not find TOVL\n",
                             "%s: download to internal ROM finished\n",
                             "ERROR,%s: download to internal ROM error, err:0x%x\n", 0xE0000000};

// Called directly, not by a message loop: the status thread sends the paint message and
// closeStatusWindow the close message, which turns into a destroy message by recursion. Setting
// the quit event is what releases the thread.
extern "C" intptr_t WindowProc(void *window, uint32_t message, uintptr_t, intptr_t) {
    switch (message) {
    case kWmDestroy:
        if (window == kStatusWindow && g_statusQuit) SetEvent(g_statusQuit);  // the quit message
        return 0;
    case kWmPaint:
        errorPrint("The system is updating your T5291 firmware. This will\n");
        errorPrint("take about a minute. Please do not power cycle your VXI Mainframe(s).\n");
        return 0;
    case kWmClose:  // the default procedure destroys the window
        return WindowProc(window, kWmDestroy, 0, 0);
    default: return 0;
    }
}

// The returned name lives in g_availableRev and is overwritten by the next call. Null means no
// base directory, an unreadable folder or a malformed name. When no name qualifies, the result is
// an empty string with *value 0, not null.
const char *IntfResource::getAvailableRev(uint32_t *value) {
    *value = 0;
    const char *base = get_base_dir();
    if (!base || !*base) return nullptr;
    char folder[300], pattern[320], host[1024];
    std::snprintf(folder, sizeof folder, "%.*s\\Drivers\\fwlina\\download", 250, base);
    std::snprintf(pattern, sizeof pattern, "%s\\?.*.*", folder);
    std::error_code ec;
    std::vector<std::string> names;
    if (kdh_host_path(folder, host, sizeof host) == 0)
        for (const auto &e : std::filesystem::directory_iterator(host, ec)) names.push_back(e.path().filename().string());
    if (ec || kdh_host_path(folder, host, sizeof host) != 0) {
        errorPrint("IntfResource::getAvailableRev():FindFirstFile(%s) failed\n", pattern);
        return nullptr;
    }
    // Directory order is unspecified, so sorting makes the choice repeatable. Only a strictly
    // greater revision replaces the best one, so of two equal ones the first in sorted order wins:
    // "A.01.2" before "A.1.2".
    std::sort(names.begin(), names.end());
    g_availableRev[0] = '\0';
    int32_t best = 0;
    for (const std::string &name : names) {
        if (!kdh_wild_match("?.*.*", name.c_str())) continue;
        if (name[0] < 'A' || name[0] > 'Z') continue;
        // The search starts behind the first dot, so this is the position of the second one.
        const size_t second = name.find('.', 2);
        // A name that passed the pattern but lacks either dot ends the whole search with null; it
        // is not merely skipped, as names without a leading capital letter are.
        if (name.size() < 2 || name[1] != '.' || second == std::string::npos) {
            g_availableRev[0] = '\0';
            *value = 0;
            return nullptr;
        }
        // 15 characters plus the terminator just fill g_availableRev.
        const std::string text = name.substr(0, 15);
        // atoi stops at the first character that is not a digit, so the major number ends at the
        // second dot by itself.
        const int major = std::atoi(text.c_str() + 2);
        const int minor = second + 1 < text.size() ? std::atoi(text.c_str() + second + 1) : 0;
        // "B.2.10" gives (66 * 256 + 2) * 256 + 10 = 0x42020A. Comparing these integers orders by
        // letter, then major, then minor while both numbers stay below 256. checkFirmware compares
        // the value with the unit's revision register, so the two layouts must agree.
        const int32_t v = (name[0] * 256 + major) * 256 + minor;
        if (v > best) {
            best = v;
            std::snprintf(g_availableRev, sizeof g_availableRev, "%s", text.c_str());
        }
    }
    *value = static_cast<uint32_t>(best);
    return g_availableRev;
}

// On failure *value is set to 0 and the transport's error is returned, so a 0 in *value alone does
// not tell a failed read from a register that holds 0.
int IntfResource::readUnitQuadlet(uint32_t lo, uint32_t *value, uint32_t timeoutMs) {
    uint8_t q[4] = {};
    BufferQuadletRead r;
    r.dataPtr = q;
    r.dest1394AddrHi = kUnitAddrHi;
    r.dest1394AddrLo = lo;
    const int rc = readPacket(kNoHandle, r, Deadline(timeoutMs).deadline);
    *value = rc ? 0 : fromWire(q);
    return rc;
}

int IntfResource::writeUnitQuadlet(uint32_t lo, uint32_t value) {
    BufferQuadletWrite w;
    w.setValue(value);
    w.dest1394AddrHi = kUnitAddrHi;
    w.dest1394AddrLo = lo;
    return writePacket(kNoHandle, w, Deadline(kQuadletMs).deadline);
}

// The path is base directory, download folder, revision folder and file name; doDownload does the
// transfer. The outcome is reported here with the image's own texts, and checkFirmware adds its
// own message on a failure.
int IntfResource::downloadImage(const FirmwareImage &image, const char *folder) {
    const char *base = get_base_dir();
    if (!base || !*base) {
        errorPrint(image.noBaseDir, image.op);
        return I_ERR_OS;
    }
    char path[260];
    std::snprintf(path, sizeof path, "%s\\Drivers\\fwlina\\download\\%s\\%s", base, folder, image.file);
    const int r = doDownload(path, image.target);
    if (r)
        errorPrint(image.failed, image.op, static_cast<unsigned>(r));
    else
        errorPrint(image.finished, image.op);
    return r;
}

// The three entries differ only in the image they pass; checkFirmware calls downloadImage directly
// because it needs them in varying order.
int IntfResource::doDownloadExternalMain(const char *folder) { return downloadImage(kMain, folder); }
int IntfResource::doDownloadExternalBoot(const char *folder) { return downloadImage(kBoot, folder); }
int IntfResource::doDownloadInternalROM(const char *folder) { return downloadImage(kInternal, folder); }

int IntfResource::downloadIfNecessary(uint32_t) {
    // One update of a unit at a time across processes; a process that
    // waited reads the unit's revision afresh.
    char name[96];
    // The name contains both halves of the cage id, so updates of different units do not block
    // each other.
    std::snprintf(name, sizeof name, "__KD_fwlina_download_0x%x_0x%x", cfg_.CageIdHi, cfg_.CageIdLo);
    HANDLE lock = CreateMutexA(nullptr, FALSE, name);
    if (!lock) {
        errorPrint("ERROR, %s: could not create the update lock, err = %d\n", kCheck,
                   static_cast<int>(GetLastError()));
        return I_ERR_OS;
    }
    const DWORD w = WaitForSingleObject(lock, kUpdateLockMs);
    // An abandoned mutex is owned by this process just like a normally released one, so it is
    // accepted and must be released. Other outcomes, a time-out or a failed wait, return
    // I_ERR_TIMEOUT without ownership, so only the handle is closed.
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
        errorPrint("ERROR, %s: another process's update of the unit did not end\n", kCheck);
        CloseHandle(lock);
        return I_ERR_TIMEOUT;
    }
    const int r = checkFirmware();
    ReleaseMutex(lock);
    CloseHandle(lock);
    return r;
}

// Runs under the update lock. It finds the newest installed revision, reads the unit's registers,
// decides whether a download is needed and in which order, then sends the three images.
// I_ERR_NOERROR means either that nothing had to be done or that all three went through.
int IntfResource::checkFirmware() {
    uint32_t available = 0;
    const char *folder = getAvailableRev(&available);
    if (!folder) {
        errorPrint("ERROR, %s:could not get firmware path\n", kCheck);
        return I_ERR_OS;
    }
    uint32_t bi = 0, cr = 0, xr = 0, protocol = 0;
    if (int r = readUnitQuadlet(kRegBootInfo, &bi, kRegisterMs)) {
        errorPrint("ERROR, %s: could not get bootup information, error = %d\n", kCheck, r);
        return r;
    }
    if (int r = readUnitQuadlet(kRegRevision, &cr, kRegisterMs)) {
        errorPrint("ERROR, %s: could not get firmware revision\n", kCheck);
        return r;
    }
    if (int r = readUnitQuadlet(kRegSecondRevision, &xr, kRegisterMs)) {
        errorPrint("ERROR, %s: could not get firmware revision\n", kCheck);
        return r;
    }
    // Unlike the other registers, an unreadable protocol register is not fatal: 0xFFFFFFFF stands
    // for unknown and passes the check below.
    if (readUnitQuadlet(kRegProtocol, &protocol, kRegisterMs)) {
        errorPrint("ERROR, %s: could not get protocol revision\n", kCheck);
        protocol = 0xFFFFFFFF;
    }
    if (protocol != kProtocol && protocol != 0xFFFFFFFF) {
        errorPrint("ERROR,%s:firmware protocol version:%d != software protocol version:%d\n", kCheck,
                   static_cast<int>(protocol), static_cast<int>(kProtocol));
        return I_ERR_OS;
    }
    const FirmwareImage *order[3];
    const char *finished;
    if (bi & 1) {
        // Four conditions have to hold together for no update. With available 0x420209, cr and xr
        // 0x42020A and bi 0x17, nothing is sent. With bi 0x07 the masked value is 0x06 instead of
        // 0x16, and the update runs although the revision is new enough.
        if (cr >= available && (bi & 0x16) == 0x16 && xr == cr) return I_ERR_NOERROR;
        errorPrint("%s: downloading firmware (CR=0x%x, AR=0x%x, BI=0x%x XR=0x%x)\n", kCheck, cr, available, bi, xr);
        startStatusWindow();
        // The internal image goes last here and first in the other branch, where the external boot
        // image is the last one.
        order[0] = &kMain, order[1] = &kBoot, order[2] = &kInternal;
        finished = "%s: download to internal-booted card finished\n";
    } else {
        // No revision is compared in this branch: a unit with bit 0 of bi clear is always given
        // all three images.
        startStatusWindow();
        errorPrint("%s: external ROM boot detected, downloading firmware\n", kCheck);
        order[0] = &kInternal, order[1] = &kMain, order[2] = &kBoot;
        finished = "%s: download to external-booted card finished\n";
    }
    // The first failure ends the sequence, and the images after it are not sent.
    for (const FirmwareImage *image : order) {
        if (int r = downloadImage(*image, folder)) {
            errorPrint(image == &kMain   ? "ERROR,%s: download to external ROM (main) failed\n"
                       : image == &kBoot ? "ERROR,%s: download to external ROM (boot) failed\n"
                                         : "ERROR,%s: download to internal ROM failed\n",
                       kCheck);
            // Each way out after startStatusWindow has to close the window, or its thread would
            // stay and the next start would do nothing.
            closeStatusWindow();
            return r;
        }
    }
    errorPrint(finished, kCheck);
    closeStatusWindow();
    // The pause happens while downloadIfNecessary still holds the lock, so a waiting process reads
    // the registers only after it.
    Sleep(kSettleMs);
    return I_ERR_NOERROR;
}

// One armed wait for the unit's answer in the host buffer: 17 when none
// comes in time.
int IntfResource::awaitAnswer(HANDLE event, const uint32_t *buffer, uint32_t *answer) {
    // The caller has to arm the notification before it writes what triggers the answer. A failed
    // wait is reported like a time-out, and *answer is then left unchanged.
    if (WaitForSingleObject(event, kAnswerMs) != WAIT_OBJECT_0) return I_ERR_IO;
    uint8_t q[4];
    // The unit's bytes lie in the buffer in wire order, so they are copied out as bytes and
    // assembled by fromWire.
    std::memcpy(q, buffer, sizeof q);
    *answer = fromWire(q);
    return I_ERR_NOERROR;
}

// Checks the file, maps one quadlet for the unit's answers, opens the handshake and then sends the
// file in blocks of 256 bytes, each with its checksum. Once the file is open, errors are carried
// in r to the common cleanup at the end instead of returning at once.
int IntfResource::doDownload(const char *file, uint32_t target) {
    const char *op = "IntfResource::doDownload";
    std::string host;
    uint64_t size = 0;
    if (!file || !regularFile(file, &host, &size)) {
        errorPrint("ERROR, %s:stat %s failed\n", op, file ? file : "");
        return I_ERR_OS;
    }
    for (const Area &a : kAreas) {
        // An image for 0xE1000000 must have 40960 bytes; one of 32768 is refused before anything
        // is sent to the unit.
        if (a.target != target || size == a.size) continue;
        if (a.text)
            errorPrint("ERROR, %s:%s size:%d != %s\n", op, file, static_cast<int>(size), a.text);
        else
            errorPrint("ERROR, %s:%s size:%d != %d\n", op, file, static_cast<int>(size), static_cast<int>(a.size));
        return I_ERR_OS;
    }
    FILE *f = std::fopen(host.c_str(), "rb");
    if (!f) {
        errorPrint("ERROR, %s:%s open failed\n", op, file);
        return I_ERR_OS;
    }
    // Auto-reset: a satisfied wait clears the event, so one answer cannot satisfy two waits.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    uint32_t buffer = 0, hi = 0, lo = 0;
    void *record = nullptr;
    // Without an event nothing is mapped, and mapped stays false so that the cleanup does not
    // unmap.
    int r = event ? transport_->mapAddress(&buffer, sizeof buffer, &hi, &lo) : I_ERR_OS;
    bool mapped = r == I_ERR_NOERROR;
    if (r) {
        errorPrint("ERROR, can't map 1394 addr:0x%x 0x%x\n", hi, lo);
        r = I_ERR_OS;
    }
    // Prepares for exactly one answer: the old notification is dropped and the buffer zeroed, so
    // an earlier answer cannot be taken for the new one. It has to run before the write that makes
    // the unit answer.
    auto arm = [&]() {
        if (record) transport_->cancel(record);
        record = nullptr;
        buffer = 0;
        int a = transport_->notifyOnAccess(event, &buffer, sizeof buffer, hi, lo, &record);
        if (a) errorPrint("ERROR, %s:unexpected notifyOnAccess:0x%x\n", op, static_cast<unsigned>(a));
        return a ? I_ERR_OS : I_ERR_NOERROR;
    };
    if (!r) r = arm();
    uint32_t answer = 0;
    if (!r) {
        // All four quadlets go to the same address. The last two are the bus address of buffer,
        // where the answers are awaited.
        for (uint32_t q : {kGuard1, kGuard2, hi, lo}) writeUnitQuadlet(target, q);
        r = awaitAnswer(event, &buffer, &answer);
        if (r) {
            errorPrint("ERROR, handshake error\n");
        } else if (answer != kReady) {
            errorPrint("handshake err, aborting (nd:0x%x != 0x%x\n", answer, kReady);
            r = I_ERR_IO;
        }
    }
    uint8_t block[kBlockBytes];
    // The loop condition carries the error: a nonzero r ends it. An image of 40960 bytes takes 160
    // blocks, and address moves on in step with done.
    for (uint64_t done = 0, address = target; !r && done < size; done += kBlockBytes, address += kBlockBytes) {
        // The last block may be shorter: the 128 bytes for 0xE2000000 form a single block of 128.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, size - done));
        const size_t got = std::fread(block, 1, want, f);
        if (got < want) {
            errorPrint("ERROR, only read %d of %d bytes from %s\n", static_cast<int>(got),
                       static_cast<int>(kBlockBytes), file);
            r = I_ERR_OS;
            break;
        }
        const size_t words = got / 4;  // a rest of 1 to 3 bytes is not sent
        // The bytes 78 56 34 12 in the file become 0x12345678. Checksum and transfer use the same
        // function, so both see the same words.
        auto word = [&block](size_t i) {  // stored least significant byte first
            return static_cast<uint32_t>(block[4 * i]) | block[4 * i + 1] << 8 | block[4 * i + 2] << 16 |
                   static_cast<uint32_t>(block[4 * i + 3]) << 24;
        };
        // The sum wraps at 32 bits and covers only the whole words that are sent. It goes out
        // ahead of the block's data.
        uint32_t sum = 0;
        for (size_t i = 0; i < words; ++i) sum += word(i);
        // kReady means go on with the next block, kReceived leads to the programming step, and
        // another answer sends the checksum and the block again. A missing answer is an error from
        // awaitAnswer and ends the download.
        for (;;) {  // the block, again while the unit asks for it
            if ((r = arm())) break;
            writeUnitQuadlet(kChecksumAddr, sum);
            for (size_t i = 0; i < words; ++i) writeUnitQuadlet(static_cast<uint32_t>(address + 4 * i), word(i));
            if ((r = awaitAnswer(event, &buffer, &answer))) break;
            if (answer == kReady) break;
            if (answer != kReceived) continue;
            // The first notification has served its answer; the one for the programming result
            // must be armed before kProgram is written.
            if ((r = arm())) break;
            // The command goes to the address right behind the block's last word: for the first
            // full block at 0xE1020000 that is 0xE1020100.
            writeUnitQuadlet(static_cast<uint32_t>(address + 4 * words), kProgram);
            if ((r = awaitAnswer(event, &buffer, &answer))) break;
            if (answer != kProgrammed) {
                errorPrint("target programming error:0x%x\n", answer);
                r = I_ERR_IO;
            }
            break;
        }
    }
    std::fclose(f);
    // The notification refers to the event and to buffer, so it is cancelled before the event is
    // closed and the mapping removed. The mapping must end before return, because buffer is a
    // local variable.
    if (record) transport_->cancel(record);
    if (event) CloseHandle(event);
    if (mapped) transport_->unmapAddress(&buffer, sizeof buffer, hi, lo);
    return r;
}

}  // namespace fwlink
