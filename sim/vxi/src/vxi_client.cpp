/*
 * Carries bus operations to the simulator service, one request and one reply at a time, over a
 * local socket. The methods pack their arguments into the general words of a VxiRequest and hand
 * it to call(), which connects when needed, fills in the mainframe number, sends, waits and
 * returns the status from the reply. One mutex covers the connection and the receive buffer for
 * the whole exchange, so threads sharing a client take turns. A failed exchange drops the
 * connection, and the next call opens a new one.
 */
#include "kdsim/vxi_client.h"

#include <cstring>

#include "ierrno.h"
#include "winhost/local_socket.h"
#include "winhost/service.h"
#include "winhost/winhost.h"

namespace kdsim {

namespace {

constexpr DWORD kStartMs = 10000;
// Added to the wait a request asks for, so a query with a timeout of 2000 ms waits up to 12000 ms
// for its reply.
constexpr uint32_t kReplySlackMs = 10000;

VxiRequest request(uint32_t op, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0, uint32_t e = 0) {
    return VxiRequest{op, 0, 0, a, b, c, d, e, 0};
}

}  // namespace

VxiClient::~VxiClient() {
    if (conn_ >= 0) kdh_local_close(conn_);
}

// Tries to connect before starting anything, so a running service costs no start request. The
// result is negative on failure; otherwise the caller owns the connection and must close it.
int vxi_connect(bool start) {
    int conn = kdh_local_connect(kVxiSimService);
    if (conn < 0 && start) {
        LONG r = kdh_service_start(kVxiSimService, kStartMs);
        // Already running counts as success because another process may have started the service
        // since the first attempt.
        if (r == ERROR_SUCCESS || r == ERROR_SERVICE_ALREADY_RUNNING) conn = kdh_local_connect(kVxiSimService);
    }
    return conn;
}

// The caller holds m_. An open connection is reused without a check, so a dead one shows up only
// when the send or receive fails.
int VxiClient::connect_locked() {
    if (conn_ >= 0) return 0;
    conn_ = vxi_connect(start_);
    return conn_ >= 0 ? 0 : I_ERR_NOCONN;
}

// The result is either a local transport error or the status sent by the service. After a
// transport error reply and data may still hold what the caller put there, which is why the
// callers pass a zeroed reply.
int VxiClient::call(VxiRequest req, const void *payload, uint32_t len, uint32_t wait_ms, VxiReply &reply,
                    std::vector<uint8_t> *data) {
    std::lock_guard<std::mutex> lock(m_);
    if (connect_locked()) return I_ERR_NOCONN;
    req.mainframe = mainframe_;
    // The request is not sent again after a failure; the caller gets I_ERR_NOCONN and decides
    // whether to repeat it.
    if (kdh_local_send2(conn_, &req, sizeof req, payload, len) != ERROR_SUCCESS) {
        kdh_local_close(conn_);
        conn_ = -1;
        return I_ERR_NOCONN;
    }
    // Room for the header and the largest block. The vector keeps its size between calls, so only
    // the first one allocates.
    buf_.resize(sizeof(VxiReply) + kVxiMaxBlock);
    DWORD got = 0;
    LONG r = kdh_local_recv(conn_, buf_.data(), static_cast<DWORD>(buf_.size()), wait_ms + kReplySlackMs, &got);
    if (r != ERROR_SUCCESS || got < sizeof(VxiReply)) {
        // A late reply would answer the next request: the connection goes.
        kdh_local_close(conn_);
        conn_ = -1;
        return r == WAIT_TIMEOUT ? I_ERR_TIMEOUT : I_ERR_NOCONN;
    }
    std::memcpy(&reply, buf_.data(), sizeof reply);
    if (reply.type != VXI_MSG_REPLY) {
        kdh_local_close(conn_);
        conn_ = -1;
        return I_ERR_NOCONN;
    }
    // Whatever follows the header is payload; a reply of just the header gives an empty vector.
    if (data) data->assign(buf_.begin() + sizeof reply, buf_.begin() + got);
    // A non-zero status still leaves reply and data filled in, and block_read relies on that to
    // deliver a partial transfer.
    return reply.status;
}

int VxiClient::read_am(uint8_t am, uint32_t address, int width, uint32_t &value) {
    VxiReply r{};
    int rc = call(request(VXI_OP_READ, am, address, static_cast<uint32_t>(width), 0, 0), nullptr, 0, 0, r, nullptr);
    if (rc == 0) value = r.value;
    return rc;
}

int VxiClient::write_am(uint8_t am, uint32_t address, int width, uint32_t value) {
    VxiReply r{};
    return call(request(VXI_OP_WRITE, am, address, static_cast<uint32_t>(width), value, 0), nullptr, 0, 0, r, nullptr);
}

int VxiClient::read(VxiSpace space, uint32_t address, int width, uint32_t &value) {
    return read_am(vxi_default_am(space), address, width, value);
}

int VxiClient::write(VxiSpace space, uint32_t address, int width, uint32_t value) {
    return write_am(vxi_default_am(space), address, width, value);
}

// The limit on count matches the receive buffer in call(). A null out is accepted only with a
// count of 0.
int VxiClient::block_read(uint8_t am, uint32_t address, int width, bool increment, uint8_t *out, uint32_t count,
                          uint32_t *moved) {
    if (moved) *moved = 0;
    if (count > kVxiMaxBlock || (!out && count)) return I_ERR_PARAM;
    VxiReply r{};
    std::vector<uint8_t> data;
    int rc = call(request(VXI_OP_BLOCK_READ, am, address, static_cast<uint32_t>(width), count, increment ? 1u : 0u),
                  nullptr, 0, 0, r, &data);
    // Copies the smallest of the count reported, the bytes received and the room in out. If 512
    // bytes were asked for and the bus failed after 256, those 256 are still copied and reported
    // beside the error.
    const uint32_t n = std::min<uint32_t>(r.count, static_cast<uint32_t>(std::min<size_t>(data.size(), count)));
    if (n) std::memcpy(out, data.data(), n);
    if (moved) *moved = n;
    return rc;
}

int VxiClient::block_write(uint8_t am, uint32_t address, int width, bool increment, const uint8_t *in,
                           uint32_t count, uint32_t *moved) {
    if (moved) *moved = 0;
    if (count > kVxiMaxBlock || (!in && count)) return I_ERR_PARAM;
    VxiReply r{};
    // The byte count has no word of its own here, unlike in block_read; it travels as the payload
    // length.
    int rc = call(request(VXI_OP_BLOCK_WRITE, am, address, static_cast<uint32_t>(width), 0, increment ? 1u : 0u), in,
                  count, 0, r, nullptr);
    if (moved) *moved = r.count;
    return rc;
}

int VxiClient::list(std::vector<std::string> &lines) { return lines_of(VXI_OP_LIST, lines); }

int VxiClient::unit_log(std::vector<std::string> &lines) { return lines_of(VXI_OP_UNIT_LOG, lines); }

int VxiClient::unit_send(const std::vector<uint8_t> &packet) {
    VxiReply r{};
    return call(request(VXI_OP_UNIT_SEND), packet.data(), static_cast<uint32_t>(packet.size()), 0, r, nullptr);
}

int VxiClient::unit_fake_reply(uint16_t code, uint16_t error, bool transferred, uint32_t response) {
    VxiReply r{};
    return call(request(VXI_OP_UNIT_FAKE, code, error, transferred ? 1u : 0u, response), nullptr, 0, 0, r,
                nullptr);
}

int VxiClient::unit_fake_read(uint32_t lo, uint32_t value) {
    VxiReply r{};
    return call(request(VXI_OP_UNIT_FAKE_READ, lo, value), nullptr, 0, 0, r, nullptr);
}

int VxiClient::unit_firmware(int knob, uint32_t value) {
    VxiReply r{};
    return call(request(VXI_OP_UNIT_FIRMWARE, static_cast<uint32_t>(knob), value), nullptr, 0, 0, r, nullptr);
}

// A line counts once its newline arrives, so "a\nb\n" gives "a" and "b", and an empty line is kept
// as an empty string.
int VxiClient::lines_of(uint32_t op, std::vector<std::string> &lines) {
    lines.clear();
    VxiReply r{};
    std::vector<uint8_t> data;
    int rc = call(request(op), nullptr, 0, 0, r, &data);
    std::string text(data.begin(), data.end()), line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    return rc;
}

int VxiClient::query(int la, const std::string &message, std::string &reply, uint32_t timeout_ms) {
    VxiReply r{};
    std::vector<uint8_t> data;
    // The timeout goes out twice: in the request for the service, and as wait_ms so that the
    // socket wait grows with it.
    int rc = call(request(VXI_OP_QUERY, static_cast<uint32_t>(la), timeout_ms, 0, 0, 0), message.data(),
                  static_cast<uint32_t>(message.size()), timeout_ms, r, &data);
    // Replaces the old reply even on an error, so text received before a failure reaches the
    // caller and a transport error leaves it empty.
    reply.assign(data.begin(), data.end());
    return rc;
}

int VxiClient::ws_command(int la, uint16_t command, bool response_expected, uint16_t *response,
                          uint32_t timeout_ms) {
    VxiReply r{};
    int rc = call(request(VXI_OP_WS_COMMAND, static_cast<uint32_t>(la), command, response_expected ? 1u : 0u,
                   timeout_ms, 0),
                  nullptr, 0, timeout_ms, r, nullptr);
    // response may be null, and it is written only on success.
    if (rc == 0 && response) *response = static_cast<uint16_t>(r.value);
    return rc;
}

int VxiClient::fault(int la, VxiFault fault, uint16_t value) {
    VxiReply r{};
    return call(request(VXI_OP_FAULT, static_cast<uint32_t>(la), static_cast<uint32_t>(fault), value, 0, 0), nullptr, 0,
                0, r, nullptr);
}

int VxiClient::trigger(bool ecl, int line) {
    VxiReply r{};
    return call(request(VXI_OP_TRIGGER, ecl ? 1u : 0u, static_cast<uint32_t>(line), 0, 0, 0), nullptr, 0, 0, r, nullptr);
}

int VxiClient::set_state(bool normal) {
    VxiReply r{};
    return call(request(VXI_OP_STATE, normal ? 1u : 0u, 0, 0, 0, 0), nullptr, 0, 0, r, nullptr);
}

int VxiClient::iack(int line, uint16_t &status_id) {
    VxiReply r{};
    int rc = call(request(VXI_OP_IACK, static_cast<uint32_t>(line), 0, 0, 0, 0), nullptr, 0, 0, r, nullptr);
    if (rc == 0) status_id = static_cast<uint16_t>(r.value);
    return rc;
}

int VxiClient::interrupt(int la, int line, uint16_t status_id, bool assert) {
    VxiReply r{};
    return call(request(VXI_OP_INTERRUPT, static_cast<uint32_t>(la), static_cast<uint32_t>(line), status_id,
                        assert ? 1u : 0u, 0),
                nullptr, 0, 0, r, nullptr);
}

int VxiClient::events(uint8_t &irq_lines, uint32_t counts[10]) {
    VxiReply r{};
    std::vector<uint8_t> data;
    const int rc = call(request(VXI_OP_EVENTS, 0, 0, 0, 0, 0), nullptr, 0, 0, r, &data);
    irq_lines = static_cast<uint8_t>(r.value);
    // Cleared first, so a failed call or a payload shorter than ten 4-byte counters leaves zeros,
    // not old numbers.
    for (int i = 0; i < 10; ++i) counts[i] = 0;
    if (rc == 0 && data.size() >= 40) std::memcpy(counts, data.data(), 40);
    return rc;
}

int VxiClient::set_modid(uint16_t slots) {
    VxiReply r{};
    return call(request(VXI_OP_SET_MODID, slots, 0, 0, 0, 0), nullptr, 0, 0, r, nullptr);
}

int VxiClient::take_signal(uint16_t &status_id, bool &got) {
    VxiReply r{};
    int rc = call(request(VXI_OP_SIGNAL, 0, 0, 0, 0, 0), nullptr, 0, 0, r, nullptr);
    // The count tells whether a signal was there, since 0 could be a valid status_id. got is false
    // both for an empty queue and for an error, and only the return value separates them.
    got = rc == 0 && r.count != 0;
    if (got) status_id = static_cast<uint16_t>(r.value);
    return rc;
}

int VxiClient::sysreset() {
    VxiReply r{};
    return call(request(VXI_OP_SYSRESET, 0, 0, 0, 0, 0), nullptr, 0, 0, r, nullptr);
}

int VxiClient::bus_status(uint8_t &irq_lines, bool &sysfail, bool &ready, uint16_t &modid) {
    VxiReply r{};
    int rc = call(request(VXI_OP_BUS_STATUS, 0, 0, 0, 0, 0), nullptr, 0, 0, r, nullptr);
    irq_lines = static_cast<uint8_t>(r.value & 0xFF);
    sysfail = r.value & 0x100;
    ready = r.value & 0x200;
    modid = static_cast<uint16_t>(r.count);
    return rc;
}

}  // namespace kdsim
