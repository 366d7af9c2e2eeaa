// Sockets of the toolkit stand-in on loopback: the message link (framing,
// partial and joined segments, the size cap), the byte stream, the listener
// polls, the remote call, time-outs and the test hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TESSRA.h"
#include "norv_wire.h"

namespace {

using Link = TESSRAnet_tcpReflectorClient_c;
using norvtest::Wire;
using Clock = std::chrono::steady_clock;

// Drives both ends of loopback connections from one process to check framing, waiting, closing and
// error codes. The fixtures open a listener on a port the kernel picks and connect peers to it.
// Raw sockets send bytes cut at chosen places, and the toolkit's own classes must put them
// together again. Remote calls need a serving thread, which is stopped before it is joined. The
// last tests redirect ports and the host name through settings shared by the whole process, so
// their fixture clears these after each test. Elapsed time is taken from the steady clock, which
// clock changes do not affect.
double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The test data is small enough to go out in one send, so a partial send counts as a failure.
// MSG_NOSIGNAL turns a write to a closed peer into an error code where SIGPIPE would end the
// process.
void sendRaw(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
}

// Close-on-exec keeps a program started by this process from inheriting the socket and holding the
// connection open.
bool isCloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A reflector on an ephemeral port with raw peers connected to it.
struct ReflectorPair : ::testing::Test {
    TESSRAnet_tcpReflector_c server;
    // Port 0 lets the kernel choose a free port, so test runs side by side do not collide. The 4
    // is the number of client slots.
    void SetUp() override { ASSERT_EQ(server.init(0, 4), TESSRAnet_tcpReflector_c::OK); }
    // The descriptor belongs to the test, which has to close it.
    int connectRaw() {
        int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", server.getPort());
        EXPECT_GE(fd, 0);
        return fd;
    }
    // Accepts until n clients are there.
    void acceptN(int n) {
        // The kernel completes a connect before the server accepts it, so a test can connect first
        // and accept here on the same thread. The round limit turns a missing client into a
        // failure and not a hang.
        for (int i = 0; i < 100 && server.getNumClients() < n; ++i) server.checkForNewClients();
        ASSERT_EQ(server.getNumClients(), n);
    }
    // Reads one message from slot, waiting up to 2 s.
    int readMsg(int slot, std::string* out, int mode = Link::BLOCKING) {
        // A successful read hands over a new[] buffer that the reader must delete. On any other
        // result the pointer is null and the length 0; starting len at -1 shows that the call set
        // it.
        char* b = nullptr;
        int len = -1;
        int r = server.clients[slot]->read(&b, &len, mode, 2000);
        if (r == Link::OK) {
            EXPECT_EQ(b[len], 0) << "a 0 byte after the data";
            out->assign(b, (size_t)len);
            delete[] b;
        } else {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(len, 0);
        }
        return r;
    }
};

TEST_F(ReflectorPair, MessageSplitAcrossWritesArrivesWhole) {
    int fd = connectRaw();
    acceptN(1);
    std::string f = Wire().frame("hello, split world").bytes;
    // The frame has 4 length bytes and 18 of text, 22 in all. It leaves in pieces of 2, 7 and 13
    // bytes, so the second piece ends the length field and starts the text.
    sendRaw(fd, f.substr(0, 2));  // half of the length field
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sendRaw(fd, f.substr(2, 7));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sendRaw(fd, f.substr(9));
    });
    std::string m;
    EXPECT_EQ(readMsg(0, &m), Link::OK);
    EXPECT_EQ(m, "hello, split world");
    // The thread uses fd, so it must finish before the descriptor is closed.
    late.join();
    ::close(fd);
}

TEST_F(ReflectorPair, TwoMessagesInOneSegmentArriveAsTwo) {
    int fd = connectRaw();
    acceptN(1);
    // The empty frame in the middle must arrive as a message of length 0 and not be taken for the
    // end of the stream. The third holds a 0 byte, so its length has to come from the frame and
    // not from a terminator.
    sendRaw(fd, Wire().frame("first").frame("").frame(std::string("th\0rd", 5)).bytes);
    std::string m;
    ASSERT_EQ(readMsg(0, &m), Link::OK);
    EXPECT_EQ(m, "first");
    ASSERT_EQ(readMsg(0, &m, Link::NON_BLOCKING), Link::OK);
    EXPECT_EQ(m, "");
    ASSERT_EQ(readMsg(0, &m, Link::NON_BLOCKING), Link::OK);
    EXPECT_EQ(m, std::string("th\0rd", 5));
    EXPECT_EQ(readMsg(0, &m, Link::NON_BLOCKING), Link::NON_BLOCKING_HAS_NO_DATA);
    ::close(fd);
}

TEST_F(ReflectorPair, NonBlockingReadOfHalfAMessageReportsNoDataAndALaterReadCompletesIt) {
    int fd = connectRaw();
    acceptN(1);
    std::string f = Wire().frame("0123456789").bytes;
    // These 8 bytes are the whole length field and the first 4 of 10 data bytes.
    sendRaw(fd, f.substr(0, 8));
    std::string m;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(readMsg(0, &m, Link::NON_BLOCKING), Link::NON_BLOCKING_HAS_NO_DATA);
    // The second attempt shows that the first one neither lost the partial message nor returned it
    // as complete.
    EXPECT_EQ(readMsg(0, &m, Link::NON_BLOCKING), Link::NON_BLOCKING_HAS_NO_DATA);
    sendRaw(fd, f.substr(8));
    ASSERT_EQ(TESSRAnet_socketbase_c::waitReadable(server.clients[0]->getSockFd(), 2000), 1);
    ASSERT_EQ(readMsg(0, &m, Link::NON_BLOCKING), Link::OK);
    EXPECT_EQ(m, "0123456789");
    ::close(fd);
}

TEST_F(ReflectorPair, EndOfStreamIsReportedApartFromNoData) {
    int fd = connectRaw();
    acceptN(1);
    std::string m;
    EXPECT_EQ(readMsg(0, &m, Link::NON_BLOCKING), Link::NON_BLOCKING_HAS_NO_DATA);
    // The message and the close can both be waiting by the time the server reads. The data must
    // come out first and the end of the stream after it.
    sendRaw(fd, Wire().frame("last words").bytes);
    ::close(fd);
    ASSERT_EQ(readMsg(0, &m), Link::OK) << "a message before the close still arrives";
    EXPECT_EQ(m, "last words");
    EXPECT_EQ(readMsg(0, &m, Link::NON_BLOCKING), Link::CONNECTION_CLOSED);
    // The closed state lasts: even a blocking read reports it again and does not wait for data
    // that cannot come.
    EXPECT_EQ(readMsg(0, &m, Link::BLOCKING), Link::CONNECTION_CLOSED);
}

TEST_F(ReflectorPair, FrameOverTheCapDropsThatPeerOnly) {
    int bad = connectRaw();
    int good = connectRaw();
    acceptN(2);
    // Which slot is which: the first accepted is slot 0.
    sendRaw(bad, std::string("\x01\x00\x00\x01", 4) + "xx");  // 16 MiB + 1
    sendRaw(good, Wire().frame("still here").bytes);
    std::string m;
    // The length bytes 01 00 00 01 mean 16777217. Two body bytes have arrived, so the refusal must
    // come from the length alone, before the link waits for the rest or sets memory aside for it.
    EXPECT_EQ(readMsg(0, &m), Link::PROTOCOL_ERROR);
    EXPECT_EQ(readMsg(0, &m, Link::NON_BLOCKING), Link::CONNECTION_CLOSED);
    // A failed read does not free the slot; the owner does that with removeClient. The slot turns
    // null and the others keep their index, so good is still found in slot 1.
    EXPECT_EQ(server.removeClient(0), TESSRAnet_tcpReflector_c::OK);
    EXPECT_EQ(server.clients[0], nullptr);
    ASSERT_EQ(readMsg(1, &m), Link::OK);
    EXPECT_EQ(m, "still here");
    // The bad peer sees its connection end.
    char c;
    ASSERT_EQ(TESSRAnet_socketbase_c::waitReadable(bad, 2000), 1);
    // Both 0 and -1 count as the end here, because closing a socket with unread input can reach
    // the peer as a reset.
    EXPECT_LE(::recv(bad, &c, 1, 0), 0);
    // Exactly the cap is still allowed.
    int len = Link::MAX_MESSAGE_SIZE + 1;
    Link writer(TESSRAnet_socketbase_c::connectTcp("127.0.0.1", server.getPort()));
    // The buffer holds far less than len claims, so the size must be refused before any data is
    // read from it.
    EXPECT_EQ(writer.write("x", &len), Link::PROTOCOL_ERROR) << "the writer refuses over-cap messages";
    ::close(bad);
    ::close(good);
}

TEST_F(ReflectorPair, ReflectorClientRoundTripAndSendToAll) {
    Link a, b;
    ASSERT_EQ(a.connectToServer("127.0.0.1", server.getPort()), Link::OK);
    ASSERT_EQ(b.connectToServer("localhost", server.getPort()), Link::OK);
    EXPECT_TRUE(isCloexec(a.getSockFd()));
    EXPECT_TRUE(isCloexec(server.getSockFd()));
    acceptN(2);
    EXPECT_TRUE(isCloexec(server.clients[0]->getSockFd()));
    std::string big(3 * 1024 * 1024, 'q');
    // A 0 byte inside the message shows that the length decides where it ends.
    big[12345] = 0;
    int len = (int)big.size();
    // One thread serves both ends, so this write of 3 MiB has to return before the other end
    // starts reading.
    ASSERT_EQ(a.write(big.data(), &len), Link::OK);
    EXPECT_EQ(len, (int)big.size());
    std::string m;
    ASSERT_EQ(readMsg(0, &m), Link::OK);
    EXPECT_EQ(m, big);
    // The result is the number of clients the message went to.
    EXPECT_EQ(server.sendToAll("result", 6), 2);
    for (Link* l : {&a, &b}) {
        char* buf = nullptr;
        int n = 0;
        ASSERT_EQ(l->read(&buf, &n, Link::BLOCKING, 2000), Link::OK);
        EXPECT_EQ(std::string(buf, (size_t)n), "result");
        delete[] buf;
    }
    // A BLOCKING read with a time-out gives up without losing anything.
    char* buf = nullptr;
    int n = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(a.read(&buf, &n, Link::BLOCKING, 200), Link::TIMED_OUT);
    // The lower bound sits a little under the 200 ms asked for, to allow for timer rounding.
    EXPECT_GE(secondsSince(t0), 0.15);
}

TEST_F(ReflectorPair, WriteToAVanishedPeerFailsWithoutKillingTheProcess) {
    Link a;
    ASSERT_EQ(a.connectToServer("127.0.0.1", server.getPort()), Link::OK);
    acceptN(1);
    server.removeClient(0);
    std::string chunk(64 * 1024, 'z');
    int r = Link::OK;
    // The first writes may succeed, since the kernel takes the bytes before the peer's reset comes
    // back. The loop goes on until the error shows, for at most 200 chunks of 64 KiB.
    for (int i = 0; i < 200 && r == Link::OK; ++i) {
        // write takes the length by pointer and may change it, so it is set again for each call.
        int len = (int)chunk.size();
        r = a.write(chunk.data(), &len);
    }
    EXPECT_NE(r, Link::OK);  // and no SIGPIPE ended the test
    char* buf = nullptr;
    int n = 0;
    EXPECT_EQ(a.read(&buf, &n, Link::NON_BLOCKING), Link::CONNECTION_CLOSED);
}

TEST(ReflectorServer, ChecksForNewClientsWithoutSpinning) {
    TESSRAnet_tcpReflector_c server;
    ASSERT_EQ(server.init(0, 1), TESSRAnet_tcpReflector_c::OK);
    auto t0 = Clock::now();
    EXPECT_EQ(server.checkForNewClients(), 0);
    // An idle poll must wait a little before it returns, or an owner calling it in a loop would
    // keep a processor busy.
    EXPECT_GE(secondsSince(t0), 0.03);
    // A client beyond the slots is closed, the slot holder stays.
    Link a, b;
    ASSERT_EQ(a.connectToServer("127.0.0.1", server.getPort()), Link::OK);
    for (int i = 0; i < 40 && server.getNumClients() < 1; ++i) server.checkForNewClients();
    ASSERT_EQ(b.connectToServer("127.0.0.1", server.getPort()), Link::OK);
    // b's connect has already succeeded in the kernel, so b learns that there was no slot when its
    // connection is closed.
    for (int i = 0; i < 10; ++i) server.checkForNewClients();
    EXPECT_EQ(server.getNumClients(), 1);
    char* buf = nullptr;
    int n = 0;
    EXPECT_EQ(b.read(&buf, &n, Link::BLOCKING, 2000), Link::CONNECTION_CLOSED);
}

// One connection per call: the next one waits in the listener until the
// owner has decided on this one.
TEST(ReflectorServer, AcceptsOneWaitingConnectionPerCall) {
    TESSRAnet_tcpReflector_c server;
    ASSERT_EQ(server.init(0, 1), TESSRAnet_tcpReflector_c::OK);
    // With nobody waiting the call fails and does not block.
    EXPECT_EQ(server.acceptClient(), TESSRAnet_tcpReflector_c::FAILED);
    Link a, b;
    ASSERT_EQ(a.connectToServer("127.0.0.1", server.getPort()), Link::OK);
    ASSERT_EQ(b.connectToServer("127.0.0.1", server.getPort()), Link::OK);
    // A listening socket is readable when a connection waits to be accepted, so the test need not
    // guess how long that takes.
    ASSERT_EQ(TESSRAnet_socketbase_c::waitReadable(server.getSockFd(), 2000), 1);
    EXPECT_EQ(server.acceptClient(), 0);
    EXPECT_EQ(server.getNumClients(), 1);
    // b found no free slot: it is closed, a keeps its slot.
    ASSERT_EQ(TESSRAnet_socketbase_c::waitReadable(server.getSockFd(), 2000), 1);
    // The surplus connection is accepted and then closed. Left in the queue, it would keep the
    // listener readable and b waiting.
    EXPECT_EQ(server.acceptClient(), TESSRAnet_tcpReflector_c::NO_FREE_SLOT);
    EXPECT_EQ(server.getNumClients(), 1);
    char* buf = nullptr;
    int n = 0;
    EXPECT_EQ(b.read(&buf, &n, Link::BLOCKING, 2000), Link::CONNECTION_CLOSED);
    EXPECT_EQ(a.read(&buf, &n, Link::NON_BLOCKING), Link::NON_BLOCKING_HAS_NO_DATA);
}

// ---- byte stream -----------------------------------------------------------

struct StreamPair : ::testing::Test {
    TESSRAnet_tcpServer_c listener;
    TESSRAnet_tcpClient_c client;
    TESSRAnet_tcpClient_c* accepted = nullptr;
    void SetUp() override {
        // This listener reports success as 1 and failure as 0, unlike the classes that return OK.
        ASSERT_EQ(listener.init(0), 1);
        ASSERT_GT(listener.getPort(), 0);
        ASSERT_EQ(client.connectToServer("127.0.0.1", listener.getPort()), TESSRAnet_tcpClient_c::OK);
        // The accepted connection is a heap object that passes to the caller; TearDown deletes it.
        accepted = listener.checkForNewConnections(1);
        ASSERT_NE(accepted, nullptr);
    }
    void TearDown() override { delete accepted; }
};

TEST_F(StreamPair, NonBlockingReadOfFourBytesWithTwoArrivedConsumesNothing) {
    using C = TESSRAnet_tcpClient_c;
    ASSERT_EQ(client.write("\x00\x00", 2, C::BLOCKING), C::OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buf[4] = {9, 9, 9, 9};
    EXPECT_EQ(accepted->read(buf, 4, C::NON_BLOCKING), C::NON_BLOCKING_HAS_NO_DATA);
    // Repeating the read, and then finding 2 bytes still available, shows that a read that cannot
    // be filled takes nothing. Had it kept the two zeros for itself, the next four-byte field
    // would start in the wrong place.
    EXPECT_EQ(accepted->read(buf, 4, C::NON_BLOCKING), C::NON_BLOCKING_HAS_NO_DATA);
    EXPECT_EQ(accepted->bytesAvailable(), 2);
    ASSERT_EQ(client.write("\x00\x05", 2, C::NON_BLOCKING), C::OK);
    ASSERT_EQ(TESSRAnet_socketbase_c::waitReadable(accepted->getSockFd(), 2000), 1);
    // The two old bytes already make the socket readable, so waitReadable does not prove that the
    // second half is there. The count does.
    for (int i = 0; i < 100 && accepted->bytesAvailable() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(accepted->read(buf, 4, C::NON_BLOCKING), C::OK);
    EXPECT_EQ(std::memcmp(buf, "\x00\x00\x00\x05", 4), 0) << "the stream stayed in step";
    EXPECT_EQ(accepted->read(buf, 4, C::NON_BLOCKING), C::NON_BLOCKING_HAS_NO_DATA);
}

TEST_F(StreamPair, BlockingTransfersAndEndOfStream) {
    using C = TESSRAnet_tcpClient_c;
    std::string big(1 << 20, 'b');
    // A blocking write of 1 MiB can fill the socket buffers and then wait for the reader, so
    // writing and reading on one thread could lock up.
    std::thread w([&] { EXPECT_EQ(client.write(big.data(), (int)big.size(), C::BLOCKING), C::OK); });
    std::string got(big.size(), 0);
    EXPECT_EQ(accepted->read(&got[0], (int)got.size(), C::BLOCKING), C::OK);
    w.join();
    EXPECT_EQ(got, big);
    // A large NON_BLOCKING read that cannot complete loses nothing either.
    ASSERT_EQ(client.write(big.data(), 100000, C::BLOCKING), C::OK);
    std::string part(200000, 0);
    // No more than 100000 of the 200000 bytes have been sent. They must stay in the stream,
    // because the blocking read below expects them together with the second half.
    EXPECT_EQ(accepted->read(&part[0], 200000, C::NON_BLOCKING), C::NON_BLOCKING_HAS_NO_DATA);
    ASSERT_EQ(client.write(big.data(), 100000, C::BLOCKING), C::OK);
    EXPECT_EQ(accepted->read(&part[0], 200000, C::BLOCKING), C::OK);
    EXPECT_EQ(part, std::string(200000, 'b'));
    client.close();
    char c;
    EXPECT_EQ(accepted->read(&c, 1, C::BLOCKING), C::CONNECTION_CLOSED);
    EXPECT_EQ(accepted->read(&c, 1, C::NON_BLOCKING), C::CONNECTION_CLOSED);
    // Writing to the closed peer fails; no SIGPIPE.
    int r = C::OK;
    // As with the message link, the first write after the close can still succeed; a later one
    // meets the reset.
    for (int i = 0; i < 100 && r == C::OK; ++i) r = accepted->write(big.data(), 65536, C::BLOCKING);
    EXPECT_NE(r, C::OK);
}

TEST(StreamServer, ListenerRules) {
    TESSRAnet_tcpServer_c a, b;
    ASSERT_EQ(a.init(0), 1);
    EXPECT_TRUE(isCloexec(a.getSockFd()));
    EXPECT_EQ(b.init(a.getPort()), 0) << "a port another listener holds cannot be bound";
    // checkForNewConnections(1) waits up to about 1 s; 0 still waits briefly.
    auto t0 = Clock::now();
    EXPECT_EQ(a.checkForNewConnections(1), nullptr);
    double waited = secondsSince(t0);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 2.0);
    t0 = Clock::now();
    EXPECT_EQ(a.checkForNewConnections(0), nullptr);
    EXPECT_GE(secondsSince(t0), 0.03);
    // It returns as soon as a client arrives.
    TESSRAnet_tcpClient_c c;
    // The connection is already waiting when the poll starts, so the poll must return well before
    // its one-second limit.
    ASSERT_EQ(c.connectToServer("127.0.0.1", a.getPort()), 0);
    t0 = Clock::now();
    TESSRAnet_tcpClient_c* got = a.checkForNewConnections(1);
    EXPECT_NE(got, nullptr);
    EXPECT_LT(secondsSince(t0), 0.5);
    // The EXPECT above does not end the test, so the pointer can still be null here.
    if (got) {
        EXPECT_TRUE(isCloexec(got->getSockFd()));
    }
    delete got;
    // A port where nothing listens: connect fails (negative) at once.
    int port = a.getPort();
    // The listener has just given up this port, so a connect to it is refused at once and does not
    // run into the time-out.
    a.close();
    TESSRAnet_tcpClient_c d;
    t0 = Clock::now();
    EXPECT_LT(d.connectToServer("127.0.0.1", port), 0);
    EXPECT_LT(secondsSince(t0), 1.0);
    // Names under .invalid are reserved and do not resolve, so this fails at the lookup.
    EXPECT_LT(d.connectToServer("no-such-host.invalid", port), 0);
}

// A listener whose accept queue is full drops SYNs, so a connect hangs: the
// connect time-out (about 5 s) must end it with the failure code.
TEST(StreamServer, ConnectTimesOutWithTheFailureCode) {
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lfd, 0);
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, (struct sockaddr*)&sa, sizeof sa), 0);
    // A backlog of 0 asks for the shortest accept queue, which a few connections can fill.
    ASSERT_EQ(::listen(lfd, 0), 0);
    socklen_t sl = sizeof sa;
    // The bind used port 0, so the port the kernel chose has to be read back.
    getsockname(lfd, (struct sockaddr*)&sa, &sl);
    int port = ntohs(sa.sin_port);
    // Fill the accept queue.
    std::vector<int> fillers;
    // Nothing accepts these connections, and they stay open to keep the queue full. The first that
    // fails within its 300 ms shows that the queue is full, and the loop stops.
    for (int i = 0; i < 8; ++i) {
        int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", port, 300);
        if (fd < 0) break;
        fillers.push_back(fd);
    }
    TESSRAnet_tcpClient_c c;
    auto t0 = Clock::now();
    int r = c.connectToServer("127.0.0.1", port);
    double took = secondsSince(t0);
    // The sockets are closed before the skip below, which leaves the test at once.
    for (int fd : fillers) ::close(fd);
    ::close(lfd);
    if (r == 0) GTEST_SKIP() << "this kernel accepted the connect despite a full queue";
    EXPECT_LT(r, 0);
    EXPECT_GE(took, 4.0);
    EXPECT_LT(took, 8.0);
}

// ---- remote call -----------------------------------------------------------

int reverseHandler(char* args, int arglen, char** out, int* outlen) {
    // The request arrives with a 0 byte just past its length, so a handler may also read it as a C
    // string.
    EXPECT_EQ(args[arglen], 0);
    *out = new char[(size_t)arglen];
    for (int i = 0; i < arglen; ++i) (*out)[i] = args[arglen - 1 - i];
    *outlen = arglen;
    // The result travels apart from the reply bytes; the caller gets it from getLastResult.
    return 42;
}

// A handler may answer with no data at all: a null buffer with length 0 is a valid reply, and the
// negative result still counts as a completed call.
int silentHandler(char*, int, char** out, int* outlen) {
    *out = nullptr;
    *outlen = 0;
    return -7;
}

TEST(Rpc, RoundTripThroughAHandler) {
    TESSRAnet_rpcManager_c manager;
    ASSERT_EQ(manager.init(TESSRAnet_rpcManager_c::DEFAULT_RPCS, 0), TESSRAnet_rpcManager_c::OK);
    ASSERT_EQ(manager.manage("REVERSE", reverseHandler), TESSRAnet_rpcManager_c::OK);
    ASSERT_EQ(manager.manage("SILENT", silentHandler), TESSRAnet_rpcManager_c::OK);
    // waitForCalls keeps this thread busy until stop() is called, so both handlers are registered
    // before it starts.
    std::thread serving([&] { EXPECT_EQ(manager.waitForCalls(), TESSRAnet_rpcManager_c::OK); });

    TESSRAnet_rpcCaller_c caller;
    ASSERT_EQ(caller.init("REVERSE", "127.0.0.1", manager.getPort()), TESSRAnet_rpcCaller_c::OK);
    char* reply = nullptr;
    int replyLen = -1;
    // The explicit length of 5 takes in the 0 byte in the middle. Reversed, "abc\0d" becomes
    // "d\0cba".
    ASSERT_EQ(caller.call("abc\0d", 5, &reply, &replyLen), TESSRAnet_rpcCaller_c::OK);
    ASSERT_EQ(replyLen, 5);
    EXPECT_EQ(std::string(reply, 5), std::string("d\0cba", 5));
    EXPECT_EQ(reply[5], 0);
    EXPECT_EQ(caller.getLastResult(), 42);
    delete[] reply;

    // A further init points the same caller at another procedure, so one object can serve for
    // several calls.
    caller.init("SILENT", "127.0.0.1", manager.getPort());
    ASSERT_EQ(caller.call(nullptr, 0, &reply, &replyLen), TESSRAnet_rpcCaller_c::OK);
    EXPECT_EQ(replyLen, 0);
    EXPECT_EQ(caller.getLastResult(), -7);
    delete[] reply;

    caller.init("NO_SUCH_CALL", "127.0.0.1", manager.getPort());
    // An unknown name fails the call itself, and the outputs are reset. reply still held the
    // pointer deleted above, so null shows that the failed call cleared it.
    EXPECT_EQ(caller.call("x", 1, &reply, &replyLen), TESSRAnet_rpcCaller_c::FAILED);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(replyLen, 0);

    // Serving ends when stop() is called; a join before that would wait forever.
    manager.stop();
    serving.join();
}

// Frames that cannot be a request, or that stop half-way, are dropped
// unanswered (at once, or after the request deadline); a caller beside them
// is answered.
TEST(Rpc, BrokenFramesAreDroppedAndServingGoesOn) {
    TESSRAnet_rpcManager_c manager;
    ASSERT_EQ(manager.init(TESSRAnet_rpcManager_c::DEFAULT_RPCS, 0), TESSRAnet_rpcManager_c::OK);
    ASSERT_EQ(manager.manage("REVERSE", reverseHandler), TESSRAnet_rpcManager_c::OK);
    std::thread serving([&] { manager.waitForCalls(); });
    struct Case {
        const char* what;
        std::string bytes;
        int closedWithinMs;
    };
    // A stalled request is dropped when its deadline passes. The extra 2 s keep a slow machine
    // from failing the test.
    const int late = TESSRAnet_rpcManager_c::REQUEST_TIMEOUT_MS + 2000;
    const std::vector<Case> cases = {
        {"negative length", Wire().i32(-1).raw("x").bytes, 1000},
        {"length over the limit", Wire().i32(TESSRAnet_rpcManager_c::MAX_REQUEST_SIZE + 1).raw("x").bytes, 1000},
        {"half a length field", std::string("\0\0", 2), late},
        {"half a body", Wire().i32(100).raw(std::string(50, 'x')).bytes, late},
    };
    // The broken connections stay open while the good call runs, so the call has to succeed beside
    // them and not after them.
    std::vector<int> held;
    for (const Case& c : cases) {
        int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", manager.getPort());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), (ssize_t)c.bytes.size());
        held.push_back(fd);
    }
    TESSRAnet_rpcCaller_c caller;
    caller.init("REVERSE", "127.0.0.1", manager.getPort());
    char* reply = nullptr;
    int replyLen = 0;
    auto t0 = Clock::now();
    ASSERT_EQ(caller.call("ab", 2, &reply, &replyLen), TESSRAnet_rpcCaller_c::OK);
    EXPECT_LT(secondsSince(t0), 1.0);
    EXPECT_EQ(std::string(reply, (size_t)replyLen), "ba");
    delete[] reply;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        char byte;
        // The time-out is split into seconds and microseconds: 1000 ms gives 1 and 0, and 1500 ms
        // would give 1 and 500000.
        struct timeval wait = {cases[i].closedWithinMs / 1000, (cases[i].closedWithinMs % 1000) * 1000};
        // If the server keeps the connection open, recv gives up with EAGAIN. The check below
        // rejects that, so a missing close fails the test and does not hang it.
        setsockopt(held[i], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // A close with unread bytes on the server's side arrives as a reset.
        const ssize_t got = ::recv(held[i], &byte, 1, 0);
        EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "closed unanswered, not " << got;
        ::close(held[i]);
    }
    manager.stop();
    serving.join();
}

TEST(Rpc, CallToAPortWhereNothingListensFailsWithinTheConnectTimeOut) {
    // Opening and closing a listener yields a port number that was free a moment ago.
    TESSRAnet_tcpServer_c probe;
    ASSERT_EQ(probe.init(0), 1);
    int port = probe.getPort();
    probe.close();
    TESSRAnet_rpcCaller_c caller;
    caller.init("SNMP_GET", "127.0.0.1", port);
    // Both outputs start with values that a failed call must replace. The pointer is compared and
    // not followed.
    char* reply = (char*)1;
    int replyLen = -1;
    auto t0 = Clock::now();
    EXPECT_EQ(caller.call("x", 1, &reply, &replyLen), TESSRAnet_rpcCaller_c::FAILED);
    EXPECT_LT(secondsSince(t0), TESSRAnet_rpcCaller_c::CONNECT_TIMEOUT_MS / 1000.0 + 1);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(replyLen, 0);
    TESSRAnet_rpcManager_c m1, m2;
    ASSERT_EQ(m1.init(4, 0), TESSRAnet_rpcManager_c::OK);
    // A manager cannot take a port that another one is listening on.
    EXPECT_EQ(m2.init(4, m1.getPort()), TESSRAnet_rpcManager_c::FAILED);
}

TEST(Rpc, PortConstantsAvoidTheSystemsPorts) {
    for (int p : {TESSRAnet_rpcManager_c::DEFAULT_PORT, TESSRAdb_server_c::DEFAULT_UDP_REFLECTOR_PORT}) {
        EXPECT_NE(p, 8778);
        EXPECT_NE(p, 13727);
        EXPECT_FALSE(p >= 13329 && p <= 13349);
        EXPECT_NE(p, 11907);
        EXPECT_NE(p, 12865);
    }
}

// ---- test hooks --------------------------------------------------------------

struct Hooks : ::testing::Test {
    // The port maps and the host name belong to the whole process. TearDown also runs after a
    // failed assertion, so a broken test does not redirect the connections of the next one.
    void TearDown() override { TESSRAtest_clearAll(); }
};

TEST_F(Hooks, ListenAndConnectRemapsLetTwoFixedPortServersRunSideBySide) {
    // "Daemon port 11907" twice, on ephemeral ports.
    TESSRAtest_mapListenPort(11907, 0);
    TESSRAnet_tcpReflector_c d1, d2;
    ASSERT_EQ(d1.init(11907, 4), TESSRAnet_tcpReflector_c::OK);
    // The lookup gives the port bound most recently for 11907, so it has to be read after each
    // init; the second server replaces the first one's entry.
    EXPECT_EQ(TESSRAtest_boundPort(11907), d1.getPort());
    ASSERT_EQ(d2.init(11907, 4), TESSRAnet_tcpReflector_c::OK);
    EXPECT_EQ(TESSRAtest_boundPort(11907), d2.getPort());
    EXPECT_NE(d1.getPort(), 11907);
    EXPECT_NE(d1.getPort(), d2.getPort());
    // hostA:11907 -> d1, hostB:11907 -> d2, any other host:11907 -> d2.
    TESSRAtest_mapHostPort("hostA", 11907, "127.0.0.1", d1.getPort());
    TESSRAtest_mapHostPort("hostB", 11907, "127.0.0.1", d2.getPort());
    // A map for a host and port takes precedence over one for the port alone. Otherwise this line
    // would send hostA to d2 as well, and the counts below would be 0 and 3.
    TESSRAtest_mapPort(11907, d2.getPort());
    Link a, b, c;
    ASSERT_EQ(a.connectToServer("hostA", 11907), Link::OK);
    ASSERT_EQ(b.connectToServer("hostB", 11907), Link::OK);
    ASSERT_EQ(c.connectToServer("127.0.0.1", 11907), Link::OK);
    for (int i = 0; i < 40 && d1.getNumClients() + d2.getNumClients() < 3; ++i) {
        // Each server accepts from its own listener, so both must be polled until the three
        // clients are in.
        d1.checkForNewClients();
        d2.checkForNewClients();
    }
    EXPECT_EQ(d1.getNumClients(), 1);
    EXPECT_EQ(d2.getNumClients(), 2);
    // The rpc manager and caller consult the maps as well.
    TESSRAtest_mapListenPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, 0);
    TESSRAnet_rpcManager_c m;
    ASSERT_EQ(m.init(2, TESSRAnet_rpcManager_c::DEFAULT_PORT), TESSRAnet_rpcManager_c::OK);
    m.manage("REVERSE", reverseHandler);
    TESSRAtest_mapPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, m.getPort());
    // The caller waits for its answer, so the serving side needs a thread of its own.
    std::thread serving([&] { m.serveOne(3000); });
    TESSRAnet_rpcCaller_c caller;
    caller.init("REVERSE", "127.0.0.1", TESSRAnet_rpcManager_c::DEFAULT_PORT);
    char* reply = nullptr;
    int len = 0;
    EXPECT_EQ(caller.call("ab", 2, &reply, &len), TESSRAnet_rpcCaller_c::OK);
    serving.join();
    delete[] reply;
}

TEST_F(Hooks, HostNameOverrideAndLoopbackFallback) {
    char real[256];
    // The real name is kept so that the end of the test can show the override is gone.
    ASSERT_EQ(TESSRAnet_socketbase_c::getHostName(real, sizeof real), 0);
    TESSRAtest_setLocalHostName("norv-test-host-that-does-not-resolve");
    char buf[256];
    TESSRAnet_socketbase_c::getHostName(buf, sizeof buf);
    EXPECT_STREQ(buf, "norv-test-host-that-does-not-resolve");
    // Five bytes hold "norv" and its terminator.
    char small[5];
    TESSRAnet_socketbase_c::getHostName(small, sizeof small);
    EXPECT_STREQ(small, "norv") << "truncated and always terminated";
    // The local host name does not resolve: connects fall back to 127.0.0.1.
    TESSRAnet_tcpServer_c s;
    ASSERT_EQ(s.init(0), 1);
    TESSRAnet_tcpClient_c c;
    // buf holds the overridden local name. No lookup can resolve it, so the connect succeeds
    // because the name equals the local one.
    EXPECT_EQ(c.connectToServer(buf, s.getPort()), 0);
    TESSRAtest_setLocalHostName(nullptr);
    TESSRAnet_socketbase_c::getHostName(buf, sizeof buf);
    EXPECT_STREQ(buf, real);
    TESSRAnet_tcpClient_c d;
    // With the override gone the same name belongs to no known host, and the connect must fail.
    // The fallback is thus tied to the local name and does not hide other failed lookups.
    EXPECT_LT(d.connectToServer("norv-test-host-that-does-not-resolve", s.getPort()), 0);
}

}  // namespace
