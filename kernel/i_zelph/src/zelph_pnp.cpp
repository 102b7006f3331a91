// The Plug and Play card: its ports, its search by identifier and serial,
// and its configuration with the load of FPGA image C.
#include "fpga_images.h"
#include "i_pnp/pnp.h"
#include "i_zelph/zelph.h"
#include "ierrno.h"

namespace {

// Finds one Plug and Play card by identifier and serial, sets its resources and loads FPGA image C
// into it. find_pnp and config_pnp each map the three ports through map_pnp and give them up
// through unmap_pnp before they return. What passes between them is pnp_number, which the search
// sets and the configuration uses to wake the card, so the search must come first. load_image_c
// does not know how the card's state is read; its caller hands it a function that answers for
// ready or for done.
constexpr int32_t kIsaPorts = 0x3000000;
constexpr int kMaxCardNumber = 9;

// Plug and Play registers.
constexpr uint8_t kConfigControl = 0x02, kWake = 0x03, kActivate = 0x30, kRangeCheck = 0x31, kIoBaseHigh = 0x60,
                  kIoBaseLow = 0x61, kIrqLevel = 0x70, kIrqType = 0x71, kIrq2Level = 0x72, kDma0 = 0x74,
                  kDma1 = 0x75;
constexpr uint8_t kWaitForKey = 0x02;
constexpr uint8_t kIrqEdgeHigh = 0x02;
constexpr uint8_t kNoDma = 0x04;

// Tried between two image bytes, before the single slower retry.
constexpr int kReadyReads = 10;
// Read 1 ms apart after the last byte, so the FPGA gets about 60 ms to report done.
constexpr int kDoneReads = 60;
constexpr unsigned short kMs = 1000;  // pil_short_delay's 1 ms

}  // namespace

// On 0 all three ports are mapped. Once the first is mapped, a failure goes through unmap_pnp, so
// the caller has nothing to undo.
int zelph::map_pnp(session &s) {
    if (!parent) return fail(I_ERR_INTERNAL, 112);
    void *at = nullptr;
    if (int r = parent->bmap(s, at, kIsaPorts, PNP_ADDRESS_PORT, 1, this, 0)) {
        log_line(1, ": bmap(addr) failed");
        return r;
    }
    pnp_address = reinterpret_cast<uintptr_t>(at);
    if (int r = parent->bmap(s, at, kIsaPorts, PNP_WRITE_DATA_PORT, 1, this, 0)) {
        log_line(1, ": bmap(write) failed");
        unmap_pnp(s);
        return r;
    }
    pnp_write = reinterpret_cast<uintptr_t>(at);
    // Every candidate that does not map is marked, so this ends.
    for (;;) {
        uint32_t port = 0;
        // A port still 0 after this call is taken as no candidate left.
        pnpFindNextRead(port);
        if (port == 0) {
            log_line(1, "No Read Port found");
            unmap_pnp(s);
            return fail(I_ERR_NORSRC, 121);
        }
        if (parent->bmap(s, at, kIsaPorts, port, 1, this, 0) == 0) {
            pnp_read = reinterpret_cast<uintptr_t>(at);
            // The number is kept beside the mapped address because both bunmap and pnpFindCard
            // need it.
            pnp_read_port = port;
            return 0;
        }
        pnpMarkReadBad(port);
    }
}

// Works with only some of the ports mapped, since an address of 0 is skipped; the failure paths of
// map_pnp rely on that.
int zelph::unmap_pnp(session &s) {
    // Mend: the first failure is answered, not the last unmap's result, so
    // a failed unmap is never reported as success.
    int result = 0;
    // The addresses are references, so clearing one in the loop clears the member itself.
    const struct {
        uintptr_t &address;
        uint32_t port;
    } ports[] = {{pnp_address, PNP_ADDRESS_PORT}, {pnp_write, PNP_WRITE_DATA_PORT}, {pnp_read, pnp_read_port}};
    for (const auto &p : ports) {
        if (!p.address) continue;
        const int r = parent->bunmap(s, reinterpret_cast<void *>(p.address), kIsaPorts, p.port, 1, this);
        if (r) {
            log_line(1, ": bunmap(addr) failed");
            if (!result) result = r;
        }
        // Cleared even when bunmap failed, so a later call does not unmap the same port again.
        p.address = 0;
    }
    return result;
}

// Success leaves the card's number, 1 to 9, in pnp_number, with the ports unmapped again.
int zelph::find_pnp(session &s, uint32_t identifier, uint32_t serial) {
    if (int r = map_pnp(s)) return r;
    uint32_t id = 0, sn = 0;
    // A conflict marks the read port bad: the next map takes another.
    while (pnpFindCard(pnp_address, pnp_read, pnp_write, pnp_read_port, 1, id, sn) != 0) {
        // The old ports go first, because map_pnp overwrites the three addresses and they could
        // not be unmapped afterwards.
        unmap_pnp(s);
        if (int r = map_pnp(s)) return r;
    }
    int result = 0;
    // Zero stands for not found and keeps the loop going, which works because card numbers start
    // at 1.
    pnp_number = 0;
    for (int n = 1; n <= kMaxCardNumber && !pnp_number && !result; ++n) {
        if (pnpFindCard(pnp_address, pnp_read, pnp_write, pnp_read_port, n, id, sn) != 0) {
            result = fail(I_ERR_NORSRC, 123);
        } else if (id == identifier && sn == serial) {
            pnp_number = n;
        } else if (id == 0xFFFFFFFFu && sn == 0xFFFFFFFFu) {
            // All ones in both values is taken as no card at this number, and higher numbers are
            // not tried.
            log_line(1, "find_pnp, card not found");
            result = fail(I_ERR_NORSRC, 122);
        }
    }
    // Mend: nine other cards and none of them the one sought is not found
    // either, rather than a success without a card number.
    if (!result && !pnp_number) {
        log_line(1, "find_pnp, card not found");
        result = fail(I_ERR_NORSRC, 122);
    }
    const int unmapped = unmap_pnp(s);
    // A failed unmap outranks the result of the search, so the call can fail with pnp_number
    // already set.
    return unmapped ? unmapped : result;
}

// Each byte but the last is followed by a wait for ready, and the last by the wait for done. With
// a length of 3, ready is awaited after bytes 0 and 1, and done after byte 2.
int zelph::load_image_c(fpga_state state, unsigned short gap_us) {
    const uint8_t *image = zelph_fpga_image_bytes(ZELPH_FPGA_C);
    const uint32_t length = zelph_fpga_length(ZELPH_FPGA_C);
    for (uint32_t i = 0; i < length; ++i) {
        out8(ZELPH_WINDOW_CARD, ZELPH_CARD_FPGA_DATA, image[i]);
        if (i + 1 == length) break;
        bool ready = false;
        for (int n = 0; n < kReadyReads && !ready; ++n) {
            ready = state(*this, false);
            // With a gap of 0, as config_pnp passes, the ten reads run back to back.
            if (!ready && gap_us) pil_short_delay(gap_us);
        }
        if (!ready) {
            // One more look after a full millisecond, so a byte that is merely slow does not fail
            // the load.
            pil_short_delay(kMs);
            ready = state(*this, false);
        }
        if (!ready) {
            pil_log << char(1) << name << ": cfg_pnp, X-busy-tout, i=" << static_cast<unsigned long>(i) << '\n';
            log_line(1, ": Try new BaseAddr");
            return fail(I_ERR_TIMEOUT, 125);
        }
    }
    for (int n = 0; n < kDoneReads; ++n) {
        if (state(*this, true)) return 0;
        pil_short_delay(kMs);
    }
    log_line(1, ": cfg_pnp, X-done-tout");
    return fail(I_ERR_TIMEOUT, 126);
}

// Needs pnp_number from find_pnp. The resources are written first, then the card is activated, and
// only then is its FPGA loaded.
int zelph::config_pnp(session &s, int, int32_t hwarg0, int32_t irq_line) {
    if (int r = map_pnp(s)) return r;
    auto select = [&](uint8_t reg) {
        WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(pnp_address), reg);
        pil_short_delay(1);
    };
    // Writes to whichever register was selected last, so one register can be written repeatedly
    // without a new select.
    auto data = [&](uint8_t value) {
        WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(pnp_write), value);
        pil_short_delay(1);
    };
    auto put = [&](uint8_t reg, uint8_t value) {
        select(reg);
        data(value);
    };
    // Reads the register selected last; after a put that is the one just written.
    auto get = [&] { return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(pnp_read)); };
    auto failed = [&](int number, int cid) {
        unmap_pnp(s);
        return fail(number, cid);
    };

    // The card listens only after the initiation key, and the wake command then picks out the one
    // with this number.
    put(kConfigControl, kWaitForKey);
    pnpSendInitKey(pnp_address);
    put(kWake, static_cast<uint8_t>(pnp_number));
    put(ZELPH_PNP_REG_MODE, ZELPH_PNP_MODE);
    put(ZELPH_PNP_REG_FPGA, ZELPH_PNP_FPGA_ACCESS);
    const uint32_t base = zelph_io_base(static_cast<uint32_t>(hwarg0));
    // The base goes out as two bytes: 0x02E1 would be written as 0x02 and then 0xE1.
    put(kIoBaseHigh, static_cast<uint8_t>(base >> 8));
    put(kIoBaseLow, static_cast<uint8_t>(base));
    // The remaining I/O range registers are zeroed so that no earlier setting claims further
    // ports.
    for (uint8_t reg = 0x62; reg <= 0x6F; ++reg) put(reg, 0);
    put(kIrqType, kIrqEdgeHigh);
    put(kIrqLevel, static_cast<uint8_t>(irq_line));
    put(kIrq2Level, 0);
    put(kDma0, kNoDma);
    put(kDma1, kNoDma);
    for (uint8_t reg = 0x40; reg <= 0x5F; ++reg) put(reg, 0);
    for (uint8_t reg = 0x76; reg <= 0xAF; ++reg) put(reg, 0);
    put(kRangeCheck, 0);
    // Comes after all resource registers, so the card does not decode a half-written setting.
    put(kActivate, 1);
    if (get() != 1) {
        log_line(1, ": not Activated!");
        return failed(I_ERR_INTERNAL, 124);
    }

    // The program pulse through the FPGA register, then the image through
    // card offset 2, its state read back on READ_DATA.
    put(ZELPH_PNP_REG_FPGA, ZELPH_PNP_FPGA_ACCESS | ZELPH_PNP_FPGA_RUN);
    pil_short_delay(kMs);
    // The FPGA register is still selected from the put above, so these writes drop the run bit for
    // 1 ms and raise it again.
    data(ZELPH_PNP_FPGA_ACCESS);
    pil_short_delay(kMs);
    data(ZELPH_PNP_FPGA_ACCESS | ZELPH_PNP_FPGA_RUN);
    pil_short_delay(kMs);
    // The state is read from the FPGA register, which stays selected because load_image_c writes
    // only to the card's own window.
    if (int r = load_image_c(
            [](const zelph &card, bool configured) {
                const uint8_t state = READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(card.pnp_read));
                return (state & (configured ? ZELPH_PNP_FPGA_DONE : ZELPH_PNP_FPGA_READY)) != 0;
            },
            0)) {
        unmap_pnp(s);
        return r;
    }
    // Wake with number 0 deselects the card, and the next command makes it wait for the key again.
    put(kWake, 0);
    put(kConfigControl, kWaitForKey);
    return unmap_pnp(s);
}
