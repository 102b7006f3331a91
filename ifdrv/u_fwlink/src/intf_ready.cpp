// The interface's readiness: its status register read, and the reads of
// configuration registers through the unit's quadlet window.
#include "fwlink/buffer.h"
#include "fwlink/firewire.h"
#include "fwlink/intf_resource.h"
#include "ierrno.h"
#include "winhost/wintime.h"

namespace fwlink {
namespace {

constexpr uint32_t kA16D16Window = 0xE6010000;
constexpr uint16_t kStatusReady = 0x0008;

}  // namespace

// The quadlet carries the module's status word (0 success) in its first two
// bytes and the register in the last two, most significant first.
int IntfResource::readConfigRegister(int la, uint32_t offset, uint16_t *value, uint32_t deadline) {
    uint8_t quadlet[4] = {};
    BufferQuadletRead q;
    q.dataPtr = quadlet;
    q.dest1394AddrHi = kUnitAddrHi;
    q.dest1394AddrLo = kA16D16Window + 0xC000u + static_cast<uint32_t>(la) * 64u + offset;
    if (int r = readPacket(kNoHandle, q, deadline)) return r;
    if (int status = quadlet[0] << 8 | quadlet[1]) return status;
    *value = static_cast<uint16_t>(quadlet[2] << 8 | quadlet[3]);
    return I_ERR_NOERROR;
}

// The status register (offset 4) of the unit's own logical address.
int IntfResource::checkIntfReady(uint32_t deadline) {
    uint16_t status = 0;
    if (int r = readConfigRegister(myLaddr, 4, &status, deadline)) return r;
    return (status & kStatusReady) ? I_ERR_NOERROR : I_ERR_NOINTF;
}


}  // namespace fwlink
