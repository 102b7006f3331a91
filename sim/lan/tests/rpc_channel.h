// A client channel to one of the simulated servers' programs on
// 127.0.0.1, for the tests that call it through the protocols' own stubs.
#pragma once

#include <arpa/inet.h>
#include <rpc/rpc.h>

#include <cstdint>

inline CLIENT *channel(uint16_t port, unsigned long program) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    return clnttcp_create(&a, program, 1, &sock, 0, 0);
}
