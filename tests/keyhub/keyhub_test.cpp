// keyhub as a real child process, driven through TESSRAdb_client_c and
// raw message links.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TESSRA.h"
#include "TESSRAnet_fairShare_c.h"
#include "norv_callers.h"
#include "norv_child_process.h"
#include "norv_keyhub_fixture.h"
#include "norv_poll.h"
#include "norv_test_paths.h"
#include "norv_wire.h"

namespace {

using norvtest::KeyhubProcess;
using norvtest::KeyhubTest;
using Link = TESSRAnet_tcpReflectorClient_c;
using DB = TESSRAdb_client_c;
using norvtest::Wire;
using norvtest::sendAll;

// The collaboration client's put message, from the toolkit's own builder.
std::string putMessage(const char* path, const char* key, const std::string& data) {
    char* built = nullptr;
    int length = 0;
    if (DB::buildPutMessage(path, key, data.data(), (int)data.size(), &built, &length) != DB::OK) return "";
    std::unique_ptr<char[]> owned(built);
    return std::string(built, (size_t)length);
}

struct Notice {
    std::string path, key, value;
    int size;
};

// A client as the collaboration client uses it: it writes its own put
// messages through the protected writeMessage, and observes notices.
class Client : public DB, public TESSRAmisc_observer_c {
public:
    Client() { attach(this); }
    int put(const char* path, const char* key, const std::string& data) {
        std::string m = putMessage(path, key, data);
        return writeMessage(m.data(), (int)m.size());
    }
    void update(TESSRAmisc_subject_c* s) override {
        DB* c = static_cast<DB*>(s);
        Notice n;
        n.path = c->getNotifyPathname();
        n.key = c->getNotifyKeyname();
        int size = -1;
        char* v = c->get(n.path.c_str(), n.key.c_str(), &size);
        n.size = size;
        if (v) {
            EXPECT_EQ(v[size], 0) << "a 0 byte after the data";
            n.value.assign(v, (size_t)size);
        }
        delete[] v;
        notices.push_back(n);
        if (onNotice) onNotice(*this);
    }
    std::function<void(Client&)> onNotice;
    // Runs process() whenever the socket is readable, for up to ms.
    int pump(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int r = OK;
        while (std::chrono::steady_clock::now() < end) {
            if (TESSRAnet_socketbase_c::waitReadable(getClientSockFd(), 10) == 1) {
                r = process();
                if (r != OK) return r;
            }
        }
        return r;
    }
    // A notice has come that process() has not handled yet: whole in the
    // link's buffer, or in the socket.
    bool noticeWaiting() {
        return messageLink &&
               (messageLink->hasUnreadInput() || TESSRAnet_socketbase_c::waitReadable(getClientSockFd(), 0) == 1);
    }
    // Pumps until n notices are there (or ms pass: generous, for a loaded
    // machine and the sanitizers).
    bool waitNotices(size_t n, int ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (notices.size() < n && std::chrono::steady_clock::now() < end)
            if (TESSRAnet_socketbase_c::waitReadable(getClientSockFd(), 10) == 1 && process() != OK) break;
        return notices.size() >= n;
    }
    std::vector<Notice> notices;
};

class Hub : public KeyhubTest {
protected:
    std::unique_ptr<Client> connect() {
        std::unique_ptr<Client> c(new Client);
        EXPECT_EQ(c->reconnect(hub.host().c_str(), hub.port()), DB::OK);
        return c;
    }
    std::unique_ptr<Link> raw() {
        std::unique_ptr<Link> l(new Link);
        EXPECT_EQ(l->connectToServer(hub.host().c_str(), hub.port()), Link::OK);
        return l;
    }
};

bool peerClosed(int fd, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
        if (TESSRAnet_socketbase_c::waitReadable(fd, 50) != 1) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return true;
    }
    return false;
}

TEST_F(Hub, PutReachesEveryOtherClientAndNeverItsSender) {
    auto a = connect(), b = connect(), c = connect();
    ASSERT_EQ(a->put("win_1", "_start", std::string("go\0", 3)), DB::OK);
    ASSERT_TRUE(b->waitNotices(1));
    ASSERT_TRUE(c->waitNotices(1));
    for (Client* x : {b.get(), c.get()}) {
        EXPECT_EQ(x->notices[0].path, "win_1");
        EXPECT_EQ(x->notices[0].key, "_start");
        EXPECT_EQ(x->notices[0].value, std::string("go\0", 3));
        EXPECT_EQ(x->notices[0].size, 3);
    }
    // Another path reaches them too: each client ignores paths it does not serve.
    ASSERT_EQ(b->put("_internals_path", "_connected", std::string("OK\0", 3)), DB::OK);
    ASSERT_TRUE(a->waitNotices(1));
    ASSERT_TRUE(c->waitNotices(2));
    EXPECT_EQ(a->notices[0].key, "_connected");
    a->pump(300);
    b->pump(300);
    EXPECT_EQ(a->notices.size(), 1u) << "a's own put never came back";
    EXPECT_EQ(b->notices.size(), 1u) << "b's own put never came back";
}

TEST_F(Hub, ManyClientsOnOneLoop) {
    std::vector<std::unique_ptr<Client>> cs;
    for (int i = 0; i < 40; ++i) cs.push_back(connect());
    ASSERT_EQ(cs[7]->put("p", "k", "v"), DB::OK);
    for (int i = 0; i < 40; ++i) {
        if (i == 7) continue;
        ASSERT_TRUE(cs[(size_t)i]->waitNotices(1)) << "client " << i;
    }
    cs[7]->pump(200);
    EXPECT_TRUE(cs[7]->notices.empty());
}

TEST_F(Hub, FetchOfPresentAndAbsentKeysAlwaysAnswers) {
    auto a = connect(), b = connect();
    ASSERT_EQ(a->put("win", "title", std::string("Norv\0", 5)), DB::OK);
    ASSERT_TRUE(b->waitNotices(1));
    b->notices.clear();
    ASSERT_EQ(b->fetch("win", "title"), DB::OK);
    ASSERT_EQ(b->fetch("win", "_tpmeter_test_id"), DB::OK);  // absent
    ASSERT_EQ(b->fetch(nullptr, "title"), DB::OK);            // no path: absent too
    ASSERT_TRUE(b->waitNotices(3));
    EXPECT_EQ(b->notices[0].key, "title");
    EXPECT_EQ(b->notices[0].value, std::string("Norv\0", 5));
    EXPECT_EQ(b->notices[1].path, "win");
    EXPECT_EQ(b->notices[1].key, "_tpmeter_test_id");
    EXPECT_EQ(b->notices[1].size, 0) << "the empty-value notice of an absent key";
    EXPECT_EQ(b->notices[2].path, "");
    EXPECT_EQ(b->notices[2].size, 0);
    a->pump(200);
    EXPECT_TRUE(a->notices.empty()) << "a fetch answers only the asker";
    EXPECT_EQ(b->fetch("win", nullptr), DB::FAILED);
}

TEST_F(Hub, BlockingFetchTellsPresentFromAbsent) {
    auto a = connect(), b = connect();
    ASSERT_EQ(a->put("win", "KEYLIST", std::string("\0\0\0\1\0\0\0\1x\0", 10)), DB::OK);
    // Ordered after a's own put, although it answers on another connection.
    EXPECT_EQ(a->blockingFetch("win", "KEYLIST"), DB::OK);
    ASSERT_TRUE(b->waitNotices(1));
    b->notices.clear();
    EXPECT_EQ(b->blockingFetch("win", "KEYLIST"), DB::OK);
    int size = 0;
    char* v = b->get("win", "KEYLIST", &size);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, (size_t)size), std::string("\0\0\0\1\0\0\0\1x\0", 10));
    delete[] v;
    b->pump(200);
    EXPECT_TRUE(b->notices.empty()) << "a blocking fetch sends no notice";
    EXPECT_EQ(b->blockingFetch("win", "nothing"), DB::KEY_DOES_NOT_EXIST);
    EXPECT_EQ(b->get("win", "nothing", &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(b->blockingFetch("_collaborate", "_snmp_query_list"), DB::KEY_DOES_NOT_EXIST);
}

TEST_F(Hub, NoticesThatArriveDuringABlockingFetchAreAllDeliveredAfterwards) {
    auto a = connect(), b = connect();
    const int n = 200;
    for (int i = 0; i < n; ++i) ASSERT_EQ(b->put("win", ("k" + std::to_string(i)).c_str(), "v"), DB::OK);
    ASSERT_EQ(b->put("win", "KEYLIST", "list"), DB::OK);
    // Make sure notices are already waiting on a's socket.
    ASSERT_EQ(TESSRAnet_socketbase_c::waitReadable(a->getClientSockFd(), 3000), 1);
    std::thread more([&] {
        for (int i = n; i < 2 * n; ++i) b->put("win", ("k" + std::to_string(i)).c_str(), "v");
    });
    EXPECT_EQ(a->blockingFetch("win", "KEYLIST"), DB::OK);
    more.join();
    EXPECT_TRUE(a->notices.empty()) << "nothing is delivered inside the blocking fetch";
    ASSERT_TRUE(a->waitNotices(2 * n + 1, 5000)) << a->notices.size();
    for (int i = 0; i < n; ++i) EXPECT_EQ(a->notices[(size_t)i].key, "k" + std::to_string(i));
    EXPECT_EQ(a->notices[(size_t)n].key, "KEYLIST");
}

// Observers may call process() again (a modal dialog's nested loop) and put
// from inside update(): every notice is still delivered once, in order.
TEST_F(Hub, ProcessIsReentrantFromAnObserver) {
    auto a = connect(), b = connect();
    int depth = 0, maxDepth = 0;
    a->onNotice = [&](Client& self) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        std::string key = self.getNotifyKeyname();  // copied before nesting
        if (self.notices.size() == 1) {
            EXPECT_TRUE(norvtest::pollUntil([&] { return self.noticeWaiting(); }, 20000)) << "the rest arrives";
            EXPECT_EQ(self.process(), DB::OK);
        }
        EXPECT_EQ(self.sendPut("win", ("ack_" + key).c_str(), "1", 1), DB::OK);
        --depth;
    };
    for (int i = 0; i < 5; ++i) ASSERT_EQ(b->put("win", ("k" + std::to_string(i)).c_str(), "v"), DB::OK);
    ASSERT_TRUE(a->waitNotices(5));
    a->pump(200);
    ASSERT_EQ(a->notices.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a->notices[(size_t)i].key, "k" + std::to_string(i));
    EXPECT_EQ(maxDepth, 2) << "the nested process() delivered notices";
    ASSERT_TRUE(b->waitNotices(5));
    EXPECT_EQ(b->notices[0].key, "ack_k1") << "the innermost update finishes first";
}

TEST_F(Hub, EmptyPutRemovesTheKey) {
    auto a = connect(), b = connect();
    ASSERT_EQ(a->put("win", "k", "value"), DB::OK);
    ASSERT_EQ(a->blockingFetch("win", "k"), DB::OK);
    ASSERT_EQ(a->put("win", "k", ""), DB::OK);
    EXPECT_EQ(a->blockingFetch("win", "k"), DB::KEY_DOES_NOT_EXIST);
    ASSERT_TRUE(b->waitNotices(2));
    EXPECT_EQ(b->notices[1].size, 0) << "the empty put is forwarded, so copies empty too";
    EXPECT_EQ(b->get("win", "k", nullptr), nullptr);
}

// A fault that kept the first value of a key was caught only through windows.
TEST_F(Hub, AnOverwrittenValueIsFetchedAsTheLastOnePut) {
    const struct {
        const char* key;
        std::string first, last;
    } cases[] = {
        {"longer first", std::string("a longer first value\0", 21), std::string("short\0", 6)},
        {"longer last", std::string("x\0", 2), std::string("a longer last value\0", 20)},
        {"same length", std::string("one\0", 4), std::string("two\0", 4)},
    };
    auto writer = connect();
    for (const auto& c : cases) {
        ASSERT_EQ(writer->put("win", c.key, c.first), DB::OK);
        ASSERT_EQ(writer->put("win", c.key, c.last), DB::OK);
    }
    ASSERT_EQ(writer->blockingFetch("win", cases[0].key), DB::OK);  // ordered after the puts
    auto late = connect();  // knows nothing but what the server keeps
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(late->blockingFetch("win", c.key), DB::OK);
        int size = 0;
        char* v = late->get("win", c.key, &size);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::string(v, (size_t)size), c.last);
        delete[] v;
        late->notices.clear();
        ASSERT_EQ(late->fetch("win", c.key), DB::OK);
        ASSERT_TRUE(late->waitNotices(1));
        EXPECT_EQ(late->notices[0].value, c.last);
    }
}

// What a capturing client receives is byte for byte the collaboration
// client's put message (the server forwards it unchanged inside the message frame).
TEST_F(Hub, PutMessageOnTheWireIsExactlyTheCollaborationClientsMessage) {
    auto a = connect();
    auto capture = raw();
    // Answered on a connection made after both: the server has let both in.
    ASSERT_EQ(a->blockingFetch("none", "none"), DB::KEY_DOES_NOT_EXIST);
    ASSERT_EQ(a->put("h_snmp_query_0", "_community", std::string("public\0", 7)), DB::OK);
    ASSERT_EQ(a->sendPut(nullptr, "KEYLIST", nullptr, 0), DB::OK);
    char* m = nullptr;
    int len = 0;
    ASSERT_EQ(capture->read(&m, &len, Link::BLOCKING, 3000), Link::OK);
    const unsigned char expected[] = {
        0x01,                                                          // PUT_MESG
        0, 0, 0, 15, 'h', '_', 's', 'n', 'm', 'p', '_', 'q', 'u', 'e', 'r', 'y', '_', '0', 0,
        0, 0, 0, 11, '_', 'c', 'o', 'm', 'm', 'u', 'n', 'i', 't', 'y', 0,
        0, 0, 0, 7, 'p', 'u', 'b', 'l', 'i', 'c', 0};
    ASSERT_EQ(len, (int)sizeof expected);
    EXPECT_EQ(len, 13 + 15 + 11 + 7);
    // The library's own builder makes the same bytes.
    char* built = nullptr;
    int builtLen = 0;
    ASSERT_EQ(DB::buildPutMessage("h_snmp_query_0", "_community", "public", 7, &built, &builtLen), DB::OK);
    ASSERT_EQ(builtLen, (int)sizeof expected);
    EXPECT_EQ(std::memcmp(built, expected, sizeof expected), 0);
    delete[] built;
    EXPECT_EQ(DB::buildPutMessage("p", nullptr, "x", 1, &built, &builtLen), DB::FAILED);
    EXPECT_EQ(std::memcmp(m, expected, sizeof expected), 0);
    EXPECT_EQ(m[0], TESSRAdb_server_c::PUT_MESG);
    delete[] m;
    ASSERT_EQ(capture->read(&m, &len, Link::BLOCKING, 3000), Link::OK);
    const unsigned char noPath[] = {0x01, 0, 0, 0, 0, 0, 0, 0, 8, 'K', 'E', 'Y', 'L', 'I', 'S', 'T', 0, 0, 0, 0, 0};
    ASSERT_EQ(len, (int)sizeof noPath);
    EXPECT_EQ(std::memcmp(m, noPath, sizeof noPath), 0);
    delete[] m;
}

// Garbage, bad lengths, an over-cap frame and a client that dies in the
// middle of a message: that client is dropped, the others go on.
TEST_F(Hub, BadClientsAreDroppedWhileTheOthersGoOn) {
    struct Bad {
        const char* name;
        std::string bytes;  // sent raw (already framed or not)
        bool closeAfter;
    };
    std::string put = putMessage("p", "k", "v");
    std::string shortPut = put.substr(0, put.size() - 1);
    std::string longPut = put + "x";
    std::string badKey = putMessage("p", "k", "v");
    badKey[1 + 4 + 2 + 4 + 1] = 'x';  // key without its NUL
    const std::vector<Bad> bad = {
        {"unknown code", Wire().i32(3).raw("\x63zz").bytes, false},
        {"empty message", Wire().i32(0).bytes, false},
        {"put one byte short", Wire().frame(shortPut).bytes, false},
        {"put one byte long", Wire().frame(longPut).bytes, false},
        {"key without NUL", Wire().frame(badKey).bytes, false},
        {"negative path length", Wire().i32(13).raw(std::string(1, 1)).i32(-5).i32(1).raw(std::string(1, 0)).i32(0).bytes, false},
        {"frame over the cap", Wire().i32(TESSRAdb_server_c::MAX_MESSAGE_SIZE + 1).raw("abc").bytes, false},
        {"negative frame length", Wire().i32(-1).bytes, false},
        {"bad hello version", Wire().i32(9).raw(std::string(1, 4)).i32(99).i32(1).bytes, false},
        {"dies inside the frame header", std::string("\0\0", 2), true},
        {"dies inside the message", Wire().i32(100).raw(put).bytes, true},
    };
    auto a = connect(), b = connect();
    for (const Bad& x : bad) {
        SCOPED_TRACE(x.name);
        int fd = TESSRAnet_socketbase_c::connectTcp(hub.host().c_str(), hub.port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, x.bytes.data(), x.bytes.size(), MSG_NOSIGNAL), (ssize_t)x.bytes.size());
        if (x.closeAfter)
            ::close(fd);
        else
            EXPECT_TRUE(peerClosed(fd)) << "the server dropped the bad client";
        if (!x.closeAfter) ::close(fd);
        size_t before = b->notices.size();
        ASSERT_EQ(a->put("p", "k", x.name), DB::OK);
        ASSERT_TRUE(b->waitNotices(before + 1));
        EXPECT_EQ(b->notices.back().value, x.name);
        EXPECT_EQ(b->blockingFetch("p", "k"), DB::OK);
    }
    EXPECT_TRUE(hub.running());
}

TEST(KeyhubServerLoss, KilledServerEndOfStreamNoSigpipeThenReconnect) {
    KeyhubProcess hub;
    ASSERT_TRUE(hub.start()) << hub.error();
    int port = hub.port();
    Client a;
    ASSERT_EQ(a.reconnect("127.0.0.1", port), DB::OK);
    ASSERT_EQ(a.blockingFetch("p", "k"), DB::KEY_DOES_NOT_EXIST);  // opens the sync link too
    int fd = a.getClientSockFd();
    hub.kill();
    ASSERT_EQ(TESSRAnet_socketbase_c::waitReadable(fd, 3000), 1);
    EXPECT_EQ(a.process(), DB::CONNECTION_CLOSED) << "end-of-stream, not \"no data\"";
    EXPECT_EQ(a.getClientSockFd(), fd) << "the descriptor stays until reconnect";
    EXPECT_FALSE(a.isConnected());
    // Writing to the dead server fails but does not kill the process.
    std::string big(100000, 'x');
    for (int i = 0; i < 20; ++i) EXPECT_NE(a.put("p", "k", big), DB::OK);
    EXPECT_EQ(a.fetch("p", "k"), DB::FAILED);
    EXPECT_EQ(a.blockingFetch("p", "k"), DB::FAILED);
    // Nothing listens: reconnect fails; a new server on the same port: it works.
    EXPECT_EQ(a.reconnect(nullptr, 0), DB::FAILED);
    EXPECT_EQ(a.getClientSockFd(), -1);
    KeyhubProcess again;
    ASSERT_TRUE(again.start(port)) << again.error();
    ASSERT_EQ(a.reconnect(nullptr, 0), DB::OK);
    Client b;
    ASSERT_EQ(b.reconnect("127.0.0.1", port), DB::OK);
    ASSERT_EQ(a.put("p", "k", "after"), DB::OK);
    ASSERT_TRUE(b.waitNotices(1));
    EXPECT_EQ(b.notices[0].value, "after");
    EXPECT_EQ(a.blockingFetch("p", "k"), DB::OK);
    EXPECT_EQ(again.stop(), 0);
}

TEST(KeyhubServerLoss, UnreachableServerFailsQuickly) {
    KeyhubProcess hub;
    ASSERT_TRUE(hub.start()) << hub.error();
    int port = hub.port();
    ASSERT_EQ(hub.stop(), 0);
    Client a;
    EXPECT_EQ(a.reconnect("127.0.0.1", port), DB::FAILED);
    EXPECT_EQ(a.reconnect(nullptr, 0), DB::FAILED);
    Client none;
    EXPECT_EQ(none.reconnect(nullptr, 0), DB::FAILED) << "no host stored";
    EXPECT_EQ(none.process(), DB::FAILED);
    EXPECT_EQ(none.getClientSockFd(), -1);
}

// The per-host server "on 13727 of the local host name", run on an ephemeral
// port through the stand-in's test hooks.
TEST(KeyhubHooks, PerHostServerOnAnEphemeralPort) {
    KeyhubProcess hub;
    ASSERT_TRUE(hub.start()) << hub.error();
    TESSRAtest_mapPort(13727, hub.port());
    char host[256];
    TESSRAnet_socketbase_c::getHostName(host, sizeof host);
    Client a, b;
    EXPECT_EQ(a.reconnect(host, 13727), DB::OK);
    EXPECT_EQ(b.reconnect(host, 13727), DB::OK);
    EXPECT_EQ(a.put("_internals_path", "_username", std::string("ann\0", 4)), DB::OK);
    EXPECT_EQ(b.blockingFetch("_internals_path", "_username"), DB::OK);
    TESSRAtest_clearAll();
}

// ---- what one peer can take -----------------------------------------------

std::string hello(int flags) { return Wire().raw(std::string(1, TESSRAdb_server_c::HELLO_MESG)).i32(1).i32(flags).bytes; }

long residentKiB(KeyhubProcess& hub) { return norvtest::residentKiB(hub.child().pid()); }

// Starts a keyhub whose resident memory is its own: in the sanitizer build,
// freed blocks that the checker holds back (its quarantine) would count too.
bool startMeasured(KeyhubProcess& hub, const std::vector<std::string>& extra = {}) {
    const char* had = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(had ? had : "") + ":quarantine_size_mb=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    bool started = hub.start(0, "127.0.0.1", extra);
    if (had)
        setenv("ASAN_OPTIONS", had, 1);
    else
        unsetenv("ASAN_OPTIONS");
    return started;
}

std::unique_ptr<Client> connectTo(KeyhubProcess& hub) {
    std::unique_ptr<Client> c(new Client);
    EXPECT_EQ(c->reconnect(hub.host().c_str(), hub.port()), DB::OK);
    return c;
}

// A put and a blocking fetch that answers: the server serves this client.
void expectServed(Client& c, const std::string& value) {
    ASSERT_EQ(c.put("still", "here", value), DB::OK);
    ASSERT_EQ(c.blockingFetch("still", "here"), DB::OK);
    int size = 0;
    char* v = c.get("still", "here", &size);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, (size_t)size), value);
    delete[] v;
}

// 400 values of 1 MiB once took the server from 36 MB to 418 MB.
TEST(KeyhubLimits, StoringBeyondTheCapIsRefusedAndMemoryStaysNearTheCap) {
    const long capKiB = 16 * 1024;
    KeyhubProcess hub;
    ASSERT_TRUE(startMeasured(hub, {"--max-store", "16M"})) << hub.error();
    auto watcher = connectTo(hub);
    ASSERT_EQ(watcher->blockingFetch("big", "k0"), DB::KEY_DOES_NOT_EXIST);
    const long before = residentKiB(hub);
    int fd = TESSRAnet_socketbase_c::connectTcp(hub.host().c_str(), hub.port());
    ASSERT_GE(fd, 0);
    const std::string value(1 << 20, 'v');
    for (int i = 0; i < 400; ++i)
        if (!sendAll(fd, Wire().frame(putMessage("big", ("k" + std::to_string(i)).c_str(), value)).bytes)) break;
    EXPECT_TRUE(peerClosed(fd, 10000)) << "the client that overfilled the store is dropped";
    ::close(fd);
    const long after = residentKiB(hub);
    EXPECT_LT(after - before, capKiB + 32 * 1024) << "before " << before << " KiB, after " << after << " KiB";

    // The values that fitted are kept; the refused one and all after it were
    // neither stored nor passed on.
    size_t stored = 0;
    while (stored < 400 && watcher->blockingFetch("big", ("k" + std::to_string(stored)).c_str()) == DB::OK) ++stored;
    EXPECT_GE(stored, 8u);
    EXPECT_LT(stored, 16u);
    for (size_t i = stored; i < stored + 3; ++i)
        EXPECT_EQ(watcher->blockingFetch("big", ("k" + std::to_string(i)).c_str()), DB::KEY_DOES_NOT_EXIST);
    ASSERT_TRUE(watcher->waitNotices(stored, 10000));
    watcher->pump(300);
    EXPECT_EQ(watcher->notices.size(), stored) << "no client hears of a refused put";

    // Other clients go on; removing values makes room again.
    auto other = connectTo(hub);
    expectServed(*other, "small");
    ASSERT_EQ(other->put("big", "k0", ""), DB::OK);
    ASSERT_EQ(other->put("big", "again", value), DB::OK);
    EXPECT_EQ(other->blockingFetch("big", "again"), DB::OK);
}

// 20 frames announced just under 16 MiB and never finished once held 364 MB.
TEST(KeyhubLimits, UnfinishedLargeFramesHoldLittleAndAreDroppedAfterTheirTime) {
    KeyhubProcess hub;
    ASSERT_TRUE(startMeasured(hub)) << hub.error();
    auto a = connectTo(hub);
    expectServed(*a, "before");
    const long before = residentKiB(hub);
    const uint32_t announced = (uint32_t)TESSRAdb_server_c::MAX_MESSAGE_SIZE - 16;
    struct Sender {
        int fd;
        size_t left;
        bool closed;
    };
    std::vector<Sender> senders;
    for (int i = 0; i < 20; ++i) {
        int fd = TESSRAnet_socketbase_c::connectTcp(hub.host().c_str(), hub.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, Wire().i32(announced).bytes));
        senders.push_back({fd, announced - 1, false});  // one byte short, ever
    }
    const std::string chunk(1 << 20, 'y');
    long peak = before;
    auto start = std::chrono::steady_clock::now();
    size_t open = senders.size();
    while (open > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        for (Sender& s : senders) {
            if (s.closed || s.left == 0) continue;
            ssize_t n = ::send(s.fd, chunk.data(), std::min(chunk.size(), s.left), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) s.left -= (size_t)n;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) s.closed = true;
        }
        for (Sender& s : senders) {
            char b[64];
            if (!s.closed && s.left == 0 && ::recv(s.fd, b, sizeof b, MSG_DONTWAIT) == 0) s.closed = true;
        }
        open = (size_t)std::count_if(senders.begin(), senders.end(), [](const Sender& s) { return !s.closed; });
        peak = std::max(peak, residentKiB(hub));
        expectServed(*a, "meanwhile");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(open, 0u) << "every unfinished frame ends its connection";
    EXPECT_LT(peak - before, 64 * 1024) << "before " << before << " KiB, peak " << peak << " KiB";
    for (Sender& s : senders) ::close(s.fd);
    expectServed(*a, "after");
}

TEST(KeyhubLimits, HalfAMessageThenSilenceDropsThatPeerAfterAboutTwoSeconds) {
    KeyhubProcess hub;
    ASSERT_TRUE(hub.start()) << hub.error();
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"half a frame header", std::string("\0\0", 2)},
        {"half a message", Wire().i32(100).raw(std::string(50, 'h')).bytes},
        {"a whole message, then half of the next", Wire().frame(hello(0)).i32(9).raw(hello(0).substr(0, 4)).bytes},
    };
    auto a = connectTo(hub), b = connectTo(hub);
    std::vector<int> fds;
    for (const auto& c : cases) {
        int fd = TESSRAnet_socketbase_c::connectTcp(hub.host().c_str(), hub.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.bytes));
        fds.push_back(fd);
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<long> droppedAfterMs(fds.size(), -1);
    int served = 0;
    while (std::count(droppedAfterMs.begin(), droppedAfterMs.end(), -1) > 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        for (size_t i = 0; i < fds.size(); ++i) {
            char buf[256];
            if (droppedAfterMs[i] >= 0) continue;
            if (::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT) == 0)
                droppedAfterMs[i] = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
        }
        // Others are served meanwhile, at once.
        ASSERT_EQ(a->put("p", "k", std::to_string(served)), DB::OK);
        ASSERT_TRUE(b->waitNotices((size_t)served + 1, 1000));
        EXPECT_EQ(b->notices.back().value, std::to_string(served));
        ++served;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (size_t i = 0; i < fds.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_GE(droppedAfterMs[i], 1500);
        EXPECT_LE(droppedAfterMs[i], 6000);
        ::close(fds[i]);
    }
    EXPECT_GT(served, 30);
}

TEST(KeyhubLimits, AClientThatDoesNotReadIsDroppedAtItsQueueCap) {
    KeyhubProcess hub;
    ASSERT_TRUE(startMeasured(hub, {"--max-queue", "1M"})) << hub.error();
    int stuck = TESSRAnet_socketbase_c::connectTcp(hub.host().c_str(), hub.port());
    ASSERT_GE(stuck, 0);
    auto writer = connectTo(hub), reader = connectTo(hub);
    ASSERT_EQ(reader->blockingFetch("p", "k"), DB::KEY_DOES_NOT_EXIST);  // all three accepted by now
    const long before = residentKiB(hub);
    const std::string value(256 << 10, 'q');
    for (size_t i = 0; i < 200; ++i) {
        ASSERT_EQ(writer->put("p", "k", value), DB::OK) << i;
        ASSERT_TRUE(reader->waitNotices(i + 1)) << "a client that reads gets every put: " << i;
    }
    EXPECT_EQ(writer->blockingFetch("p", "k"), DB::OK) << "the writer is served";
    EXPECT_TRUE(peerClosed(stuck, 10000)) << "the server dropped the client that stopped reading";
    ::close(stuck);
    EXPECT_LT(residentKiB(hub) - before, 16 * 1024);
}

// 3000 idle connections once kept every new client out.
TEST(KeyhubLimits, ThousandsOfIdleConnectionsDoNotKeepANewClientOut) {
    const int idleCount = 3000;
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_max < (rlim_t)idleCount + 200) GTEST_SKIP() << "the descriptor limit is below " << idleCount;
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    KeyhubProcess hub;
    ASSERT_TRUE(hub.start()) << hub.error();
    auto early = connectTo(hub);  // has spoken before the flood: kept
    ASSERT_EQ(early->blockingFetch("p", "k"), DB::KEY_DOES_NOT_EXIST);
    std::vector<int> idle;
    for (int i = 0; i < idleCount; ++i) {
        int fd = TESSRAnet_socketbase_c::connectTcp(hub.host().c_str(), hub.port());
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // b is let in behind the flood before a puts (its fetch came on a
    // connection after it), so that a's put is forwarded to it. Behind
    // thousands of connections, on a loaded machine, a fetch may give up
    // before the server comes to it: b asks again.
    auto b = connectTo(hub);
    ASSERT_TRUE(norvtest::pollUntil([&] { return b->blockingFetch("p", "k") == DB::KEY_DOES_NOT_EXIST; }, 60000))
        << "a new client gets in";
    auto a = connectTo(hub);
    ASSERT_EQ(a->put("p", "k", "in"), DB::OK);
    ASSERT_TRUE(b->waitNotices(1)) << "a new client gets in";
    ASSERT_TRUE(early->waitNotices(1)) << "a client that spoke is not pushed out";
    EXPECT_EQ(b->blockingFetch("p", "k"), DB::OK);
    int descriptors = norvtest::openDescriptorCount(hub.child().pid());
    EXPECT_LE(descriptors, 1024 + 16) << "the connection cap holds";
    for (int fd : idle) ::close(fd);
}

// ---- fairness and what one connection holds ---------------------------------

// A put message as the toolkit builds it, framed.
std::string framedPut(const char* path, const char* key, const std::string& value) {
    return Wire().frame(putMessage(path, key, value)).bytes;
}

// A HELLO on a connection of its own from 127.0.0.1; the connection, kept
// open, when it was answered, else -1.
int helloAnswered(KeyhubProcess& hub) {
    const std::string helloFrame = Wire().frame(hello(0)).bytes;
    const int fd = norvtest::connectFrom("127.0.0.1", hub.host(), hub.port());
    if (fd < 0) return -1;
    const std::string answer =
        sendAll(fd, helloFrame) ? norvtest::readExactly(fd, 13, 3000) : std::string();
    if (answer.size() == 13 && answer[4] == TESSRAdb_server_c::HELLO_REPLY_MESG) return fd;
    ::close(fd);
    return -1;
}

// Under ulimit -n 64 keyhub once served one client: its reserve of 320
// descriptors left max(1, limit - 320) for clients.
TEST(KeyhubLimits, ALowDescriptorLimitLeavesAllButASmallReserveToClients) {
    constexpr int kLimit = 64;
    KeyhubProcess hub;
    hub.setLauncher(norvtest::withDescriptorLimit(kLimit, {}));
    ASSERT_TRUE(hub.start()) << hub.error();
    std::vector<int> clients;
    for (int fd; (int)clients.size() <= kLimit && (fd = helloAnswered(hub)) >= 0;) clients.push_back(fd);
    EXPECT_GE((int)clients.size(), kLimit - TESSRAnet_fairShare_c::DESCRIPTORS_KEPT);
    EXPECT_LT((int)clients.size(), kLimit) << "one more is refused: every client has spoken";
    for (int fd : clients) EXPECT_TRUE(norvtest::peerStillConnected(fd)) << "clients that spoke keep their place";
    for (int fd : clients) ::close(fd);
}

// A key with a 0 byte inside was stored under its text before the 0 but
// passed on whole, so that what a late client fetched and what the others
// were sent disagreed. Such a name is malformed: its sender is dropped and
// nothing is stored or passed on.
TEST(KeyhubLimits, ANameWithANulByteInsideIsRefusedNotStoredUnderItsStart) {
    KeyhubProcess hub;
    ASSERT_TRUE(hub.start()) << hub.error();
    const struct {
        const char* name;
        std::string path, key;  // each with its final NUL
        const char *fetchPath, *fetchKey;
    } cases[] = {
        {"key", std::string("p\0", 2), std::string("a\0b\0", 4), "p", "a"},
        {"path", std::string("p\0q\0", 4), std::string("k\0", 2), "p", "k"},
    };
    auto watcher = connectTo(hub);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string put = norvtest::Wire()
                                    .raw(std::string(1, TESSRAdb_server_c::PUT_MESG))
                                    .lengthText(c.path)
                                    .lengthText(c.key)
                                    .lengthText("value")
                                    .bytes;
        const int fd = norvtest::connectFrom("127.0.0.1", hub.host(), hub.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, norvtest::Wire().frame(put).bytes));
        EXPECT_TRUE(peerClosed(fd)) << "the sender is dropped";
        ::close(fd);
        EXPECT_EQ(watcher->blockingFetch(c.fetchPath, c.fetchKey), DB::KEY_DOES_NOT_EXIST);
        watcher->pump(200);
        EXPECT_TRUE(watcher->notices.empty()) << "nothing was passed on";
    }
    expectServed(*watcher, "after");
}

// After an 8 MiB key was put and removed on a connection that kept sending
// (always with part of its next message pending), keyhub held the buffer
// of that size until the connection closed.
TEST(KeyhubLimits, ALargeMessageGoneLeavesNoLargeBufferBehind) {
    KeyhubProcess hub;
    ASSERT_TRUE(startMeasured(hub)) << hub.error();
    const long before = residentKiB(hub);
    const std::string key(8 << 20, 'k');
    const std::string small = framedPut("p", "small", "v");
    const size_t half = small.size() / 2;
    const int fd = norvtest::connectFrom("127.0.0.1", hub.host(), hub.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, framedPut("p", key.c_str(), "v") + framedPut("p", key.c_str(), "") +
                                          small.substr(0, half)));
    long after = 0;
    for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(sendAll(fd, small.substr(half) + small.substr(0, half)));
        after = residentKiB(hub);
    }
    EXPECT_LT(after - before, 2 * 1024) << "before " << before << " KiB, after " << after << " KiB";
    auto reader = connectTo(hub);  // only now: forwarded to a client, the values would be its to take
    EXPECT_EQ(reader->blockingFetch("p", key.c_str()), DB::KEY_DOES_NOT_EXIST);
    EXPECT_TRUE(norvtest::peerStillConnected(fd)) << "the sender was served all along";
    ::close(fd);
}

// A frame that announces more than the store could ever take is refused as
// soon as its length is read, not once its bytes have all been held.
TEST(KeyhubLimits, AFrameLargerThanTheStoreCapIsRefusedAtItsHeader) {
    KeyhubProcess hub;
    ASSERT_TRUE(hub.start(0, "127.0.0.1", {"--max-store", "1M"})) << hub.error();
    const int fd = norvtest::connectFrom("127.0.0.1", hub.host(), hub.port());
    ASSERT_GE(fd, 0);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendAll(fd, norvtest::Wire().i32(2 << 20).raw(std::string(1000, 'x')).bytes));
    EXPECT_TRUE(peerClosed(fd, 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1000));
    ::close(fd);
}

// The store cap counts what a put adds: a value that replaces one of the
// same size fits however close to the cap the store is.
TEST(KeyhubLimits, AValueThatReplacesAnotherCountsOnlyTheDifferenceAgainstTheCap) {
    KeyhubProcess hub;
    ASSERT_TRUE(hub.start(0, "127.0.0.1", {"--max-store", "16M"})) << hub.error();
    auto writer = connectTo(hub);
    for (char fill : {'a', 'b'}) {
        SCOPED_TRACE(fill);
        const std::string value(10 << 20, fill);
        ASSERT_EQ(writer->put("big", "k", value), DB::OK);
        ASSERT_EQ(writer->blockingFetch("big", "k"), DB::OK) << "the writer was kept";
        int size = 0;
        char* stored = writer->get("big", "k", &size);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(size, (int)value.size());
        EXPECT_EQ(stored[0], fill);
        delete[] stored;
    }
}

// The deadline of an unfinished message runs from its own first byte: a
// client whose every write ends inside its next message, for longer than
// the deadline, is never dropped.
TEST(KeyhubLimits, PutsBackToBackWithTheNextAlwaysBegunAreNeverDropped) {
    KeyhubProcess hub;
    ASSERT_TRUE(hub.start()) << hub.error();
    const int fd = norvtest::connectFrom("127.0.0.1", hub.host(), hub.port());
    ASSERT_GE(fd, 0);
    std::string pending;
    int next = 0;
    const auto began = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(3500)) {
        const std::string put = framedPut("p", "k", std::to_string(next++));
        ASSERT_TRUE(sendAll(fd, pending + put.substr(0, put.size() / 2))) << "dropped after " << next;
        pending = put.substr(put.size() / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(sendAll(fd, pending));
    auto reader = connectTo(hub);
    ASSERT_EQ(reader->blockingFetch("p", "k"), DB::OK);
    int size = 0;
    char* last = reader->get("p", "k", &size);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::string(last, (size_t)size), std::to_string(next - 1)) << "every put arrived";
    delete[] last;
    EXPECT_TRUE(norvtest::peerStillConnected(fd));
    ::close(fd);
}

// ---- clients that ask and never read ------------------------------------------

// A fetch of (path, key) as the toolkit's client sends it, framed.
std::string framedFetch(const char* path, const char* key) {
    return Wire()
        .frame(Wire()
                   .raw(std::string(1, TESSRAdb_server_c::FETCH_MESG))
                   .i32((int64_t)std::strlen(path) + 1)
                   .nulText(path)
                   .i32((int64_t)std::strlen(key) + 1)
                   .nulText(key)
                   .bytes)
        .bytes;
}

// A hub that holds one value of 1 MiB under ("big", "v").
void putLargeValue(KeyhubProcess& hub, const std::string& value) {
    auto writer = connectTo(hub);
    ASSERT_EQ(writer->put("big", "v", value), DB::OK);
    ASSERT_EQ(writer->blockingFetch("big", "v"), DB::OK);
}

// 40 fetches of a 1 MiB value, sent at once by a client that then does not
// read: the server answered them all in one round, each answer a copy in
// that client's queue, until the queue passed its cap and the client was
// dropped. The server now stops taking its requests while it is behind: it
// is held, not fed, and once it reads it gets every answer.
TEST(KeyhubLimits, AClientThatFetchesAndDoesNotReadIsHeldAndLosesNothing) {
    constexpr int kFetches = 40;
    KeyhubProcess hub;
    ASSERT_TRUE(startMeasured(hub)) << hub.error();
    const std::string value(1 << 20, 'f');
    putLargeValue(hub, value);
    const long before = residentKiB(hub);
    const int fd = norvtest::connectFrom("127.0.0.1", hub.host(), hub.port(), 64 << 10);
    ASSERT_GE(fd, 0);
    std::string fetches;
    for (int i = 0; i < kFetches; ++i) fetches += framedFetch("big", "v");
    ASSERT_TRUE(sendAll(fd, fetches));
    ASSERT_EQ(TESSRAnet_socketbase_c::waitReadable(fd, 10000), 1) << "the first answer comes";
    const int other = helloAnswered(hub);  // a round after the fetches were taken in
    EXPECT_GE(other, 0) << "another client is served meanwhile";
    if (other >= 0) ::close(other);
    EXPECT_TRUE(norvtest::peerStillConnected(fd)) << "the client that does not read is held, not dropped";
    EXPECT_LT(residentKiB(hub) - before, 8 * 1024) << "the server holds about one answer for it";

    const std::string answer = Wire().frame(Wire()
                                                .raw(std::string(1, TESSRAdb_server_c::FETCH_REPLY_MESG))
                                                .i32(4)
                                                .nulText("big")
                                                .i32(2)
                                                .nulText("v")
                                                .lengthText(value)
                                                .bytes)
                                   .bytes;
    int whole = 0;
    for (; whole < kFetches; ++whole)
        if (norvtest::readExactly(fd, answer.size(), 30000) != answer) break;
    EXPECT_EQ(whole, kFetches) << "every fetch is answered, in full, once the client reads";
    ::close(fd);
}

// 64 clients from 4 addresses, with small receive buffers, each sending five
// fetches of a 1 MiB value every 10 ms and never reading: each was answered
// into its queue until the queue passed its cap, every round, and a
// newcomer's HELLO waited seconds. Now none of them is dropped (each is held
// at its first answers), the server's memory stays near one answer each, and
// newcomers are answered while the floods go on.
TEST(KeyhubLimits, ClientsThatFetchAndNeverReadHoldNobodyUp) {
    constexpr int kFlooders = 64;
    constexpr int kAddresses = 4;
    KeyhubProcess hub;
    ASSERT_TRUE(startMeasured(hub)) << hub.error();
    putLargeValue(hub, std::string(1 << 20, 'f'));
    const long before = residentKiB(hub);
    std::vector<int> flooders;
    for (int i = 0; i < kFlooders; ++i) {
        const std::string source = "127.0.0." + std::to_string(1 + i % kAddresses);
        const int fd = norvtest::connectFrom(source, hub.host(), hub.port(), 4096);
        ASSERT_GE(fd, 0) << i;
        flooders.push_back(fd);
    }
    const std::string burst = framedFetch("big", "v") + framedFetch("big", "v") + framedFetch("big", "v") +
                              framedFetch("big", "v") + framedFetch("big", "v");
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        while (flooding) {
            for (int fd : flooders) {
                ssize_t sent = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                (void)sent;  // a full socket: the server is not reading this client
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Newcomers of an address of their own, one at a time while the floods go on.
    constexpr int kNewcomers = 10;
    const std::string helloFrame = Wire().frame(hello(0)).bytes;
    long peak = before;
    long slowestMs = 0;
    for (int i = 0; i < kNewcomers; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        const int fd = norvtest::connectFrom("127.0.0.5", hub.host(), hub.port());
        const std::string answer =
            fd >= 0 && sendAll(fd, helloFrame) ? norvtest::readExactly(fd, 13, 20000) : std::string();
        EXPECT_TRUE(answer.size() == 13 && answer[4] == TESSRAdb_server_c::HELLO_REPLY_MESG)
            << "newcomer " << i << " is answered while the floods go on";
        if (fd >= 0) ::close(fd);
        slowestMs = std::max(slowestMs, (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - asked)
                                            .count());
        peak = std::max(peak, residentKiB(hub));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    flooding = false;
    flood.join();
    const long answeredFlooders = std::count_if(flooders.begin(), flooders.end(), [](int fd) {
        return TESSRAnet_socketbase_c::waitReadable(fd, 0) == 1;
    });
    EXPECT_EQ(answeredFlooders, kFlooders) << "every flooder was taken in: its first answer came";
    EXPECT_EQ(std::count_if(flooders.begin(), flooders.end(), norvtest::peerStillConnected), kFlooders)
        << "clients that do not read are held, not dropped";
    EXPECT_LT(peak - before, kFlooders * 3 * 1024) << "before " << before << " KiB, peak " << peak << " KiB";
    std::printf("slowest HELLO %ld ms, server grew %ld KiB\n", slowestMs, peak - before);
    for (int fd : flooders) ::close(fd);
}

// ---- the program itself ---------------------------------------------------

TEST(KeyhubProgram, HelpPortTakenSignalsAndDefaults) {
    using norvtest::ChildProcess;
    std::string prog = norvtest::program("keyhub");
    {
        ChildProcess p;
        ASSERT_TRUE(p.start({prog, "--help"}));
        std::string line;
        ASSERT_TRUE(p.readLine(&line, 3000));
        EXPECT_NE(line.find("usage: keyhub --port N"), std::string::npos);
        EXPECT_EQ(p.wait(3000), 0);
    }
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {prog},  // --port is required
             {prog, "--port", "0", "--allow", "host.example"},
             {prog, "--port", "0", "--allow", "10.0.0.0/33"},
             {prog, "--port", "0", "--max-store", "0"},
             {prog, "--port", "0", "--max-queue", "12Q"},
             {prog, "--port", "0", "--max-clients", "-5"},
         }) {
        ChildProcess p;
        ASSERT_TRUE(p.start(bad));
        EXPECT_EQ(p.wait(3000), 2) << bad.back();
    }
    KeyhubProcess hub;
    ASSERT_TRUE(hub.start()) << hub.error();
    EXPECT_EQ(hub.host(), "127.0.0.1") << "loopback unless --bind says otherwise";
    {
        ChildProcess p;
        ASSERT_TRUE(p.start({prog, "--port", std::to_string(hub.port())}));
        EXPECT_EQ(p.wait(5000), 1) << "port taken: error and exit status 1";
        std::string line;
        EXPECT_FALSE(p.readLine(&line, 100)) << "no listening line";
    }
    EXPECT_EQ(hub.stop(), 0) << "SIGTERM: clean exit";
    KeyhubProcess h2;
    ASSERT_TRUE(h2.start(0, "0.0.0.0")) << h2.error();
    EXPECT_EQ(h2.host(), "0.0.0.0");
    Client a;
    EXPECT_EQ(a.reconnect("127.0.0.1", h2.port()), DB::OK);
    EXPECT_EQ(h2.child().terminate(5000, SIGINT), 0) << "SIGINT: clean exit";
}

}  // namespace
