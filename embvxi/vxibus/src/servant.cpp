// The servant word-serial calls: the controller as a message-based
// servant of its commander.
#include <cstring>

#include "bus_library.h"
#include "checks.h"
#include "session_call.h"

using namespace vxibus;

namespace {

// A zero widths word in the environment means there is no servant side. The enable, receive,
// response and protocol error calls test this ahead of their enable argument, so they answer
// QBX_INV_HW even when that argument is bad too.
bool has_servant() { return env16(BUS_ENV_SRV_WIDTHS) != 0; }
bool enable_ok(uint32_t enable) { return check_single_bit(enable, env16(BUS_ENV_SRV_ENABLES)); }

// Every width other than 4 and 8 counts as three words. The callers copy 2 bytes a word, so width
// 8 moves 4 bytes and the largest copy is 6 bytes.
int words_of(uint32_t width) { return width == 4 ? 1 : width == 8 ? 2 : 3; }

// Request 55: the words (by the width) with the present flag 1, or the
// flag 0 and no words.
int16_t send_ws_response(BusSession &s, const uint16_t *words, uint16_t width, uint16_t enable, uint32_t timeout) {
    // The record starts zeroed, so a null words pointer leaves both the width and the words at 0,
    // whatever width the caller passed.
    busward_srv_response_record r{};
    r.handle = s.driver_handle;
    r.present = words ? 1 : 0;
    if (words) {
        std::memcpy(r.words, words, 2 * static_cast<size_t>(words_of(width)));
        r.width = width;
    }
    r.enable = enable;
    r.timeout = timeout;
    return send_request(BUSWARD_SRV_RESPONSE, &r, sizeof r);
}

// Accepts 0xFFFF and the run 0xFFF8 to 0xFFFD; 0xFFFE lies between them and is refused.
bool valid_error(uint16_t error) { return error == 0xFFFF || (error >= 0xFFF8 && error <= 0xFFFD); }

bool valid_event(int16_t event) {
    // The cast to uint16_t comes before the shift so that a negative event does not drag its sign
    // along: -512 is 0xFE00, its high byte is 0xFE and it is refused, while -1 gives 0xFF and
    // passes.
    const auto high = static_cast<uint8_t>(static_cast<uint16_t>(event) >> 8);
    return high == 0xFF || high == 0xFD || high == 0xFC || (high >= 0x80 && high <= 0xBF);
}

}  // namespace

extern "C" QBX_STATUS QbxSrvEnableWSCommand(QBX_SESSION session, uint16_t enable) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!has_servant()) return QBX_INV_HW;
        if (!enable_ok(enable)) return QBX_INV_ENABLE;
        busward_srv_enable_record r{s.driver_handle, enable, 0};
        return send_request(BUSWARD_SRV_ENABLE, &r, sizeof r);
    });
}

extern "C" QBX_STATUS QbxSrvReceiveWSCommand(QBX_SESSION session, uint16_t *command, uint16_t *width, uint16_t enable,
                                             uint32_t timeout) {
    // Cleared before the session is even looked up, so each failing return leaves a width of 0 for
    // a caller that passed the pointer.
    if (width) *width = 0;
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!has_servant()) return QBX_INV_HW;
        if (!command || !width) return QBX_INV_PTR;
        if (!enable_ok(enable)) return QBX_INV_ENABLE;
        busward_srv_command_record r{};
        r.handle = s.driver_handle;
        r.enable = enable;
        r.timeout = timeout;
        const int16_t status = send_request(BUSWARD_SRV_COMMAND, &r, sizeof r);
        // On failure the command buffer is left untouched.
        if (status != QBX_SUCCESS) return status;
        *width = r.width;
        // The driver's width decides how much is written, not the caller, so the command buffer
        // must have room for three words (6 bytes).
        std::memcpy(command, r.words, 2 * static_cast<size_t>(words_of(r.width)));
        return status;
    });
}

extern "C" QBX_STATUS QbxSrvSendWSResponse(QBX_SESSION session, const uint16_t *response, uint32_t width,
                                           uint16_t enable, uint32_t timeout) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!has_servant()) return QBX_INV_HW;
        // The width matters only when there is a response to send. With a null response it is not
        // checked, and send_ws_response does not put it in the record.
        if (response && check_width_code(width, env16(BUS_ENV_SRV_WIDTHS)) != QBX_SUCCESS) return QBX_INV_SIZE;
        if (!enable_ok(enable)) return QBX_INV_ENABLE;
        return send_ws_response(s, response, static_cast<uint16_t>(width), enable, timeout);
    });
}

// Runs as a sequence: lock the bus, send the error, send the same value as a one-word response,
// unlock. All arguments and the environment are checked before the lock, so a refused call has
// nothing to undo. Once locked, the path must reach the unlock unless a request made here under
// the lock returns QBX_INV_SW.
extern "C" QBX_STATUS QbxSrvSendWSProtocolError(QBX_SESSION session, uint32_t error, uint32_t enable,
                                                uint32_t timeout) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        const auto value = static_cast<uint16_t>(error), bit = static_cast<uint16_t>(enable);
        if (!has_servant()) return QBX_INV_HW;
        if (!valid_error(value)) return QBX_INV_ERROR;
        if (!enable_ok(bit)) return QBX_INV_ENABLE;
        if (!library().environment[BUS_ENV_SRV_PROTOCOL_ERROR]) return QBX_INV_HW;
        // The error and its response go out under the bus lock.
        int16_t status = send_status_request(BUSWARD_LOCK, s.driver_handle);
        if (status != QBX_SUCCESS) return status;
        busward_srv_error_record r{s.driver_handle, value, bit, timeout, 0};
        int16_t result = send_request(BUSWARD_SRV_ERROR, &r, sizeof r);
        if (result == QBX_INV_SW) return result;  // the bus stays locked, as the driver cannot be reached
        if (result == QBX_SUCCESS) {
            // Width 4 makes this a single word, so the address of the local value is enough for
            // the copy.
            result = send_ws_response(s, &value, 4, bit, timeout);
        } else if (result == QBX_RECV_CLEAR || result == QBX_RECV_ANO || result == QBX_RECV_ENO) {
            // After these three results the enable is sent again with the same bit. Its own status
            // is dropped unless it is QBX_INV_SW, and the caller still gets the result of the
            // error request.
            busward_srv_enable_record again{s.driver_handle, bit, 0};
            if (send_request(BUSWARD_SRV_ENABLE, &again, sizeof again) == QBX_INV_SW) return QBX_INV_SW;
        }
        status = send_status_request(BUSWARD_UNLOCK, s.driver_handle);
        // The unlock status replaces the result only when it is QBX_INV_SW; any other unlock
        // failure is hidden behind the result of the error or response request.
        return status == QBX_INV_SW ? status : result;
    });
}

extern "C" QBX_STATUS QbxSrvSendProtocolEvent(QBX_SESSION session, uint16_t ula, uint32_t method, int16_t event) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // The record holds the address in 8 bits, so a larger one has to be refused before the
        // cast below would cut it: 256 would become 0.
        if (ula > 255) return QBX_INV_ULA;
        if (!check_single_bit(method, env32(BUS_ENV_SRV_METHODS))) return QBX_INV_METHOD;
        if (!valid_event(event)) return QBX_INV_EVENT;
        busward_srv_event_record r{s.driver_handle, static_cast<uint8_t>(ula), static_cast<uint16_t>(event), method, 0};
        return send_request(BUSWARD_SRV_EVENT, &r, sizeof r);
    });
}
