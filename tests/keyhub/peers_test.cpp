// The peer allow-list of keyhub and the daemons, on real loopback
// connections from 127.0.0.2 to a listener on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Norv_peers.h"
#include "TESSRAnet_socketbase_c.h"

namespace {

// Checks the text rules first and then the socket rules that build on them. The table tests are
// pure string checks: which allow entries parse, which names mean loopback, and which host a
// window path carries. The fixture tests then hand an accepted socket to the peer functions, so
// the address they judge comes from the kernel and not from a string. Matching against the list
// alone is tested apart from the full check, which also serves this host. Each fixture test gets a
// fresh listener, client and accepted socket.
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
    // EXPECT, not ASSERT, lets the remaining rows run after a failure; the streamed text tells
    // which row failed.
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
    // A format without the host and number places yields an empty host, just as a path that does
    // not fit its format does.
    EXPECT_EQ(norvPathHost("hosta_snmp_query_0", "no format"), "");
}

// A connection from 127.0.0.2; `accepted` is the server's end of it.
class FromAnotherLoopbackAddress : public ::testing::Test {
protected:
    void SetUp() override {
        int port = 0;
        // Port 0 lets the kernel pick a free port, which comes back through `port` for the connect
        // below.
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
    // Runs even when an ASSERT in SetUp stopped it halfway, so descriptors still at -1 are
    // skipped.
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
    // Even a list that admits every IPv4 address matches nothing without a valid socket.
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
    // A second listener keeps the fixture's own connection alive for the comparison at the end.
    int port = 0;
    const int other = TESSRAnet_socketbase_c::listenTcp(0, "127.0.0.1", &port);
    ASSERT_GE(other, 0);
    const int leaving = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", port);
    ASSERT_GE(leaving, 0);
    const int gone = accept(other, nullptr, nullptr);
    ASSERT_GE(gone, 0);
    // Linger on with zero seconds makes close send a reset instead of an orderly end, after which
    // the accepted socket no longer has a peer.
    linger reset{1, 0};
    setsockopt(leaving, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(leaving);
    // A non-empty start value shows that the check clears the address.
    std::string address = "stale";
    NorvPeerCheck check = NorvPeerCheck::ALLOWED;
    // The reset may not have been processed at the first look, so this polls up to 200 times 10
    // ms, about two seconds.
    for (int i = 0; i < 200 && (check = norvCheckPeer(gone, {}, &address)) != NorvPeerCheck::GONE; ++i)
        usleep(10 * 1000);
    EXPECT_EQ(check, NorvPeerCheck::GONE);
    EXPECT_EQ(address, "");
    // The same empty list still allows the live connection, so the earlier result came from the
    // reset and not from the list.
    EXPECT_EQ(norvCheckPeer(accepted, {}, &address), NorvPeerCheck::ALLOWED);
    close(gone);
    close(other);
}

}  // namespace
