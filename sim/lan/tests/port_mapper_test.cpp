// Registrations on the machine's port mapper that another installation may
// hold: a running server's is left alone, a dead one's is taken, and a
// withdrawal touches only its own.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rpc/pmap_clnt.h>

#include "kdsim/lan_gateway.h"
#include "kdsim/port_mapper.h"

namespace {

// A port of 127.0.0.1 where nothing listens.
uint16_t dead_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
        return 0;
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(PortMapper, ARunningServersRegistrationIsKeptADeadOneIsTaken) {
    std::string why;
    if (!kdsim::ensure_port_mapper(why)) GTEST_SKIP() << why;
    // A program of the user range of this process's own, so parallel runs
    // and a running bench are not touched.
    const uint32_t program = 0x2f000000u + static_cast<uint32_t>(::getpid() & 0xffff);
    auto other = kdsim::LanGateway::start(0, &why);  // the other installation's server
    ASSERT_TRUE(other) << why;
    const uint16_t mine = dead_port(), gone = dead_port();
    ASSERT_NE(mine, 0);
    ASSERT_TRUE(pmap_set(program, 1, IPPROTO_TCP, other->port()));

    EXPECT_FALSE(kdsim::claim_program(program, 1, mine, "the test program", why));
    EXPECT_NE(why.find("the test program (" + std::to_string(program) + ") to a running server on 127.0.0.1:" +
                       std::to_string(other->port())),
              std::string::npos)
        << why;
    EXPECT_EQ(kdsim::registered_port(program, 1), other->port());
    kdsim::withdraw_program(program, 1, mine);  // not ours: stays
    EXPECT_EQ(kdsim::registered_port(program, 1), other->port());

    // A registration whose server is gone is taken.
    pmap_unset(program, 1);
    ASSERT_TRUE(pmap_set(program, 1, IPPROTO_TCP, gone));
    EXPECT_TRUE(kdsim::claim_program(program, 1, mine, "the test program", why)) << why;
    EXPECT_EQ(kdsim::registered_port(program, 1), mine);
    kdsim::withdraw_program(program, 1, mine);
    EXPECT_EQ(kdsim::registered_port(program, 1), 0);
}

}  // namespace
