// The key/value server class in-process: slot bookkeeping, a client that
// stops reading, and the count of queued bytes while readers of every pace
// share forwarded puts. (keyhub as a process is tested in tests/keyhub.)
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "TESSRA.h"
#include "norv_wire.h"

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

// Records the sequence numbers of the puts it is sent (value "seq:...").
class SeqReader : public TESSRAmisc_observer_c {
public:
    explicit SeqReader(DB& db) : db_(db) { db.attach(this); }
    void update(TESSRAmisc_subject_c*) override {
        int size = 0;
        char* v = db_.get(db_.getNotifyPathname(), db_.getNotifyKeyname(), &size);
        int seq = -1;
        if (v && std::sscanf(v, "%d:", &seq) == 1) seqs.push_back(seq);
        delete[] v;
    }
    std::vector<int> seqs;

private:
    DB& db_;
};

// A reader on a bare message link, which sees each message's code: forwarded
// puts and the answers to its own fetches in the order the server sent them.
struct LinkReader {
    TESSRAnet_tcpReflectorClient_c link;
    std::vector<int> seqs;  // of the forwarded puts
    int answers = 0;
    bool answerAhead = false;  // an answer carried a put not yet forwarded to it
    static std::string pathKey(const char* path, const char* key) {
        norvtest::Wire w;
        for (const char* t : {path, key}) w.lengthText(std::string(t, std::strlen(t) + 1));
        return w.bytes;
    }
    // The value's sequence number in a put or fetch answer (code, path, key, dataLen, data).
    static int seqOf(const char* m, int len) {
        int off = 1;
        for (int i = 0; i < 3 && off + 4 <= len; ++i) off += 4 + (i < 2 ? norvtest::readI32(m + off) : 0);
        int seq = -1;
        return off < len && std::sscanf(std::string(m + off, (size_t)(len - off)).c_str(), "%d:", &seq) == 1 ? seq
                                                                                                            : -1;
    }
    void fetch(const char* path, const char* key) {
        std::string m = std::string(1, TESSRAdb_server_c::FETCH_MESG) + pathKey(path, key);
        int n = (int)m.size();
        ASSERT_EQ(link.write(m.data(), &n), TESSRAnet_tcpReflectorClient_c::OK);
    }
    void read() {
        char* m = nullptr;
        int n = 0;
        while (link.read(&m, &n, TESSRAnet_tcpReflectorClient_c::NON_BLOCKING) == TESSRAnet_tcpReflectorClient_c::OK) {
            int seq = seqOf(m, n);
            if (m[0] == TESSRAdb_server_c::PUT_MESG) {
                seqs.push_back(seq);
            } else if (m[0] == TESSRAdb_server_c::FETCH_REPLY_MESG) {
                ++answers;
                if (seq > (seqs.empty() ? -1 : seqs.back())) answerAhead = true;
            }
            delete[] m;
        }
    }
};

bool inOrder(const std::vector<int>& seqs, int n) {
    if ((int)seqs.size() != n) return false;
    for (int i = 0; i < n; ++i)
        if (seqs[(size_t)i] != i) return false;
    return true;
}

// Forwarded puts are framed once and shared by the clients that have nothing
// else queued; a client whose socket is full, or that is sent a fetch answer
// meanwhile, gets its own copy. Whatever way each byte goes, every reader gets
// every put once and in order, an answer never overtakes a put forwarded
// before it, and the count of queued bytes returns to 0 when all have caught
// up: after a reader that fell behind caught up again, and after a client
// that stopped reading was dropped with its queue.
TEST(DbServer, QueuedByteCountStaysInStepWithWhatIsSentAndDropped) {
    TESSRAdb_server_c server;
    ASSERT_EQ(server.init(0), TESSRAdb_server_c::OK);
    TESSRAdb_server_c::Limits limits;
    limits.maxQueuedBytes = 2u << 20;
    server.setLimits(limits);
    int port = server.getPort();
    DB writer, fast;
    SeqReader fastSeen(fast);
    LinkReader slow;
    for (DB* c : {&writer, &fast}) ASSERT_EQ(c->reconnect("127.0.0.1", port), DB::OK);
    ASSERT_EQ(slow.link.connectToServer("127.0.0.1", port), TESSRAnet_tcpReflectorClient_c::OK);
    for (int i = 0; i < 50 && server.getNumClients() < 3; ++i) server.processOnce(20);
    ASSERT_EQ(server.getNumClients(), 3);

    int puts = 0, fetches = 0;
    bool slowReads = true;
    auto put = [&] {
        std::string value = std::to_string(puts) + ":" + std::string((size_t)(puts * 37 % 6000), 'v');
        ASSERT_EQ(writer.sendPut("p", ("k" + std::to_string(puts % 10)).c_str(), value.c_str(), (int)value.size() + 1),
                  DB::OK);
        if (slowReads && puts % 7 == 0) {
            // Its answer carries this put, which the server forwards first.
            slow.fetch("p", ("k" + std::to_string(puts % 10)).c_str());
            ++fetches;
        }
        ++puts;
        server.processOnce(0);
        if (TESSRAnet_socketbase_c::waitReadable(fast.getClientSockFd(), 0) == 1) {
            ASSERT_EQ(fast.process(), DB::OK);
        }
        if (slowReads && puts % 5 == 0) slow.read();
        ASSERT_LT(server.getQueuedBytes(), limits.maxTotalQueuedBytes);
    };
    auto caughtUp = [&] {
        for (int i = 0; i < 4000 && !(fastSeen.seqs.size() == (size_t)puts && slow.seqs.size() == (size_t)puts &&
                                      slow.answers == fetches && server.getQueuedBytes() == 0);
             ++i) {
            server.processOnce(5);
            if (TESSRAnet_socketbase_c::waitReadable(fast.getClientSockFd(), 0) == 1) {
                ASSERT_EQ(fast.process(), DB::OK);
            }
            slow.read();
        }
        EXPECT_TRUE(inOrder(fastSeen.seqs, puts)) << fastSeen.seqs.size() << " of " << puts;
        EXPECT_TRUE(inOrder(slow.seqs, puts)) << slow.seqs.size() << " of " << puts;
        EXPECT_EQ(slow.answers, fetches);
        EXPECT_FALSE(slow.answerAhead) << "an answer overtook a put forwarded before it";
        EXPECT_EQ(server.getQueuedBytes(), 0u);
    };

    // The slow reader pauses until the server queues for it beyond what the
    // kernel holds, then catches up.
    slowReads = false;
    while (server.getQueuedBytes() < (256u << 10) && puts < 20000) put();
    ASSERT_GT(server.getQueuedBytes(), 0u) << "the kernel took " << puts << " puts without a queue";
    slowReads = true;
    caughtUp();
    // A client that never reads is dropped at its cap; the others go on.
    int stuck = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", port);
    ASSERT_GE(stuck, 0);
    for (int i = 0; i < 50 && server.getNumClients() < 4; ++i) server.processOnce(20);
    ASSERT_EQ(server.getNumClients(), 4);
    int before = puts;
    while (server.getNumClients() == 4 && puts < before + 20000) put();
    EXPECT_EQ(server.getNumClients(), 3) << "the client that stopped reading was dropped";
    caughtUp();
    ::close(stuck);
}

}  // namespace
