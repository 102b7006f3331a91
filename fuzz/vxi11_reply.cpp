// The VXI-11 client's decoding of a server's replies: the first byte picks
// the reply (device_read into a buffer, device_docmd, create_link,
// device_write), the next two give the caller's room or count, the rest is
// the reply's XDR body.  Properties: a read reply never fills more than
// the room; a docmd reply keeps at most the caller's length; a create_link
// reply is taken only with a maxRecvSize of the standard's range; a write
// reply is taken only for no more than was sent, and for nothing only
// with an error or an empty write; a read reason is taken only with the
// standard's bits.
#include <rpc/rpc.h>

#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "rpc_calls.h"
#include "std_core.h"
#include "vxi11_replies.h"

namespace {

struct Body {
    XDR x;
    Body(const uint8_t *data, size_t size) {
        xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(data)), static_cast<u_int>(size), XDR_DECODE);
    }
    ~Body() { xdr_destroy(&x); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t kind = data[0] % 4;
    const uint32_t room = (uint32_t{data[1]} << 8) | data[2];
    data += 3;
    size -= 3;
    Body body(data, size);
    switch (kind) {
    case 0: {
        std::vector<char> buffer(room + 1, '\x5A');
        lan::ReadReply r{buffer.data(), room};
        if (!lan::xdr_read_reply(&body.x, &r)) return 0;
        FUZZ_CHECK(r.got <= room, "read reply of %u bytes in a room of %u", r.got, room);
        FUZZ_CHECK(buffer[room] == '\x5A', "read reply wrote past a room of %u", room);
        FUZZ_CHECK(!r.oversized || r.got == 0, "oversized reply counted %u bytes", r.got);
        if (lan::check_read_reason(r.reason) == 0)
            FUZZ_CHECK((r.reason & ~7) == 0, "reason 0x%x taken", static_cast<unsigned>(r.reason));
        return 0;
    }
    case 1: {
        lan::DocmdReply r;
        r.length = room;
        if (!lan::xdr_docmd_reply(&body.x, &r)) return 0;
        FUZZ_CHECK(r.data.size() <= room, "docmd reply kept %zu of %u", r.data.size(), room);
        return 0;
    }
    case 2: {
        Create_LinkResp r;
        std::memset(&r, 0, sizeof r);
        if (!xdr_Create_LinkResp(&body.x, &r)) return 0;
        if (lan::check_max_recv_size(r.maxRecvSize) == 0)
            FUZZ_CHECK(r.maxRecvSize >= lan::kLeastMaxRecvSize && r.maxRecvSize <= lan::kLargestMaxRecvSize,
                       "maxRecvSize %lu taken", static_cast<unsigned long>(r.maxRecvSize));
        return 0;
    }
    default: {
        Device_WriteResp r;
        std::memset(&r, 0, sizeof r);
        if (!xdr_Device_WriteResp(&body.x, &r)) return 0;
        uint32_t taken = 0;
        if (lan::check_write_size(room, r.size, static_cast<int32_t>(r.error), &taken) == 0)
            FUZZ_CHECK(taken <= room && (taken > 0 || room == 0 || r.error != 0),
                       "write reply of %lu for %u taken as %u (error %ld)", static_cast<unsigned long>(r.size), room,
                       taken, static_cast<long>(r.error));
        return 0;
    }
    }
}
