// The message link and the key/value client read many messages per system
// call and hand them over from their buffer. Over real loopback sockets: a
// stream of messages cut at every byte offset, several messages in one read,
// the end of the stream after part of a message, and a caller that waits for
// readability before each process() (as a window does) still gets every
// notice.
#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "TESSRA.h"
#include "norv_wire.h"

namespace {

using Link = TESSRAnet_tcpReflectorClient_c;
using DB = TESSRAdb_client_c;
using norvtest::Wire;

// A connected pair of loopback sockets: the peer writes raw bytes, the other
// end is handed to the object under test.
struct Pair {
    int peer = -1;
    int local = -1;
    Pair() {
        int port = 0;
        int listener = TESSRAnet_socketbase_c::listenTcp(0, "127.0.0.1", &port);
        EXPECT_GE(listener, 0);
        peer = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", port);
        EXPECT_EQ(TESSRAnet_socketbase_c::waitReadable(listener, 2000), 1);
        local = ::accept(listener, nullptr, nullptr);
        EXPECT_GE(local, 0);
        ::close(listener);
    }
    ~Pair() {
        if (peer >= 0) ::close(peer);
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
    }
    void closePeer() {
        ::close(peer);
        peer = -1;
    }
};

// Reads NON_BLOCKING until want messages came (waiting for readability in
// between, at most 2 s), then checks that no further message is there.
std::vector<std::string> readMessages(Link& link, size_t want) {
    std::vector<std::string> got;
    for (int waits = 0; got.size() < want && waits < 100;) {
        char* b = nullptr;
        int n = 0;
        int r = link.read(&b, &n, Link::NON_BLOCKING);
        if (r == Link::OK) {
            EXPECT_EQ(b[n], 0) << "a 0 byte after the data";
            got.emplace_back(b, (size_t)n);
            delete[] b;
            continue;
        }
        EXPECT_EQ(r, Link::NON_BLOCKING_HAS_NO_DATA);
        if (r != Link::NON_BLOCKING_HAS_NO_DATA) break;
        TESSRAnet_socketbase_c::waitReadable(link.getSockFd(), 20);
        ++waits;
    }
    char* b = nullptr;
    int n = -1;
    EXPECT_EQ(link.read(&b, &n, Link::NON_BLOCKING), Link::NON_BLOCKING_HAS_NO_DATA);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(n, 0);
    return got;
}

// How many of the messages lie whole inside the first cut bytes of stream.
size_t wholeIn(const std::vector<std::string>& bodies, size_t cut) {
    size_t end = 0, whole = 0;
    for (const std::string& b : bodies) {
        end += 4 + b.size();
        if (end > cut) break;
        ++whole;
    }
    return whole;
}

std::string streamOf(const std::vector<std::string>& bodies) {
    std::string stream;
    for (const std::string& b : bodies) stream += Wire().frame(b).bytes;
    return stream;
}

// Sends the framed bodies in two writes, cut at byte cut, and reads them
// back: first the messages wholly before the cut, then the rest.
std::vector<std::string> readCutStream(const std::vector<std::string>& bodies, size_t cut) {
    std::string stream = streamOf(bodies);
    Pair p;
    Link link(p.local);
    p.send(stream.substr(0, cut));
    size_t first = wholeIn(bodies, cut);
    std::vector<std::string> got = readMessages(link, first);
    // The rest of a cut message was not lost by the reads that did not find
    // it whole.
    p.send(stream.substr(cut));
    std::vector<std::string> rest = readMessages(link, bodies.size() - first);
    got.insert(got.end(), rest.begin(), rest.end());
    return got;
}

TEST(LinkBulkRead, AStreamCutAtEveryByteOffsetYieldsEachMessageWholeOnceAndInOrder) {
    const std::vector<std::string> bodies = {"first", "", std::string("th\0rd", 5), std::string(300, 'x'), "z"};
    for (size_t cut = 0; cut <= streamOf(bodies).size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        ASSERT_EQ(readCutStream(bodies, cut), bodies);
    }
}

TEST(LinkBulkRead, MessagesLargerThanOneReadAndManySmallOnesAroundThem) {
    // Sizes around the link's read size (64 KiB) and its buffer moves.
    std::vector<std::string> bodies;
    for (int i = 0; i < 2000; ++i) bodies.push_back(std::string(40, (char)('a' + i % 26)));
    bodies.push_back(std::string(65536 - 4, 'B'));
    bodies.push_back(std::string(200000, 'C'));
    for (int i = 0; i < 50; ++i) bodies.push_back(std::to_string(i));
    bodies.push_back(std::string(65536, 'D'));
    size_t total = streamOf(bodies).size();
    for (size_t cut : {(size_t)1, total / 3, total - 65536 - 2, total - 1}) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        EXPECT_TRUE(readCutStream(bodies, cut) == bodies);  // (no dump of 300 KB on failure)
    }
}

TEST(LinkBulkRead, EndOfStreamAfterPartOfAMessageComesAfterTheWholeOnesAndApartFromNoData) {
    std::string whole = Wire().frame("one").frame("two").bytes;
    for (size_t part : {(size_t)1, (size_t)4, (size_t)6}) {  // inside the length, at its end, in the body
        SCOPED_TRACE("part of " + std::to_string(part) + " bytes");
        Pair p;
        Link link(p.local);
        p.send(whole + Wire().frame("three").bytes.substr(0, part));
        EXPECT_EQ(readMessages(link, 2), (std::vector<std::string>{"one", "two"}));
        p.closePeer();
        ASSERT_EQ(TESSRAnet_socketbase_c::waitReadable(link.getSockFd(), 2000), 1);
        char* b = nullptr;
        int n = 0;
        EXPECT_EQ(link.read(&b, &n, Link::NON_BLOCKING), Link::CONNECTION_CLOSED);
        EXPECT_EQ(link.read(&b, &n, Link::BLOCKING, 1000), Link::CONNECTION_CLOSED);
        const char* m = nullptr;
        EXPECT_EQ(link.peekMessage(&m, &n), Link::CONNECTION_CLOSED);
        EXPECT_EQ(m, nullptr);
    }
}

TEST(LinkBulkRead, PeekLeavesTheMessageUntilItIsConsumed) {
    Pair p;
    Link link(p.local);
    const char* m = nullptr;
    int n = -1;
    EXPECT_EQ(link.peekMessage(&m, &n), Link::NON_BLOCKING_HAS_NO_DATA);
    p.send(Wire().frame("alpha").frame("beta").frame("gam").bytes);
    ASSERT_EQ(TESSRAnet_socketbase_c::waitReadable(link.getSockFd(), 2000), 1);
    ASSERT_EQ(link.peekMessage(&m, &n), Link::OK);
    EXPECT_EQ(std::string(m, (size_t)n), "alpha");
    ASSERT_EQ(link.peekMessage(&m, &n), Link::OK);
    EXPECT_EQ(std::string(m, (size_t)n), "alpha") << "a peek consumes nothing";
    link.consumeMessage();
    EXPECT_EQ(link.hasBufferedMessage(), 1) << "one read took all three";
    ASSERT_EQ(link.peekMessage(&m, &n), Link::OK);
    EXPECT_EQ(std::string(m, (size_t)n), "beta");
    link.consumeMessage();
    char* b = nullptr;
    ASSERT_EQ(link.read(&b, &n, Link::NON_BLOCKING), Link::OK);
    EXPECT_STREQ(b, "gam");
    delete[] b;
    EXPECT_EQ(link.hasUnreadInput(), 0) << "all that had arrived was read";
}

// The key/value client, fed notices by a raw peer standing in for the server.
class Notices : public TESSRAmisc_observer_c {
public:
    explicit Notices(DB& db) : db_(db) { db.attach(this); }
    void update(TESSRAmisc_subject_c*) override {
        int size = 0;
        char* v = db_.get(db_.getNotifyPathname(), db_.getNotifyKeyname(), &size);
        got.push_back(std::string(db_.getNotifyPathname()) + "/" + db_.getNotifyKeyname() + "=" +
                      (v ? std::string(v, (size_t)size) : std::string()));
        if (v) {
            EXPECT_EQ(v[size], 0);
        }
        delete[] v;
    }
    std::vector<std::string> got;

private:
    DB& db_;
};

std::string putNotice(const char* path, const char* key, const std::string& value) {
    char* m = nullptr;
    int n = 0;
    EXPECT_EQ(DB::buildPutMessage(path, key, value.data(), (int)value.size(), &m, &n), DB::OK);
    std::string body(m, (size_t)n);
    delete[] m;
    return Wire().frame(body).bytes;
}

// A client connected to a raw peer that stands in for keyhub.
struct FedClient {
    DB db;
    Notices notices{db};
    int peer = -1;
    FedClient() {
        int port = 0;
        int listener = TESSRAnet_socketbase_c::listenTcp(0, "127.0.0.1", &port);
        EXPECT_EQ(db.reconnect("127.0.0.1", port), DB::OK);
        EXPECT_EQ(TESSRAnet_socketbase_c::waitReadable(listener, 2000), 1);
        peer = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~FedClient() {
        if (peer >= 0) ::close(peer);
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
    }
    // As a window's descriptor callback: one process() per readable event,
    // until want notices came (at most 2 s without one). The last result.
    int processUntil(size_t want) {
        int r = DB::OK;
        while (r == DB::OK && notices.got.size() < want) {
            if (TESSRAnet_socketbase_c::waitReadable(db.getClientSockFd(), 2000) != 1) break;
            r = db.process();
        }
        return r;
    }
};

TEST(ClientBulkRead, EveryNoticeCutAtEveryByteOffsetIsDeliveredOnceInOrder) {
    const std::vector<std::string> frames = {putNotice("win", "a", "1"), putNotice("win", "b", std::string(100, 'v')),
                                             putNotice(nullptr, "c", ""),
                                             putNotice("other", "d", std::string("x\0y", 3))};
    const std::vector<std::string> all = {"win/a=1", "win/b=" + std::string(100, 'v'), "/c=",
                                          "other/d=" + std::string("x\0y", 3)};
    std::string stream;
    for (const std::string& f : frames) stream += f;
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        size_t whole = 0;
        for (size_t end = 0; whole < frames.size() && (end += frames[whole].size()) <= cut;) ++whole;
        FedClient c;
        c.send(stream.substr(0, cut));
        if (cut > 0) {
            ASSERT_EQ(TESSRAnet_socketbase_c::waitReadable(c.db.getClientSockFd(), 2000), 1);
            EXPECT_EQ(c.db.process(), DB::OK);
        }
        EXPECT_EQ(c.processUntil(whole), DB::OK);
        EXPECT_EQ(c.notices.got.size(), whole) << "only whole notices are handed over";
        c.send(stream.substr(cut));
        EXPECT_EQ(c.processUntil(all.size()), DB::OK);
        ASSERT_EQ(c.notices.got, all);
    }
}

TEST(ClientBulkRead, OneReadableEventHandsOverEveryNoticeThatArrivedTogether) {
    FedClient c;
    std::string burst;
    for (int i = 0; i < 500; ++i) burst += putNotice("win", ("k" + std::to_string(i)).c_str(), std::to_string(i));
    c.send(burst);
    ASSERT_EQ(TESSRAnet_socketbase_c::waitReadable(c.db.getClientSockFd(), 2000), 1);
    // The socket holds every notice now; a single call must take them all,
    // as no further readable event would come for the ones it left buffered.
    while (c.notices.got.size() < 500) {
        ASSERT_EQ(c.db.process(), DB::OK);
        struct pollfd pf = {c.db.getClientSockFd(), POLLIN, 0};
        if (::poll(&pf, 1, 0) == 0) break;  // quiet descriptor: nothing may be left inside
    }
    ASSERT_EQ(c.notices.got.size(), 500u);
    EXPECT_EQ(c.notices.got[499], "win/k499=499");
}

TEST(ClientBulkRead, EndOfStreamAfterPartOfANoticeIsReportedAfterTheWholeOnes) {
    FedClient c;
    std::string cut = putNotice("win", "late", "never whole");
    c.send(putNotice("win", "a", "1") + cut.substr(0, cut.size() / 2));
    ::close(c.peer);
    c.peer = -1;
    EXPECT_EQ(c.processUntil(2), DB::CONNECTION_CLOSED);
    EXPECT_EQ(c.notices.got, (std::vector<std::string>{"win/a=1"}));
    EXPECT_EQ(c.db.isConnected(), 0);
}

}  // namespace
