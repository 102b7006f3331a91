// The device driver's commands: addressed commands, the serial poll, the
// device's address and the interface codes it passes on.
#include <cstring>

#include "d_kdib/d_kdib.h"
#include "i_kdib/kdib_data.h"
#include "i_kdib/kdibintf.h"
#include "ierrno.h"
#include "kdib_temp.h"

namespace {

using D = d_kdib;

// The primary whose listen and talk addresses are UNL and UNT.
constexpr int32_t kNoAddress = 31;

}  // namespace

extern const docmd_entry d_kdib_commands[] = {
    pil_docmd<D>(0, &D::docmd_clear, 1, 1, 1, 0),
    pil_docmd<D>(3, &D::docmd_readstb, 1, 1, 1, 1),
    pil_docmd<D>(1, &D::docmd_trigger, 1, 1, 1, 0),
    pil_docmd<D>(5, &D::docmd_devstatus, 0, 0, 0, 0),
    pil_docmd<D>(8, &D::docmd_devaddr, 0, 0, 0, 0),
    pil_docmd<D>(0x20006, &D::docmd_kdibppollconfig, 1, 1, 1, 0),
    pil_docmd<D>(10, &D::docmd_local, 1, 1, 1, 0),
    pil_docmd<D>(11, &D::docmd_remote, 1, 1, 1, 1),
    pil_docmd<D>(16, &D::docmd_gethints, 0, 0, 0, 0),
    pil_docmd<D>(19, &D::docmd_buffersize, 0, 0, 0, 0),
    docmd_entry{0, nullptr, 0, 0, 0, 0},
};

int d_kdib::refuse_no_address() const {
    // Mend: primary 31 has no listen or talk address of its own (its LAD
    // and TAD are UNL and UNT); the selection stays allowed, transfers and
    // addressed commands answer 3.
    return primary == kNoAddress ? fail(I_ERR_BADADDR, 1) : 0;
}

// The interface's command on a temporary session with the caller's
// settings.
int d_kdib::pass_on(session &s, int32_t command, int length, void *data) {
    kdib_temp temp(iface());
    if (!temp.s()) return I_ERR_NORSRC;
    temp.copy(s, uint32_t(sihint));
    return iface().bdocmd(*temp.s(), command, length, data);
}

// UNL, LAD, [SAD] and then n bytes of tail, sent by the interface.
int d_kdib::addressed(session &s, const uint8_t *tail, int n) {
    if (int e = refuse_no_address()) return e;
    kdib_temp temp(iface());
    if (!temp.s()) return I_ERR_NORSRC;
    temp.copy(s, uint32_t(sihint));
    uint8_t bytes[8];
    int k = 0;
    bytes[k++] = GPIB_UNL;
    bytes[k++] = uint8_t(GPIB_LAD + primary);
    if (secondary != -1) bytes[k++] = uint8_t(GPIB_SAD + secondary);
    for (int i = 0; i < n; ++i) bytes[k++] = tail[i];
    return iface().bdocmd(*temp.s(), 0x20000, k, bytes);
}

int d_kdib::docmd_clear(session &s, int, void *) {
    const uint8_t sdc = GPIB_SDC;
    return addressed(s, &sdc, 1);
}

int d_kdib::docmd_trigger(session &s, int, void *) {
    const uint8_t get = GPIB_GET;
    return addressed(s, &get, 1);
}

int d_kdib::docmd_local(session &s, int, void *) {
    const uint8_t gtl = GPIB_GTL;
    return addressed(s, &gtl, 1);
}

int d_kdib::docmd_kdibppollconfig(session &s, int length, void *data) {
    int32_t config;
    // Safe form: a caller that sends the configuration as one byte (a
    // signed byte: 0xFF is -1) is read as one, never past its data.
    if (!kdib_get(length, data, config)) {
        int8_t byte;
        if (!kdib_get(length, data, byte)) return I_ERR_PARAM;
        config = byte;
    }
    const uint8_t tail[2] = {GPIB_PPC, config == -1 ? uint8_t(GPIB_PPD) : uint8_t(GPIB_PPE + (config & 0x0F))};
    return addressed(s, tail, 2);
}

int d_kdib::docmd_remote(session &s, int, void *) {
    if (int e = refuse_no_address()) return e;
    int16_t on = 1;
    if (int r = pass_on(s, 0x20003, sizeof on, &on)) return r;
    return addressed(s, nullptr, 0);
}

int d_kdib::docmd_readstb(session &s, int length, void *data) {
    if (int e = refuse_no_address()) return e;
    if (!data || length < 1) return I_ERR_PARAM;
    kdibintf &up = iface();
    kdib_temp temp(up);
    if (!temp.s()) return I_ERR_NORSRC;
    temp.copy(s, uint32_t(sihint));
    session &t = *temp.s();
    build_prefixes(up.bus_address);
    uint8_t poll[7];
    std::memcpy(poll, listen_prefix, size_t(listen_length));
    poll[listen_length] = GPIB_SPE;
    int r = pil_catch([&] {
        kdib_check(up.bdocmd(t, 0x20000, listen_length + 1, poll));
        t.mode |= KDIB_MODE_KBUF;
        uint32_t n = 1;
        int reason = 0;
        kdib_check(up.bfread(t, data, n, reason));
        return 0;
    });
    // The poll ends with SPD and UNT whatever the read did.
    const uint8_t end[2] = {GPIB_SPD, GPIB_UNT};
    int ended = up.bdocmd(t, 0x20000, 2, const_cast<uint8_t *>(end));
    if (r) return r;
    if (int e = checksrq(s)) return e;
    return ended;
}

int d_kdib::docmd_devstatus(session &, int length, void *data) {
    int32_t request;
    if (!kdib_get(length, data, request)) return I_ERR_PARAM;
    if (request == 1) kdib_put(length, data, primary);
    if (request == 2) kdib_put(length, data, secondary);
    return 0;
}

int d_kdib::docmd_devaddr(session &, int length, void *data) {
    const int32_t words[2] = {primary, secondary};
    if (!data || length < int(sizeof words)) return I_ERR_PARAM;
    std::memcpy(data, words, sizeof words);
    return 0;
}

int d_kdib::docmd_gethints(session &s, int length, void *data) { return pass_on(s, 16, length, data); }

int d_kdib::docmd_buffersize(session &s, int length, void *data) { return pass_on(s, 19, length, data); }
