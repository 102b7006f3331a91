// Interface-specific calls: each becomes one docmd of its interface
// kind's block, with the block laid out as the drivers read it.
#include <cstring>

#include "errors.h"
#include "io.h"

using namespace tovl::core;

namespace {

// A block of n 32-bit words, which the driver may answer in place.
int words(INST id, int32_t code, int32_t *block, int n) {
    // Passes the length in bytes and the width of one word: two words go as 8 and 4. It does not
    // call finish, so that callers can first copy the answer out of the block.
    return id_docmd(id, code, n * 4, 4, block);
}

int no_data(INST id, int32_t code) { return finish(id, id_docmd(id, code, 0, 0, nullptr)); }

// The block is this function's own copy of value, so anything the driver writes back is dropped.
int one_word(INST id, int32_t code, int32_t value) {
    return finish(id, words(id, code, &value, 1));
}

int one_short(INST id, int32_t code, int value) {
    // The driver's block is 2 bytes long, so only the low 16 bits of value go out: 0x10001 arrives
    // as 1.
    int16_t v = static_cast<int16_t>(value);
    return finish(id, id_docmd(id, code, 2, 2, &v));
}

// {request, value}: the driver answers in the second word.
int pair_query(INST id, int32_t code, int32_t request, int32_t *result) {
    // Refused before the driver is called, so a bad pointer has no effect on the device.
    if (!result) return finish(id, I_ERR_PARAM);
    int32_t d[2] = {request, 0};
    int err = words(id, code, d, 2);
    // On failure the caller's result keeps its old value.
    if (!err) *result = d[1];
    return finish(id, err);
}

int pair_set(INST id, int32_t code, int32_t first, int32_t second) {
    int32_t d[2] = {first, second};
    return finish(id, words(id, code, d, 2));
}

}  // namespace

// Serial.

extern "C" int iserialctrl(INST id, int32_t request, int32_t value) {
    return pair_set(id, VORBA_CMD_SERIALCTRL, request, value);
}

extern "C" int iserialstat(INST id, int32_t request, int32_t *result) {
    return pair_query(id, VORBA_CMD_SERIALSTAT, request, result);
}

extern "C" int iserialmclctrl(INST id, int32_t line, int32_t state) {
    return pair_set(id, VORBA_CMD_SERIALMCLCTRL, line, state);
}

extern "C" int iserialmclstat(INST id, int32_t line, int32_t *state) {
    return pair_query(id, VORBA_CMD_SERIALMCLSTAT, line, state);
}

extern "C" int iserialbreak(INST id) { return no_data(id, VORBA_CMD_SERIALBREAK); }

// GPIB.

extern "C" int igpibsendcmd(INST id, const char *bytes, int32_t count) {
    // An empty command is allowed, and then bytes may be null.
    if (count < 0 || (count > 0 && !bytes)) return finish(id, I_ERR_PARAM);
    // The block parameter is not const because other commands answer in it.
    return finish(id, id_docmd(id, VORBA_CMD_GPIB_SENDCMD, count, 1, const_cast<char *>(bytes)));
}

extern "C" int igpibbusstatus(INST id, int request, int *result) {
    if (!result) return finish(id, I_ERR_PARAM);
    // One 16-bit word carries the request out and the status back, so the result is 0 to 65535 and
    // never negative.
    uint16_t v = static_cast<uint16_t>(request);
    int err = id_docmd(id, VORBA_CMD_GPIB_BUSSTATUS, 2, 2, &v);
    if (!err) *result = v;
    return finish(id, err);
}

extern "C" int igpibatnctl(INST id, int on) { return one_short(id, VORBA_CMD_GPIB_ATNCTL, on); }
extern "C" int igpibrenctl(INST id, int on) { return one_short(id, VORBA_CMD_GPIB_RENCTL, on); }
extern "C" int igpibpassctl(INST id, int busaddr) { return one_word(id, VORBA_CMD_GPIB_PASSCTL, busaddr); }

extern "C" int igpibppoll(INST id, unsigned int *result) {
    if (!result) return finish(id, I_ERR_PARAM);
    int32_t v = 0;
    int err = words(id, VORBA_CMD_GPIB_PPOLL, &v, 1);
    if (!err) *result = static_cast<unsigned int>(v);
    return finish(id, err);
}

extern "C" int igpibppollconfig(INST id, int cval) {
    // The block is a single byte, so only the low 8 bits of cval reach the driver.
    unsigned char v = static_cast<unsigned char>(cval);
    return finish(id, id_docmd(id, VORBA_CMD_GPIB_PPOLLCONFIG, 1, 1, &v));
}

extern "C" int igpibllo(INST id) { return no_data(id, VORBA_CMD_GPIB_LLO); }
extern "C" int igpibbusaddr(INST id, int busaddr) { return one_word(id, VORBA_CMD_GPIB_BUSADDR, busaddr); }
extern "C" int igpibppollresp(INST id, int sval) { return one_word(id, VORBA_CMD_GPIB_PPOLLRESP, sval); }

extern "C" int igpibgett1delay(INST id, int *delay) {
    if (!delay) return finish(id, I_ERR_PARAM);
    uint16_t v = 0;
    int err = id_docmd(id, VORBA_CMD_GPIB_GETT1DELAY, 2, 2, &v);
    if (!err) *delay = v;
    return finish(id, err);
}

extern "C" int igpibsett1delay(INST id, int delay) { return one_short(id, VORBA_CMD_GPIB_SETT1DELAY, delay); }
extern "C" int igpibpulseifc(INST id) { return no_data(id, VORBA_CMD_GPIB_PULSEIFC); }

// VXI.

extern "C" int ivxiwaitnormop(INST id) { return no_data(id, VORBA_CMD_VXI_WAITNORMOP); }
extern "C" int ivxitrigon(INST id, uint32_t lines) { return one_word(id, VORBA_CMD_VXI_TRIGON, lines); }
extern "C" int ivxitrigoff(INST id, uint32_t lines) { return one_word(id, VORBA_CMD_VXI_TRIGOFF, lines); }

extern "C" int ivxitrigroute(INST id, uint32_t source, uint32_t destination) {
    return pair_set(id, VORBA_CMD_VXI_TRIGROUTE, static_cast<int32_t>(source), static_cast<int32_t>(destination));
}

// A null destination stays null through the cast and is refused by pair_query.
extern "C" int ivxigettrigroute(INST id, uint32_t source, uint32_t *destination) {
    return pair_query(id, VORBA_CMD_VXI_GETTRIGROUTE, static_cast<int32_t>(source),
                      reinterpret_cast<int32_t *>(destination));
}

extern "C" int ivxibusstatus(INST id, int32_t request, int32_t *result) {
    if (!result) return finish(id, I_ERR_PARAM);
    // Unlike pair_query, the request and the answer share one word here, so the answer overwrites
    // the request.
    int32_t v = request;
    int err = words(id, VORBA_CMD_VXI_BUSSTATUS, &v, 1);
    if (!err) *result = v;
    return finish(id, err);
}

// A response with bit 16 set is the response to the read-protocol-error
// query that followed a protocol error.
extern "C" int ivxiws(INST id, uint16_t command, uint16_t *response, uint16_t *rpe) {
    // The command fills the low 16 bits, and the flag above them asks for a response. It is set
    // only when the caller gave a place for one.
    int32_t v = command | (response ? VORBA_VXI_WS_RESPONSE : 0);
    int err = words(id, VORBA_CMD_VXI_WS, &v, 1);
    if (!err) {
        // On return the same flag has another meaning, a protocol error. With bit 16 as the flag,
        // 0x1ABCD gives response 0 and rpe 0xABCD, and 0x0ABCD gives response 0xABCD and rpe 0.
        bool protocol = (v & VORBA_VXI_WS_RESPONSE) != 0;
        if (response) *response = protocol ? 0 : static_cast<uint16_t>(v);
        if (rpe) *rpe = protocol ? static_cast<uint16_t>(v) : 0;
    }
    return finish(id, err);
}

extern "C" int ivxiservants(INST id, int max, int32_t *list) {
    // There are 256 logical addresses, so a longer list is refused. A null list is accepted only
    // with max 0.
    if (max < 0 || max > 256 || (max > 0 && !list)) return finish(id, I_ERR_PARAM);
    // One bit for each logical address: 32 bytes of 8 bits make 256.
    uint8_t map[32] = {};
    int err = id_docmd(id, VORBA_CMD_VXI_SERVANTS, sizeof map, 4, map);
    if (err) return finish(id, err);
    int n = 0;
    // LA 24 is bit 0 of byte 3. The list is filled in ascending order and stops at max, so
    // servants beyond it are dropped without an error; unused places become -1.
    for (int la = 0; la < 256 && n < max; ++la)
        if (map[la / 8] & (1u << (la % 8))) list[n++] = la;
    while (n < max) list[n++] = -1;
    return 0;
}

// The record: la, the device, manufacturer and model names, then the
// numbers of the driver's DATA block from the manufacturer on, and the
// interrupt handler and interrupter lines.
extern "C" int ibusrminfo(INST id, int la, void *record) {
    if (!record || la < -1 || la > 255) return finish(id, I_ERR_PARAM);
    // -1 goes out as 0xFFFF, which no logical address from 0 to 255 can equal.
    uint16_t word = la < 0 ? 0xFFFFu : static_cast<uint16_t>(la);
    uint8_t data[VORBA_VXI_RMDATA_SIZE] = {};
    // The address goes into the first two bytes in the host's byte order.
    std::memcpy(data, &word, 2);
    int err = id_docmd(id, VORBA_CMD_VXI_RMDATA, sizeof data, 2, data);
    if (err) return finish(id, err);
    char names[VORBA_VXI_RMNAMES_SIZE] = {};
    // Here the address goes high byte first whatever the host: LA 24 is sent as 0x00, 0x18.
    names[0] = static_cast<char>(word >> 8);
    names[1] = static_cast<char>(word & 0xFF);
    err = id_docmd(id, VORBA_CMD_VXI_RMNAMES, sizeof names, 1, names);
    if (err) return finish(id, err);
    // The record is touched only after both queries succeeded, so a failure leaves it as it was.
    auto *out = static_cast<uint8_t *>(record);
    // The copies below fill bytes 0 to 109; clearing first leaves zeros in whatever the record has
    // after them.
    std::memset(out, 0, TOVL_RMINFO_SIZE);
    std::memcpy(out, data, 2);                // la
    std::memcpy(out + 2, names, 48);          // three 16-byte names
    std::memcpy(out + 50, data + 2, 28);      // manufacturer .. commander
    // Starts at 32 although the copy above ended at 30: bytes 30 and 31 of the data have no place
    // in the record.
    std::memcpy(out + 78, data + 32, 32);     // interrupt handler and interrupter lines
    return 0;
}

// Byte order.

extern "C" int iswap(void *buf, uint32_t length, int width) { return iorderswap(buf, length, width); }
