// The peer allow-list of keyhub and the daemons: on real loopback
// connections from 127.0.0.2 to a listener on 127.0.0.1, and the servers
// themselves on two hosts made of network namespaces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Norv_peers.h"
#include "TESSRAdb_server_c.h"
#include "TESSRAnet_rpcCaller_c.h"
#include "TESSRAnet_socketbase_c.h"
#include "norv_child_process.h"
#include "norv_test_paths.h"
#include "norv_two_hosts.h"
#include "norv_wire.h"

namespace {

TEST(Peers, AllowEntriesAreAddressesOrRanges) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"192.0.2.7", true},     {"10.0.0.0/8", true},   {"10.1.2.3/32", true}, {"0.0.0.0/0", true},
        {"::1", true},           {"fd00::/8", true},     {"::/0", true},        {"10.0.0.0/33", false},
        {"fd00::/129", false},   {"10.0.0.0/", false},   {"/8", false},         {"10.0.0.0/8x", false},
        {"10.0.0.0/-1", false},  {"10.0.0.0/+8", false}, {"host.example", false}, {"", false},
        {"10.0.0", false},       {"10.0.0.0/8/8", false},
    };
    for (const auto& c : cases) EXPECT_EQ(norvIsAllowEntry(c.text), c.valid) << c.text;
}

// What a viewer copy reads as "the owner's host" in a shared field.
TEST(Peers, LoopbackNamesAreLocalhostThe127NetworkAndIPv6Loopback) {
    const struct {
        const char* text;
        bool loopback;
    } cases[] = {
        {"localhost", true},   {"LocalHost", true},        {"localhost.", true},   {"127.0.0.1", true},
        {"127.1.2.3", true},   {"127.255.255.255", true},  {"::1", true},          {"0:0:0:0:0:0:0:1", true},
        {"[::1]", true},       {"[::1", false},            {"[localhost]", true},  {"[]", false},
        {"", false},           {"128.0.0.1", false},       {"126.0.0.1", false},   {"localhost.example", false},
        {"mylocalhost", false}, {"::", false},             {"::ffff:127.0.0.1", false}, {"127.0.0", false},
        {"hosta", false},      {"10.0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(norvIsLoopbackName(c.text), c.loopback) << c.text;
}

// The owner's host of a window, as its path names it.
TEST(Peers, TheHostOfAWindowPathIsWhatPrecedesTheKindAndNumber) {
    const struct {
        const char* path;
        const char* host;
    } cases[] = {
        {"hosta_snmp_query_0", "hosta"},
        {"ws-7.lab.example_snmp_query_12", "ws-7.lab.example"},
        // The last occurrence counts: a host name may hold the same text.
        {"odd_snmp_query_name_snmp_query_3", "odd_snmp_query_name"},
        {"hosta_snmp_query_", ""},
        {"hosta_snmp_query_3x", ""},
        {"_snmp_query_3", ""},
        {"hosta_tpmeter_test_0", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(norvPathHost(c.path, "%s_snmp_query_%d"), c.host) << c.path;
    EXPECT_EQ(norvPathHost("hosta_tpmeter_test_4", "%s_tpmeter_test_%d"), "hosta");
    EXPECT_EQ(norvPathHost("hosta_snmp_query_0", "no format"), "");
}

// A connection from 127.0.0.2; `accepted` is the server's end of it.
class FromAnotherLoopbackAddress : public ::testing::Test {
protected:
    void SetUp() override {
        int port = 0;
        listener = TESSRAnet_socketbase_c::listenTcp(0, "127.0.0.1", &port);
        ASSERT_GE(listener, 0);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        to.sin_port = htons((uint16_t)port);
        ASSERT_EQ(bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        accepted = accept(listener, nullptr, nullptr);  // the handshake is done: no wait
        ASSERT_GE(accepted, 0);
    }
    void TearDown() override {
        for (int fd : {accepted, client, listener})
            if (fd >= 0) close(fd);
    }
    int listener = -1, client = -1, accepted = -1;
};

TEST_F(FromAnotherLoopbackAddress, EntriesMatchTheAddressOrItsRange) {
    const struct {
        std::vector<std::string> allowed;
        bool served;
    } cases[] = {
        {{}, false},
        {{"127.0.0.1"}, false},
        {{"127.0.0.2"}, true},
        {{"127.0.0.0/30"}, true},
        {{"127.0.0.0/31"}, false},
        {{"127.0.0.3/31"}, true},  // host bits beyond the prefix do not count
        {{"10.0.0.0/8", "127.0.0.2/32"}, true},
        {{"10.0.0.0/8", "192.0.2.0/24"}, false},
        {{"::ffff:127.0.0.2"}, true},  // the IPv4-mapped form is the same address
        {{"::ffff:127.0.0.0/126"}, true},
        {{"::1"}, false},
        {{"0.0.0.0/0"}, true},
    };
    for (const auto& c : cases) {
        std::string list;
        for (const std::string& a : c.allowed) list += a + " ";
        EXPECT_EQ(norvPeerOnList(accepted, c.allowed), c.served) << "allow: " << list;
    }
    EXPECT_TRUE(norvPeerIsThisHost(accepted)) << "a loopback peer is this host";
    EXPECT_FALSE(norvPeerOnList(-1, {"0.0.0.0/0"}));
    EXPECT_FALSE(norvPeerIsThisHost(listener)) << "no peer";
    std::string address;
    EXPECT_EQ(norvCheckPeer(accepted, {"192.0.2.7"}, &address), NorvPeerCheck::ALLOWED)
        << "this host is served whatever the list says";
    EXPECT_EQ(address, "127.0.0.2");
}

// A caller that reset its connection before the server looked at it has
// gone; it was not refused.
TEST_F(FromAnotherLoopbackAddress, ACallerThatLeftIsGoneNotRefused) {
    int port = 0;
    const int other = TESSRAnet_socketbase_c::listenTcp(0, "127.0.0.1", &port);
    ASSERT_GE(other, 0);
    const int leaving = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", port);
    ASSERT_GE(leaving, 0);
    const int gone = accept(other, nullptr, nullptr);
    ASSERT_GE(gone, 0);
    linger reset{1, 0};
    setsockopt(leaving, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(leaving);
    std::string address = "stale";
    NorvPeerCheck check = NorvPeerCheck::ALLOWED;
    for (int i = 0; i < 200 && (check = norvCheckPeer(gone, {}, &address)) != NorvPeerCheck::GONE; ++i)
        usleep(10 * 1000);
    EXPECT_EQ(check, NorvPeerCheck::GONE);
    EXPECT_EQ(address, "");
    EXPECT_EQ(norvCheckPeer(accepted, {}, &address), NorvPeerCheck::ALLOWED);
    close(gone);
    close(other);
}

// ---- the daemons on two hosts ----------------------------------------------

// The port a daemon prints on its first lines after `marker`, or 0.
int portAfter(norvtest::ChildProcess& daemon, const std::string& marker) {
    std::string line;
    while (daemon.readLine(&line, 10000)) {
        const size_t at = line.find(marker);
        if (at != std::string::npos) return std::atoi(line.c_str() + at + marker.size());
    }
    return 0;
}

// True when the test daemon at host:port answers a script test (started
// without --allow-scripts, it refuses it with a notice at once); false when
// it closes the connection unanswered.
bool testDaemonAnswers(const std::string& host, int port) {
    constexpr int kScriptTest = 11, kRefused = 10;
    using norvtest::Wire;
    const std::string test = Wire().i32(kScriptTest).i32(2).nulText("s").bytes;
    const std::string request = Wire().frame(test).frame(Wire().nulText("true").bytes).bytes;
    const int fd = TESSRAnet_socketbase_c::connectTcp(host.c_str(), port);
    if (fd < 0) return false;
    std::string got;
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        pollfd p{fd, POLLIN, 0};
        char part[8];
        while (got.size() < 8 && ::poll(&p, 1, 10000) == 1) {
            const ssize_t n = ::read(fd, part, 8 - got.size());
            if (n <= 0) break;
            got.append(part, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return got.size() == 8 && norvtest::readI32(got.data() + 4) == kRefused;
}

// True when the query daemon at host:port answers an SNMP_GET (a malformed
// one, which it answers at once without asking any agent).
bool queryDaemonAnswers(const std::string& host, int port) {
    const std::string request = norvtest::Wire().i32(-1).bytes;
    TESSRAnet_rpcCaller_c caller;
    caller.init("SNMP_GET", host.c_str(), port);
    return caller.call(request.data(), static_cast<int>(request.size()), nullptr, nullptr) ==
           TESSRAnet_rpcCaller_c::OK;
}

// True when the key/value server at host:port answers a HELLO; false when it
// closes the connection unanswered.
bool keyServerAnswers(const std::string& host, int port) {
    using norvtest::Wire;
    const std::string hello = Wire().raw(std::string(1, TESSRAdb_server_c::HELLO_MESG)).i32(1).i32(0).bytes;
    const std::string frame = Wire().frame(hello).bytes;
    const int fd = TESSRAnet_socketbase_c::connectTcp(host.c_str(), port);
    if (fd < 0) return false;
    std::string got;
    if (::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())) {
        pollfd p{fd, POLLIN, 0};
        char part[5];
        while (got.size() < 5 && ::poll(&p, 1, 10000) == 1) {
            const ssize_t n = ::read(fd, part, 5 - got.size());
            if (n <= 0) break;
            got.append(part, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return got.size() == 5 && got[4] == TESSRAdb_server_c::HELLO_REPLY_MESG;
}

// A server program as the test starts it on host A, with --allow added.
struct ServerKind {
    const char* name;
    std::vector<std::string> argv;
    const char* portMarker;  // the port follows this on one of its first lines
    bool (*answers)(const std::string& host, int port);
};

// Every server on host A: A itself (loopback and its own address) is always
// served, B only when --allow names it or its range.
TEST(ServerPeers, EachServerServesItsOwnHostAndTheAllowedPeers) {
    if (!norvtest::TwoHosts::possible()) GTEST_SKIP() << "needs root, ip and unshare";
    norvtest::TwoHosts hosts;
    if (!hosts.create()) GTEST_SKIP() << "network namespaces are not available here";
    const std::string A = hosts.addressA(), B = hosts.addressB();
    const ServerKind servers[] = {
        {"key/value server", {norvtest::program("keyhub"), "--port", "0", "--bind", "0.0.0.0"}, "listening on 0.0.0.0:",
         keyServerAnswers},
        {"test daemon", {norvtest::program("benchdaemon"), "--port", "0", "--once"}, "listening on port ",
         testDaemonAnswers},
        {"query daemon", {norvtest::program("mibdaemon"), "--port", "0"}, "serving SNMP_GET on port ",
         queryDaemonAnswers},
    };
    const struct {
        const char* name;
        std::vector<std::string> allow;
        bool strangerServed;
    } cases[] = {
        {"no --allow", {}, false},
        {"another address", {"--allow", hosts.addressInSubnet(3)}, false},
        {"a range beside it", {"--allow", hosts.addressInSubnet(0) + "/31"}, false},
        {"its address", {"--allow", "192.0.2.1", "--allow", B}, true},
        {"its range", {"--allow", hosts.addressInSubnet(0) + "/30"}, true},
    };
    for (const ServerKind& server : servers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(server.name) + ", " + c.name);
            std::vector<std::string> argv = server.argv;
            argv.insert(argv.end(), c.allow.begin(), c.allow.end());
            norvtest::ChildProcess process;
            ASSERT_TRUE(process.start(hosts.in(hosts.nsA, argv))) << process.error();
            const int port = portAfter(process, server.portMarker);
            ASSERT_GT(port, 0);
            bool fromB = !c.strangerServed;
            ASSERT_TRUE(hosts.runIn(hosts.nsB, [&] { fromB = server.answers(A, port); }));
            EXPECT_EQ(fromB, c.strangerServed) << "a peer of another host";
            for (const std::string& here : {std::string("127.0.0.1"), A}) {
                bool fromHere = false;
                ASSERT_TRUE(hosts.runIn(hosts.nsA, [&] { fromHere = server.answers(here, port); }));
                EXPECT_TRUE(fromHere) << "this host through " << here;
            }
        }
    }
}

}  // namespace
