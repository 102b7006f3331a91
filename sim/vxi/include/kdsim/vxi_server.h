// The serving side of kdvxisim: the bench's mainframes with their link
// units on the simulated 1394 bus, answering the requests of vxi_wire.h
// on the connections of a local-socket listener, one thread per
// connection, until the stop event is set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kdsim/vxi_bench.h"
#include "kdsim/vxi_mainframe.h"
#include "kdsim/vxi_wire.h"
#include "winhost/wintypes.h"

namespace kdsim {

class VxiService {
public:
    explicit VxiService(const std::vector<VxiMainframeBench> &frames);
    ~VxiService();

    // The mainframe <n> of MAINFRAME<n>, or null.
    VxiMainframe *mainframe(uint32_t index);

    // Answers one request of the connection conn (payload len bytes after
    // the header) into reply and data.
    void answer(int conn, const VxiRequest &req, const uint8_t *payload, uint32_t len, VxiReply &reply,
                std::vector<uint8_t> &data);
    // Drops what the connection owned (mapped areas, bus-reset watches).
    void connection_closed(int conn);

    // Accepts and serves connections until stop is set (checked every
    // 100 ms), then ends every connection and waits for its thread.
    void serve(int listener, HANDLE stop);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kdsim
