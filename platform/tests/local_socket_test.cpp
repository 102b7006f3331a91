// Local message sockets: whole messages, the bounds of a receive, one
// listener per name, and a shutdown that ends another thread's wait.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "winhost/local_socket.h"
#include "winhost/winhost.h"

namespace {

// Members are initialised in the order they are declared, and the order matters: the listener must
// exist before the connect, and the client must be connecting before the accept, as one thread
// does all three. A test checks server before it uses the pair.
struct Pair {
    int listener = kdh_local_listen("pair");
    int client = kdh_local_connect("pair");
    int server = kdh_local_accept(listener, 5000, nullptr);
    ~Pair() {
        kdh_local_close(client);
        kdh_local_close(server);
        kdh_local_close(listener);
    }
};

TEST(LocalSocket, MessagesArriveWholeAndInOrder) {
    Pair p;
    ASSERT_GE(p.server, 0);
    ASSERT_EQ(kdh_local_send(p.client, "abc", 3), 0);
    // The two pieces travel as one message, "defgh", so the two-byte receive below returns "de"
    // and drops "fgh".
    ASSERT_EQ(kdh_local_send2(p.client, "de", 2, "fgh", 3), 0);
    char buf[16];
    DWORD got = 0;
    ASSERT_EQ(kdh_local_recv(p.server, buf, sizeof buf, 1000, &got), 0);
    EXPECT_EQ(std::string(buf, got), "abc");
    // A message longer than the buffer: its head, the rest dropped.
    ASSERT_EQ(kdh_local_recv(p.server, buf, 2, 1000, &got), ERROR_MORE_DATA);
    EXPECT_EQ(std::string(buf, got), "de");
    // With no time to wait, this shows that the dropped "fgh" is not delivered as a message of its
    // own.
    EXPECT_EQ(kdh_local_recv(p.server, buf, sizeof buf, 0, &got), WAIT_TIMEOUT);
    EXPECT_EQ(kdh_local_send(p.client, buf, 0), ERROR_INVALID_PARAMETER);
    // The buffer has only 16 bytes, so the length must be refused before any of it is read.
    EXPECT_EQ(kdh_local_send(p.client, buf, KDH_LOCAL_MAX_MESSAGE + 1), ERROR_INVALID_PARAMETER);
    kdh_local_close(p.client);
    // Keeps the destructor from closing the same descriptor number a second time.
    p.client = -1;
    EXPECT_EQ(kdh_local_recv(p.server, buf, sizeof buf, 1000, &got), ERROR_BROKEN_PIPE);
}

// The largest message goes whole both ways, above the host's default
// socket buffer.
TEST(LocalSocket, TheLargestMessageGoesWholeBothWays) {
    Pair p;
    ASSERT_GE(p.server, 0);
    std::vector<char> out(KDH_LOCAL_MAX_MESSAGE), in(KDH_LOCAL_MAX_MESSAGE);
    // The pattern repeats only every 256 bytes, so most shifted or missing stretches show up in
    // the comparison.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7);
    for (auto [from, to] : {std::pair{p.client, p.server}, std::pair{p.server, p.client}}) {
        LONG sent = -1;
        // The send has its own thread because it may block until the receiver takes data. The
        // capture copies from, since a structured binding cannot be captured directly in C++17.
        // The join comes before sent is read.
        std::thread sender([&, from = from] { sent = kdh_local_send(from, out.data(), KDH_LOCAL_MAX_MESSAGE); });
        DWORD got = 0;
        EXPECT_EQ(kdh_local_recv(to, in.data(), KDH_LOCAL_MAX_MESSAGE, 10000, &got), 0);
        sender.join();
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(got, KDH_LOCAL_MAX_MESSAGE);
        EXPECT_TRUE(in == out);
    }
}

TEST(LocalSocket, OneListenerPerNameAndItsFileGoesWithIt) {
    int a = kdh_local_listen("svc");
    ASSERT_GE(a, 0);
    EXPECT_EQ(kdh_local_listen("svc"), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(kdh_local_listen("a/b"), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    kdh_local_close(a);
    EXPECT_EQ(kdh_local_connect("svc"), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(kdh_local_accept(-1, 0, nullptr), -1);
}

TEST(LocalSocket, ShutdownEndsAWaitingReceive) {
    Pair p;
    ASSERT_GE(p.server, 0);
    LONG rc = 0;
    std::thread waiter([&] {
        char buf[4];
        DWORD got = 0;
        rc = kdh_local_recv(p.server, buf, sizeof buf, INFINITE, &got);
    });
    // This may run before or after the waiter enters its receive, and both orders must end in
    // ERROR_BROKEN_PIPE. The descriptor itself stays open until the join is done.
    kdh_local_shutdown(p.server);
    waiter.join();
    EXPECT_EQ(rc, ERROR_BROKEN_PIPE);
}

}  // namespace
