/*
 * Owns a set of simulated mainframes and the simulated 1394 bus that joins their link units, and
 * answers binary requests on them over a local socket. serve() accepts clients and gives each its
 * own thread, which receives a request, passes it to answer() and sends back the fixed reply with
 * any data behind it. answer() offers the request to the 1394 operations first, and otherwise
 * looks up the mainframe and calls it. The socket number doubles as the client's identity on the
 * link, so it must stay open until the link has been told of the disconnect.
 */
#include "kdsim/vxi_server.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bus1394.h"
#include "ierrno.h"
#include "link_unit.h"
#include "winhost/local_socket.h"
#include "winhost/synch.h"
#include "winhost/winhost.h"

namespace kdsim {

namespace {

// Upper limit on the wait a client may ask for in a query or word-serial command, which occupies
// that client's thread.
constexpr uint32_t kMaxQueryMs = 60000;

void put_data(std::vector<uint8_t> &data, const std::string &text) { data.assign(text.begin(), text.end()); }

}  // namespace

struct VxiService::Impl {
    // The unit is built on the mainframe beside it. Members are destroyed in reverse order, so bus
    // must stay declared before unit.
    struct Frame {
        uint32_t index;
        std::unique_ptr<VxiMainframe> bus;
        std::unique_ptr<LinkUnit> unit;
    };
    // Declared before frames, so the link outlives the units that were constructed with it.
    Bus1394 link;
    std::vector<Frame> frames;

    // Searches by the configured index, which need not match the position in the vector. The
    // vector is filled only by the constructor, so the pointers stay valid and lookups from
    // several threads do not disturb one another.
    Frame *frame(uint32_t index) {
        for (Frame &f : frames)
            if (f.index == index) return &f;
        return nullptr;
    }
    bool kit(int conn, const VxiRequest &req, const uint8_t *payload, uint32_t len, VxiReply &reply,
             std::vector<uint8_t> &data);
};

VxiService::VxiService(const std::vector<VxiMainframeBench> &frames) : impl_(std::make_unique<Impl>()) {
    for (const VxiMainframeBench &b : frames) {
        Impl::Frame f{static_cast<uint32_t>(b.index), std::make_unique<VxiMainframe>(), nullptr};
        f.bus->configure(b.modules);
        // An embedded controller's mainframe has no link unit on the 1394
        // bus; its controller reaches the backplane as a client.
        if (!b.embedded) {
            f.unit = std::make_unique<LinkUnit>(*f.bus, b, impl_->link);
            LinkUnit *unit = f.unit.get();
            // The hook keeps a plain pointer. Moving the frame into the vector does not move the
            // unit itself, and the destructor removes the hook before the unit goes.
            f.bus->set_event_hook([unit] { unit->pump(); });
            impl_->link.add_unit(b.adapter, unit);
        }
        impl_->frames.push_back(std::move(f));
    }
}

VxiService::~VxiService() {
    // The hooks go first: each frame destroys its unit before its bus, and an event raised in
    // between would call a destroyed unit.
    for (Impl::Frame &f : impl_->frames) f.bus->set_event_hook(nullptr);
}

// Returns null for an unknown index. The service keeps ownership, so the pointer must not outlive
// it.
VxiMainframe *VxiService::mainframe(uint32_t index) {
    Impl::Frame *f = impl_->frame(index);
    return f ? f->bus.get() : nullptr;
}

void VxiService::connection_closed(int conn) { impl_->link.connection_closed(conn); }

// Handles the operations that address an adapter on the 1394 link instead of a mainframe. False
// means the operation is not one of these, and then the reply is left untouched for answer() to
// fill.
bool VxiService::Impl::kit(int conn, const VxiRequest &req, const uint8_t *payload, uint32_t len, VxiReply &reply,
                           std::vector<uint8_t> &data) {
    const int adapter = static_cast<int>(req.a);
    // Success is 1 for this group, whereas the mainframe operations start from a status of 0.
    // Operations without a result of their own keep this value.
    uint8_t status = 1;
    switch (req.op) {
    case VXI_OP_KIT_INFO: reply.value = static_cast<uint32_t>(link.adapters()); break;
    case VXI_OP_KIT_HA_INFO: status = link.node_count(adapter, reply.value); break;
    case VXI_OP_KIT_DEV_INFO: status = link.dev_info(adapter, req.b, data); break;
    case VXI_OP_KIT_GET_HANDLE: status = link.get_handle(adapter, req.b, req.c, reply.value); break;
    case VXI_OP_KIT_RELEASE: status = link.release_handle(adapter, req.b); break;
    case VXI_OP_KIT_BUS_RESET: link.bus_reset(adapter); break;
    case VXI_OP_KIT_MAP: status = link.map(conn, adapter, req.b, req.c, req.d, reply.value); break;
    case VXI_OP_KIT_UNMAP: status = link.unmap(conn, adapter, req.b, req.c, req.d); break;
    case VXI_OP_KIT_ASYNC: {
        const uint32_t transaction = req.f & 0xFF;
        // Transaction 32 takes its data from the request payload. The others get a buffer of the
        // requested length, cut to kVxiMaxBlock without an error.
        if (transaction == 32) data.assign(payload, payload + len);
        else data.resize(std::min(req.e, kVxiMaxBlock));
        uint8_t rcode = 0;
        status = link.async(adapter, req.b, req.c, req.d, transaction, req.f, data, rcode);
        reply.value = rcode;
        // Data goes back only when a transaction other than 32 succeeded in both status and rcode,
        // so a failed one does not return the zero-filled buffer.
        if (transaction == 32 || status != 1 || rcode) data.clear();
        break;
    }
    case VXI_OP_KIT_WATCH: link.watch(conn, adapter); break;
    case VXI_OP_KIT_NOP: break;
    default: return false;
    }
    reply.status = status;
    return true;
}

// Fills in one reply, echoing the request's tag so the client can pair them. The link operations
// are tried before the mainframe lookup, so they work whatever mainframe number the request holds.
void VxiService::answer(int conn, const VxiRequest &req, const uint8_t *payload, uint32_t len, VxiReply &reply,
                        std::vector<uint8_t> &data) {
    reply = VxiReply{VXI_MSG_REPLY, req.tag, 0, 0, 0};
    data.clear();
    if (impl_->kit(conn, req, payload, len, reply, data)) return;
    Impl::Frame *frame = impl_->frame(req.mainframe);
    if (!frame) {
        reply.status = I_ERR_NODEV;
        return;
    }
    VxiMainframe &bus = *frame->bus;
    const int width = static_cast<int>(req.c);
    switch (req.op) {
    case VXI_OP_READ:
        reply.status = bus.read(static_cast<uint8_t>(req.a), req.b, width, reply.value);
        return;
    case VXI_OP_WRITE: reply.status = bus.write(static_cast<uint8_t>(req.a), req.b, width, req.d); return;
    case VXI_OP_BLOCK_READ:
        // The length comes from the client, so it is checked before the buffer is sized from it.
        if (req.d > kVxiMaxBlock) {
            reply.status = I_ERR_PARAM;
            return;
        }
        data.resize(req.d);
        reply.status = bus.block_read(static_cast<uint8_t>(req.a), req.b, width, req.e != 0, data.data(), req.d,
                                      &reply.count);
        // Cuts the buffer to what was really transferred: a read of 256 bytes that stops after 64
        // returns 64, along with its status.
        data.resize(reply.count);
        return;
    case VXI_OP_BLOCK_WRITE:
        reply.status =
            bus.block_write(static_cast<uint8_t>(req.a), req.b, width, req.e != 0, payload, len, &reply.count);
        return;
    case VXI_OP_LIST: {
        std::string text;
        for (const std::string &line : bus.list()) text += line + "\n";
        put_data(data, text);
        return;
    }
    case VXI_OP_QUERY: {
        std::string reply_text;
        // The payload is taken by length and needs no terminating zero. A requested wait of 120000
        // is cut to 60000.
        reply.status = bus.query(static_cast<int>(req.a), std::string(reinterpret_cast<const char *>(payload), len),
                                 reply_text, std::min(req.b, kMaxQueryMs));
        put_data(data, reply_text);
        return;
    }
    case VXI_OP_WS_COMMAND: {
        uint16_t response = 0;
        reply.status = bus.ws_command(static_cast<int>(req.a), static_cast<uint16_t>(req.b), req.c != 0, &response,
                                      std::min(req.d, kMaxQueryMs));
        reply.value = response;
        return;
    }
    case VXI_OP_FAULT: {
        // OffBus has to stay the last value of VxiFault for this check to cover the whole range
        // before the cast.
        if (req.b > static_cast<uint32_t>(VxiFault::OffBus)) {
            reply.status = I_ERR_PARAM;
            return;
        }
        // Must be read before the new fault is set. Comparing address 0 before and after resets
        // the 1394 bus only on a real change, so setting OffBus twice gives one reset.
        const bool was_off = bus.fault_of(0) == VxiFault::OffBus;
        reply.status =
            bus.fault(static_cast<int>(req.a), static_cast<VxiFault>(req.b), static_cast<uint16_t>(req.c));
        // The unit leaving or joining the 1394 bus resets it.
        if (frame->unit && was_off != (bus.fault_of(0) == VxiFault::OffBus))
            impl_->link.bus_reset(frame->unit->adapter());
        return;
    }
    case VXI_OP_UNIT_SEND:
        // An embedded controller's mainframe has no link unit, so the unit operations answer
        // I_ERR_NOINTF. Only the log differs and returns empty text.
        reply.status = frame->unit ? frame->unit->send_raw(payload, len) : I_ERR_NOINTF;
        return;
    case VXI_OP_UNIT_FAKE:
        if (!frame->unit) {
            reply.status = I_ERR_NOINTF;
            return;
        }
        frame->unit->fake_next(static_cast<uint16_t>(req.a), static_cast<uint16_t>(req.b), req.c != 0, req.d);
        return;
    case VXI_OP_UNIT_FAKE_READ:
        if (!frame->unit) {
            reply.status = I_ERR_NOINTF;
            return;
        }
        frame->unit->fake_read(req.a, req.b);
        return;
    case VXI_OP_UNIT_FIRMWARE:
        if (!frame->unit) {
            reply.status = I_ERR_NOINTF;
            return;
        }
        frame->unit->firmware_knob(static_cast<int>(req.a), req.b);
        return;
    case VXI_OP_UNIT_LOG: {
        std::string text;
        if (frame->unit)
            for (const std::string &line : frame->unit->log()) text += line + "\n";
        put_data(data, text);
        return;
    }
    case VXI_OP_TRIGGER: reply.status = bus.trigger(req.a != 0, static_cast<int>(req.b)); return;
    case VXI_OP_INTERRUPT:
        reply.status = bus.interrupt(static_cast<int>(req.a), static_cast<int>(req.b), static_cast<uint16_t>(req.c),
                                     req.d != 0);
        return;
    case VXI_OP_EVENTS: {
        reply.value = bus.irq_lines();
        // Ten 32-bit counters in the machine's own byte order, with counter 3 at bytes 12 to 15.
        data.resize(40);
        for (int i = 0; i < 10; ++i) {
            const uint32_t n = bus.trigger_count(i);
            std::memcpy(data.data() + 4 * i, &n, 4);
        }
        return;
    }
    case VXI_OP_SET_MODID: bus.set_modid(static_cast<uint16_t>(req.a)); return;
    case VXI_OP_STATE: bus.set_commander_ready(req.a != 0); return;
    case VXI_OP_IACK: {
        uint16_t sid = 0;
        reply.status = bus.iack(static_cast<int>(req.a), sid);
        reply.value = sid;
        return;
    }
    case VXI_OP_SIGNAL: {
        uint16_t sid = 0;
        // The count tells whether a signal was taken, which keeps a signal of value 0 apart from
        // an empty queue.
        reply.count = bus.take_signal(sid) ? 1 : 0;
        reply.value = sid;
        return;
    }
    case VXI_OP_SYSRESET:
        bus.sysreset();
        // The link unit restarts with its mainframe, so the clients on the 1394 side see a bus
        // reset too.
        if (frame->unit) impl_->link.bus_reset(frame->unit->adapter());
        return;
    case VXI_OP_BUS_STATUS:
        reply.value = bus.irq_lines() | (bus.sysfail() ? 0x100u : 0u) | (bus.commander_ready() ? 0x200u : 0u);
        reply.count = bus.modid();
        return;
    default: reply.status = I_ERR_NOTSUPP; return;
    }
}

// Runs until stop is signalled, and returns only after every client thread has ended.
void VxiService::serve(int listener, HANDLE stop) {
    struct Connection {
        int fd;
        // Shared between the list entry and the thread, which sets it as its last act so that the
        // loop below can join without a long wait.
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::list<Connection> connections;
    auto serve_one = [this](int fd) {
        std::vector<uint8_t> in(sizeof(VxiRequest) + kVxiMaxBlock), data;
        for (;;) {
            DWORD got = 0;
            LONG r = kdh_local_recv(fd, in.data(), static_cast<DWORD>(in.size()), INFINITE, &got);
            // Only a closed connection ends the loop here. Another receive error, or a message
            // shorter than a request, is answered with I_ERR_PARAM and tag 0, since no tag could
            // be read.
            if (r == ERROR_BROKEN_PIPE) break;
            VxiReply reply{VXI_MSG_REPLY, 0, I_ERR_PARAM, 0, 0};
            data.clear();
            if (r == ERROR_SUCCESS && got >= sizeof(VxiRequest)) {
                VxiRequest req;
                std::memcpy(&req, in.data(), sizeof req);
                answer(fd, req, in.data() + sizeof req, got - static_cast<uint32_t>(sizeof req), reply, data);
            }
            if (kdh_local_send2(fd, &reply, sizeof reply, data.data(), static_cast<DWORD>(data.size())) !=
                ERROR_SUCCESS)
                break;
        }
        // Runs on both ways out of the loop, while the socket is still open, so its number cannot
        // yet belong to a new client.
        connection_closed(fd);
    };
    while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
        for (auto it = connections.begin(); it != connections.end();) {
            if (!*it->done) {
                ++it;
                continue;
            }
            // The thread is joined before the socket is closed, because it uses the number until
            // its end.
            it->thread.join();
            kdh_local_close(it->fd);
            it = connections.erase(it);
        }
        DWORD pid = 0;
        // The short timeout brings the loop round regularly to look at stop and to collect
        // finished threads even when nobody connects.
        int fd = kdh_local_accept(listener, 100, &pid);
        if (fd < 0) {
            if (GetLastError() == ERROR_ACCESS_DENIED)
                std::fprintf(stderr, "kdvxisim: refused process %u: neither the service's user nor in the "
                                     "installation's group\n",
                             static_cast<unsigned>(pid));
            continue;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections.push_back({fd, done, std::thread([serve_one, fd, done] {
                                   serve_one(fd);
                                   *done = true;
                               })});
    }
    // All sockets are shut down before the first join, so the threads blocked in a receive wake
    // together and the joins below can finish.
    for (Connection &c : connections) kdh_local_shutdown(c.fd);
    for (Connection &c : connections) {
        c.thread.join();
        kdh_local_close(c.fd);
    }
}

}  // namespace kdsim
