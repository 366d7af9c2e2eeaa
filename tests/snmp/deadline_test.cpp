// Queries that take long: an agent name that the name servers never answer
// for, and an agent whose library time-out and retries add up to more than
// the caller waits. The real mibdaemon answers the real query client in
// time, with the reason, instead of the caller giving up and blaming the
// daemon. The test is a host of its own (network and mounts), so that its
// name servers are sockets that never answer.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Norv_manage_queryMIB_c.h"
#include "Norv_snmpQueryDaemon_c.h"
#include "TESSRAnet_rpcCaller_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "TESSRAtest_hooks.h"
#include "norv_callers.h"
#include "norv_private_host.h"
#include "snmp_env.h"

namespace {

using Client = Norv_snmpQueryClient_c;
using Daemon = Norv_snmpQueryDaemon_c;
using Clock = std::chrono::steady_clock;

std::string g_error;
// Before main: unshare needs the process to have a single thread.
const bool g_privateHost = norvtest::enterPrivateNetwork(g_error) && norvtest::enterPrivateMounts(g_error);

// Two name servers that take every question and answer none, tried twice
// each with five seconds per try, for two names ("router1.corp.test", then
// "router1"): the system's resolver alone would need 40 s.
const char* const kSilentNameServers[] = {"127.0.0.2", "127.0.0.3"};

std::string resolvConf() {
  std::string out = "search corp.test\n";
  for (const char* server : kSilentNameServers) out += std::string("nameserver ") + server + "\n";
  return out + "options timeout:5 attempts:2\n";
}

class SlowQueries : public testing::Test {
 protected:
  // The name servers and the resolver's settings stay for the whole run:
  // a file laid over /etc/resolv.conf once is not laid again.
  static void SetUpTestSuite() {
    if (!g_privateHost) return;
    for (const char* address : kSilentNameServers) nameServers.push_back(norvtest::silentUdpSocket(address, 53));
    resolverHome = new snmptest::TempHome;
    std::ofstream(resolverHome->file("resolv.conf")) << resolvConf();
    resolverReady = norvtest::bindOver(resolverHome->file("resolv.conf"), "/etc/resolv.conf", g_error);
  }
  static void TearDownTestSuite() {
    for (int fd : nameServers)
      if (fd >= 0) close(fd);
    delete resolverHome;
  }

  void SetUp() override {
    ASSERT_TRUE(g_privateHost) << g_error;
    for (int fd : nameServers) ASSERT_GE(fd, 0) << "a silent name server could not be set up";
    ASSERT_TRUE(resolverReady) << g_error;
    home.writeConfig(".snmpdaemon", "127.0.0.1\n");
    home.writeConfig(".data", "Records 1\n----\nsysDescr\n.1.3.6.1.2.1.1.1.0\nh\nread-only\nDisplayString\n"
                              "mandatory\nd\n");
    const int port = snmptest::startMibdaemon(daemon, home);
    ASSERT_GT(port, 0);
    TESSRAtest_mapPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, port);
    client = std::make_unique<snmptest::OwnedQueryClient>();
    client->fillMap();
  }
  void TearDown() override { TESSRAtest_clearAll(); }

  // The status, the answer text and the seconds one query of sysDescr at
  // `agent` took.
  int query(const std::string& agent, std::string& text, double& seconds) {
    client->authenticate(agent.c_str(), snmptest::kCommunity);
    Norv_snmpObject_c object;
    object.objectName = "sysDescr";
    const auto start = Clock::now();
    const int status = client->snmpGet(object);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    text = object.objectValue;
    return status;
  }

  static std::vector<int> nameServers;
  static snmptest::TempHome* resolverHome;
  static bool resolverReady;
  snmptest::TempHome home;
  norvtest::ChildProcess daemon;
  std::unique_ptr<snmptest::OwnedQueryClient> client;
};

std::vector<int> SlowQueries::nameServers;
snmptest::TempHome* SlowQueries::resolverHome = nullptr;
bool SlowQueries::resolverReady = false;

TEST_F(SlowQueries, ANameTheNameServersNeverAnswerForIsReportedAsUnresolvedBeforeTheCallerGivesUp) {
  std::string text;
  double seconds = 0;
  EXPECT_EQ(query("router1", text, seconds), Daemon::BAD_HOSTNAME) << text;
  EXPECT_NE(text.find("The host name router1 could not be resolved within 8 s: the name servers did not answer"),
            std::string::npos)
      << text;
  EXPECT_LT(seconds, TESSRAnet_rpcCaller_c::CALL_TIMEOUT_MS / 1000.0 - 5) << "the reply came in time";
  EXPECT_GE(seconds, Daemon::RESOLVE_DEADLINE_MS / 1000.0 - 1) << "the lookup was given its time";
  std::printf("router1 with silent name servers: %.1f s\n", seconds);
  // The daemon is still there for the next query, and a numeric agent needs
  // no name server.
  const std::string deadAgent = "127.0.0.1:" + std::to_string(snmptest::freeUdpPort());
  EXPECT_EQ(query(deadAgent, text, seconds), Daemon::QUERY_TIMED_OUT) << text;
  EXPECT_LT(seconds, 5) << text;
}

// The library's own waiting as configured: four seconds and nine retries
// (40 s), and one try of 20 s, longer than the whole deadline by itself.
TEST_F(SlowQueries, AnAgentWhoseRetriesOrTimeOutWouldOutlastTheCallerIsReportedAsSilentInTime) {
  struct Setting {
    int timeoutSeconds;
    int retries;
  };
  for (const Setting setting : {Setting{4, 9}, Setting{20, 0}}) {
    SCOPED_TRACE(std::to_string(setting.timeoutSeconds) + " s, " + std::to_string(setting.retries) + " retries");
    snmptest::writeClientSettings(home, setting.timeoutSeconds, setting.retries);
    const std::string deadAgent = "127.0.0.1:" + std::to_string(snmptest::freeUdpPort());
    std::string text;
    double seconds = 0;
    EXPECT_EQ(query(deadAgent, text, seconds), Daemon::QUERY_TIMED_OUT) << text;
    EXPECT_NE(text.find("The agent " + deadAgent + " did not answer within 12 s"), std::string::npos) << text;
    EXPECT_LT(seconds, TESSRAnet_rpcCaller_c::CALL_TIMEOUT_MS / 1000.0 - 5);
    std::printf("an agent that does not answer, %d s x %d tries configured: %.1f s\n", setting.timeoutSeconds,
                setting.retries + 1, seconds);
  }
}

}  // namespace
