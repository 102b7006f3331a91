// The docmd codes every session kind shares, the device and interface
// sessions' own, and the resource-manager information records.
#include <cstring>

#include "fwlink/docmd_block.h"
#include "fwlink/driver.h"
#include "fwlink/resource.h"
#include "fwlink/rm_database.h"
#include "fwlink/session.h"
#include "ierrno.h"

namespace fwlink {
namespace {

constexpr int32_t kRmDataSize = 64;
constexpr int32_t kSetAllIntrSize = kIntrReasons * 4;

// 64 KB pages of a map space.
int32_t pagesOf(int32_t space) {
    switch (space) {
    case 0: return 1;
    case 1: return 256;
    case 2: return 65536;
    default: return 0;
    }
}

// The DATA record: 16-bit words at the offsets of code 0x1000F; word 15
// is not written.
void writeRmData(const RmRecord &r, void *data) {
    const uint16_t head[15] = {r.la,     r.manufId, r.modelCode, r.devClass, r.passed,
                               r.bus,    r.slot,    r.word32,    r.word34,   r.word44,
                               r.addrWidth, r.memSize, r.memBase, r.word30,  r.word56};
    for (int i = 0; i < 15; ++i) put16(data, i, head[i]);
    for (int i = 0; i < 8; ++i) {
        put16(data, 16 + i, r.handlers[i]);
        put16(data, 24 + i, r.interrupters[i]);
    }
}

// The STRS record: three names of 16 characters, each copied with at
// most 16 (the terminator included when the name is shorter).
void writeRmNames(const RmRecord &r, void *data) {
    auto *out = static_cast<char *>(data);
    std::strncpy(out, r.devName, kRmNameSize);
    std::strncpy(out + kRmNameSize, r.manufName, kRmNameSize);
    std::strncpy(out + 2 * kRmNameSize, r.modelName, kRmNameSize);
}

}  // namespace

// Answers go back into the block that carried the request. Every case that uses the block has
// checkBlock() test it against the size needed first, and inputs are copied out before anything is
// written over them. The memcpy into a local also means that data need not be aligned for the
// structure.
int Session::docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t, void *data) {
    switch (code) {
    case VORBA_CMD_BLOCKCOPY: {
        if (int r = checkBlock(length, data, sizeof(vorba_blockcopy))) return r;
        // Block copy tests the lock here before it moves data; the peek and poke cases below make
        // no such call.
        if (int r = resource()->checkLock(this, flags, deadline)) return r;
        vorba_blockcopy c;
        std::memcpy(&c, data, sizeof c);
        return doBlockCopy(deadline, c);
    }
    case VORBA_CMD_PEEK: {
        if (int r = checkBlock(length, data, sizeof(vorba_peek))) return r;
        vorba_peek p;
        std::memcpy(&p, data, sizeof p);
        // The value is delivered through a pointer inside the block, which checkBlock() is not
        // given, so a null one is turned away here.
        if (!p.result) return I_ERR_PARAM;
        return doPeek(p.map, p.offset, p.width, deadline, p.result);
    }
    case VORBA_CMD_POKE: {
        if (int r = checkBlock(length, data, sizeof(vorba_poke))) return r;
        vorba_poke p;
        std::memcpy(&p, data, sizeof p);
        return doPoke(p.map, p.offset, p.width, p.value_low, p.value_high, deadline);
    }
    case VORBA_CMD_PAGES: {
        if (int r = checkBlock(length, data, 12)) return r;
        int32_t space = 0;
        // The space number sits in word 0, which the answer overwrites, so it is read first. A
        // request for space 1 comes back as 0, 0x0FFFFFFF and 256.
        std::memcpy(&space, data, sizeof space);
        put32(data, 2, pagesOf(space));
        put32(data, 1, 0x0FFFFFFF);
        put32(data, 0, 0);
        return I_ERR_NOERROR;
    }
    case VORBA_CMD_INTFTYPE:
        if (int r = checkBlock(length, data, 4)) return r;
        put32(data, 0, VORBA_INTF_VXI);
        return I_ERR_NOERROR;
    case VORBA_CMD_GETLU:
        if (int r = checkBlock(length, data, 4)) return r;
        put32(data, 0, resource()->getLu());
        return I_ERR_NOERROR;
    case VORBA_CMD_SIHINT:
    case VORBA_CMD_VISASESS: return I_ERR_NOERROR;
    case VORBA_CMD_GATEWAYTYPE:
        if (int r = checkBlock(length, data, 4)) return r;
        put32(data, 0, 0);
        return I_ERR_NOERROR;
    case VORBA_CMD_VERSION:
        if (int r = checkBlock(length, data, 4)) return r;
        put16(data, 0, 13);
        put16(data, 1, 1307);
        return I_ERR_NOERROR;
    case VORBA_CMD_GETHINTS:
    case 23:
        if (int r = checkBlock(length, data, 2)) return r;
        put16(data, 0, 0);
        return I_ERR_NOERROR;
    case 20:
        if (int r = checkBlock(length, data, 2)) return r;
        put16(data, 0, 0xFFFF);
        return I_ERR_NOERROR;
    case VORBA_CMD_VXI_WAITNORMOP: return resource()->waitReady(deadline);
    case VORBA_CMD_VXI_RMDATA: {
        if (int r = checkBlock(length, data, kRmDataSize)) return r;
        uint16_t la = 0;
        std::memcpy(&la, data, sizeof la);
        // The address is a 16-bit word in host order. Anything above 255 means the session's own
        // device: 0xFFFF becomes -1, which getRmInfo() replaces with the primary address.
        return getRmInfo(la > 255 ? -1 : la, code, data);
    }
    case VORBA_CMD_VXI_RMNAMES: {
        if (int r = checkBlock(length, data, VORBA_VXI_RMNAMES_SIZE)) return r;
        const auto *b = static_cast<const uint8_t *>(data);
        // Here the address comes as two bytes, high byte first, unlike the host-order word of the
        // DATA request. Bytes 0 and 5 give address 5; bytes 1 and 0 give 256, which selects the
        // session's own device.
        const int32_t la = b[0] * 256 + b[1];
        return getRmInfo(la > 255 ? -1 : la, code, data);
    }
    case VORBA_CMD_LINK_BASE + 6:
        // This is the only size test on the way to setAllIntr(), which copies the whole table
        // without knowing the length.
        if (int r = checkBlock(length, data, kSetAllIntrSize)) return r;
        return setAllIntr(data);
    default:
        errorPrint("ERROR, Session::docmd, unsupported DOCMD 0x%x!", static_cast<unsigned>(code));
        return I_ERR_NOTSUPP;
    }
}

// Looks up one address, or the session's own device for -1, and writes the record in the layout
// that code selects. data is left untouched until the record has been read, so a failed lookup
// leaves the request as it was.
int Session::getRmInfo(int32_t la, int32_t code, void *data) {
    if (la < -1 || la > 255) {
        errorPrint("ERROR, Session::getRmInfo, invalid logical address %d!", la);
        return I_ERR_PARAM;
    }
    if (la == -1) {
        la = resource()->getPrimaryAddr();
        // A negative primary address means the session belongs to the interface and has no device
        // of its own to look up.
        if (la < 0) {
            errorPrint("ERROR, Session::getRmInfo, can't get info about interface!");
            return I_ERR_NOTSUPP;
        }
    }
    RmRecord record{};
    if (int r = readRmRecord(la, resource()->getLu(), &record)) return r;
    if (code == VORBA_CMD_VXI_RMDATA) {
        writeRmData(record, data);
    } else if (code == VORBA_CMD_VXI_RMNAMES) {
        writeRmNames(record, data);
    } else {
        errorPrint("ERROR, Session::getRmInfo, cmd should have been DATA or STRS!");
        return I_ERR_INTERNAL;
    }
    return I_ERR_NOERROR;
}

// Answers the two codes that concern the device itself and hands the rest to the shared set in
// Session. The address answer is two 32-bit words, primary then secondary, hence the 8 bytes.
int DevSession::docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t width, void *data) {
    switch (code) {
    case VORBA_CMD_SESSTYPE:
        if (int r = checkBlock(length, data, 4)) return r;
        put32(data, 0, 2);
        return I_ERR_NOERROR;
    case VORBA_CMD_DEVADDR:
        if (int r = checkBlock(length, data, 8)) return r;
        put32(data, 0, resource()->getPrimaryAddr());
        put32(data, 1, resource()->getSecondaryAddr());
        return I_ERR_NOERROR;
    default: return Session::docmd(flags, deadline, code, length, width, data);
    }
}

// The first four codes only choose a command word and leave the switch to share the readiness
// check and the send at the end, where no response is read. The other cases return from inside the
// switch, and codes unknown here go on to DevSession.
int MsgDevSession::docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t width, void *data) {
    uint32_t command = 0;
    switch (code) {
    case VORBA_CMD_CLEAR: command = 0xFFFF; break;
    case VORBA_CMD_TRIGGER: command = 0xEDFF; break;
    case VORBA_CMD_LOCAL: command = 0xEFFF; break;
    case VORBA_CMD_REMOTE: command = 0xEEFF; break;
    case VORBA_CMD_READSTB: {
        if (int r = checkBlock(length, data, 1)) return r;
        if (int r = ready(flags, deadline)) return r;
        uint32_t response = 0;
        int r = dev()->sendWsCommand(0xCFFF, 0, true, 0, deadline, &response);
        // Only the low byte of the response is kept, so 0xFF40 stores 0x40. On failure the
        // caller's byte stays as it was.
        if (r == I_ERR_NOERROR) *static_cast<uint8_t *>(data) = static_cast<uint8_t>(response);
        return r;
    }
    case VORBA_CMD_VXI_WS: {
        // The resource manager's pass-through: no readiness or lock check
        // (the unit is not ready before normal operation).
        if (int r = checkBlock(length, data, 4)) return r;
        uint32_t word = 0;
        std::memcpy(&word, data, sizeof word);
        // Bit 16 of the request says whether a response is to be read, and the low 16 bits are the
        // command. 0x1CFFF sends 0xCFFF and reads the answer; 0x0CFFF sends the same word and
        // reads nothing.
        const bool expected = word & 0x10000;
        uint32_t response = 0;
        int r = dev()->sendWsCommand(word & 0xFFFF, 0, expected, 0, deadline, expected ? &response : nullptr);
        // The request word is overwritten in every case, even when the send fails. It becomes 0 if
        // no response was asked for.
        word = expected ? response : 0;
        std::memcpy(data, &word, sizeof word);
        return r;
    }
    default: return DevSession::docmd(flags, deadline, code, length, width, data);
    }
    if (int r = ready(flags, deadline)) return r;
    return dev()->sendWsCommand(command, 0, false, 0, deadline, nullptr);
}

}  // namespace fwlink
