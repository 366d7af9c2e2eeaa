// The key/value server class in-process: slot bookkeeping and a client that
// stops reading. (keyhub as a process is tested in tests/keyhub.)
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "TESSRA.h"

namespace {

using DB = TESSRAdb_client_c;

TEST(DbServer, ClientEndOfStreamFreesItsSlot) {
    TESSRAdb_server_c server;
    ASSERT_EQ(server.init(0), TESSRAdb_server_c::OK);
    EXPECT_STREQ(server.getBindAddress(), "127.0.0.1");
    {
        DB a, b;
        ASSERT_EQ(a.reconnect("127.0.0.1", server.getPort()), DB::OK);
        ASSERT_EQ(b.reconnect("127.0.0.1", server.getPort()), DB::OK);
        for (int i = 0; i < 20 && server.getNumClients() < 2; ++i) server.processOnce(50);
        EXPECT_EQ(server.getNumClients(), 2);
        ASSERT_EQ(a.sendPut("p", "k", "v", 1), DB::OK);
        ASSERT_EQ(a.sendPut("p", "gone", "", 0), DB::OK);
        for (int i = 0; i < 5; ++i) server.processOnce(20);
        EXPECT_EQ(server.getNumRecords(), 1) << "an empty put stores nothing";
        b.disconnect();
        for (int i = 0; i < 20 && server.getNumClients() > 1; ++i) server.processOnce(50);
        EXPECT_EQ(server.getNumClients(), 1);
    }
    for (int i = 0; i < 20 && server.getNumClients() > 0; ++i) server.processOnce(50);
    EXPECT_EQ(server.getNumClients(), 0);
    TESSRAdb_server_c second;
    EXPECT_EQ(second.init(server.getPort()), TESSRAdb_server_c::FAILED);
    EXPECT_NE(std::string(second.getError()).find("in use"), std::string::npos) << second.getError();
}

// A client that stops reading is dropped once its unsent output passes the
// limit; the writer and the other readers go on.
TEST(DbServer, AClientThatStopsReadingIsDroppedNotWaitedFor) {
    TESSRAdb_server_c server;
    ASSERT_EQ(server.init(0), TESSRAdb_server_c::OK);
    std::thread loop([&] { server.run(); });
    int port = server.getPort();
    int stuck = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", port);
    ASSERT_GE(stuck, 0);
    DB writer, reader;
    ASSERT_EQ(writer.reconnect("127.0.0.1", port), DB::OK);
    ASSERT_EQ(reader.reconnect("127.0.0.1", port), DB::OK);
    ASSERT_EQ(reader.blockingFetch("p", "k"), DB::KEY_DOES_NOT_EXIST);  // all accepted by now
    std::atomic<bool> done{false};
    std::thread readerLoop([&] {
        while (!done) {
            if (TESSRAnet_socketbase_c::waitReadable(reader.getClientSockFd(), 20) == 1) {
                if (reader.process() != DB::OK) break;
            }
        }
    });
    std::string value(1 << 20, 'v');
    long limit = (long)(TESSRAdb_server_c::Limits().maxQueuedBytes / value.size()) + 16;
    for (long i = 0; i < limit; ++i) {
        ASSERT_EQ(writer.sendPut("p", "k", value.data(), (int)value.size()), DB::OK) << i;
    }
    ASSERT_EQ(writer.blockingFetch("p", "k"), DB::OK) << "the server still serves";
    // Only now does the stuck client read: it finds the end of its stream
    // behind what the kernel buffered, because the server dropped it.
    bool closed = false;
    char buf[65536];
    for (;;) {
        if (TESSRAnet_socketbase_c::waitReadable(stuck, 1000) != 1) break;  // no end: not dropped
        ssize_t n = ::recv(stuck, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            closed = true;
            break;
        }
    }
    EXPECT_TRUE(closed);
    done = true;
    readerLoop.join();
    server.stop();
    loop.join();
    ::close(stuck);
}

}  // namespace
