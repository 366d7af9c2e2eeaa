// The SNMP query daemon as a real process (mibdaemon) between the query
// client and Debian's snmpd on loopback.
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Norv_manage_queryMIB_c.h"
#include "Norv_snmpQueryDaemon_c.h"
#include "TESSRAnet_rpcCaller_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "TESSRAnet_socketbase_c.h"
#include "TESSRAtest_hooks.h"
#include "netSnmpQuery.h"
#include "norv_callers.h"
#include "norv_child_process.h"
#include "norv_test_paths.h"
#include "norv_wire.h"
#include "snmp_env.h"

namespace {

using Client = Norv_snmpQueryClient_c;
using Daemon = Norv_snmpQueryDaemon_c;
using norvtest::Wire;
using snmptest::kCommunity;

const char kTimedOut[] = "Snmp-Get Error: The query timed out";
const char kBadHost[] =
    "Snmp-Get Error: The hostname is invalid or the snmp daemon on the machine has not been started";
const char kFailed[] = "Snmp-Get Error: The variable query failed";

std::string record(const std::string& name, const std::string& oid, const std::string& syntax) {
  return "----\n" + name + "\n" + oid + "\nh\nread-only\n" + syntax + "\nmandatory\nd\n";
}

// More sub-identifiers than the library takes (128).
std::string deepOid() {
  std::string oid;
  for (int i = 0; i < 150; ++i) oid += ".1";
  return oid;
}

std::string dataFile() {
  return "Records 8\n" + record("sysDescr", ".1.3.6.1.2.1.1.1.0", "DisplayString") +
         record("sysUpTime", ".1.3.6.1.2.1.1.3.0", "TimeTicks") +
         record("ifInOctets.1", ".1.3.6.1.2.1.2.2.1.10.1", "Counter") +
         record("passCounter", snmptest::kPassCounterOid, "Counter") +
         record("passString", snmptest::kPassStringOid, "DisplayString") +
         record("unknown", ".1.3.6.1.2.1.99.0", "Counter") + record("garbage", "garbage..x", "Counter") +
         record("tooDeep", deepOid(), "Counter");
}

// Why this machine's resolver finds no IPv4 address for `name`, in the C
// library's words (which differ between a name server that says no and none
// that answers); "" when the name resolves.
std::string whyNotResolved(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(name, nullptr, &hints, &found);
  if (found) freeaddrinfo(found);
  return rc == 0 ? "" : gai_strerror(rc);
}

unsigned long numberAfter(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  return at == std::string::npos ? 0 : std::stoul(text.substr(at + marker.size()));
}

class SnmpDaemon : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    agentHome = new snmptest::TempHome;
    agent = new snmptest::Agent;
    agentUp = agent->start(*agentHome);
  }
  static void TearDownTestSuite() {
    delete agent;
    delete agentHome;
  }

  void SetUp() override {
    ASSERT_TRUE(agentUp);
    home.writeConfig(".snmpdaemon", "localhost\n");
    home.writeConfig(".data", dataFile());
    port = snmptest::startMibdaemon(daemon, home, extraArgs());
    ASSERT_GT(port, 0);
    TESSRAtest_mapPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, port);
    client = std::make_unique<snmptest::OwnedQueryClient>();
    client->fillMap();
    client->authenticate(agent->address().c_str(), kCommunity);
  }
  void TearDown() override { TESSRAtest_clearAll(); }
  virtual std::vector<std::string> extraArgs() { return {}; }

  int get(const std::string& name, Norv_snmpObject_c& object) {
    object.objectName = name;
    return client->snmpGet(object);
  }

  struct Reply {
    int status = -99;
    std::string text;
  };
  // One SNMP_GET with these texts, as any caller may send them.
  Reply rawCall(const std::string& host, const std::string& oid) {
    const std::string request = Wire().lengthText(host).lengthText(kCommunity).lengthText(oid).bytes;
    TESSRAnet_rpcCaller_c caller;
    caller.init("SNMP_GET", "127.0.0.1", TESSRAnet_rpcManager_c::DEFAULT_PORT);
    char* out = nullptr;
    int length = 0;
    Reply reply;
    if (caller.call(request.data(), static_cast<int>(request.size()), &out, &length) != TESSRAnet_rpcCaller_c::OK)
      return reply;
    std::unique_ptr<char[]> owned(out);
    if (length < 12) return reply;
    reply.status = norvtest::readI32(out);
    reply.text.assign(out + 12, static_cast<size_t>(length - 12));
    return reply;
  }

  static snmptest::TempHome* agentHome;
  static snmptest::Agent* agent;
  static bool agentUp;
  snmptest::TempHome home;
  norvtest::ChildProcess daemon;
  int port = 0;
  std::unique_ptr<snmptest::OwnedQueryClient> client;
};

snmptest::TempHome* SnmpDaemon::agentHome = nullptr;
snmptest::Agent* SnmpDaemon::agent = nullptr;
bool SnmpDaemon::agentUp = false;

TEST_F(SnmpDaemon, AnswersOfTheAgentArriveValidWithTheirCounter) {
  Norv_snmpObject_c descr, upTime, octets, counter, text;
  ASSERT_EQ(get("sysDescr", descr), Daemon::VALID);
  EXPECT_NE(descr.objectValue.find("STRING: \"NorvTestAgent\""), std::string::npos) << descr.objectValue;

  ASSERT_EQ(get("sysUpTime", upTime), Daemon::VALID);
  EXPECT_NE(upTime.objectValue.find("Timeticks: ("), std::string::npos) << upTime.objectValue;
  EXPECT_EQ(client->getCounterVal(), numberAfter(upTime.objectValue, "Timeticks: ("));

  ASSERT_EQ(get("ifInOctets.1", octets), Daemon::VALID);
  EXPECT_NE(octets.objectValue.find("Counter32: "), std::string::npos) << octets.objectValue;
  EXPECT_EQ(client->getCounterVal(), numberAfter(octets.objectValue, "Counter32: "));
  EXPECT_EQ(octets.objectSyntax, "Counter");

  ASSERT_EQ(get("passCounter", counter), Daemon::VALID);
  EXPECT_NE(counter.objectValue.find("Counter32: 4294967000"), std::string::npos) << counter.objectValue;
  EXPECT_EQ(client->getCounterVal(), snmptest::kPassCounterValue);

  ASSERT_EQ(get("passString", text), Daemon::VALID);
  EXPECT_NE(text.objectValue.find("STRING: \"hello world\""), std::string::npos) << text.objectValue;
  EXPECT_EQ(client->getCounterVal(), 0u) << "a string answer carries the counter 0";

  const std::string out = snmptest::drainOutput(daemon);
  EXPECT_NE(out.find("Counter  -4294967000"), std::string::npos) << out;
  EXPECT_NE(out.find("value #1 is a string: hello world"), std::string::npos) << out;
  EXPECT_NE(out.find("Sending request to " + agent->address() + "s"), std::string::npos) << out;
  EXPECT_EQ(out.find(kCommunity), std::string::npos) << out;
}

TEST_F(SnmpDaemon, FailuresGetTheirOwnStatus) {
  Norv_snmpObject_c seed;
  ASSERT_EQ(get("passCounter", seed), Daemon::VALID);
  struct Case {
    const char* what;
    std::string host, community, variable;
    int result;
    std::string value;  // the error line and, below it, the daemon's own text
  };
  const std::string deadAgent = "127.0.0.1:" + std::to_string(snmptest::freeUdpPort());
  const char kUnresolvable[] = "no-such-agent.invalid";
  const std::string resolverSays = whyNotResolved(kUnresolvable);
  ASSERT_NE(resolverSays, "") << kUnresolvable << " resolves on this machine";
  const std::string notNumeric =
      "\nThe object identifier is not numeric dotted text of at most 128 sub-identifiers, each below 4294967296";
  const std::vector<Case> cases = {
      {"wrong community", agent->address(), "wrongComm", "sysDescr", Daemon::QUERY_TIMED_OUT,
       std::string(kTimedOut) + "\nThe agent " + agent->address() + " did not answer within 1 s"},
      {"no agent on the port", deadAgent, kCommunity, "sysDescr", Daemon::QUERY_TIMED_OUT,
       std::string(kTimedOut) + "\nThe agent " + deadAgent + " did not answer within 1 s"},
      {"name the agent does not know", agent->address(), kCommunity, "unknown", Daemon::QUERY_FAILED,
       std::string(kFailed) + "\nError in packet\nReason: (noSuchName) There is no such variable name in this MIB."},
      {"unparsable object identifier", agent->address(), kCommunity, "garbage", Daemon::QUERY_FAILED,
       kFailed + notNumeric},
      {"object identifier too long", agent->address(), kCommunity, "tooDeep", Daemon::QUERY_FAILED,
       kFailed + notNumeric},
      {"host that does not resolve", kUnresolvable, kCommunity, "sysDescr", Daemon::BAD_HOSTNAME,
       std::string(kBadHost) + "\nThe host name " + kUnresolvable + " does not resolve (" + resolverSays + ")"},
      {"command characters", "a;b", kCommunity, "sysDescr", Daemon::BAD_HOSTNAME, kBadHost},
      {"two ports", "host:port:x", kCommunity, "sysDescr", Daemon::BAD_HOSTNAME, kBadHost},
      {"empty host", "", kCommunity, "sysDescr", Daemon::BAD_HOSTNAME, kBadHost},
      {"another transport", "tcp:127.0.0.1:1", kCommunity, "sysDescr", Daemon::BAD_HOSTNAME, kBadHost},
      {"a local socket", "unix:/tmp/x", kCommunity, "sysDescr", Daemon::BAD_HOSTNAME, kBadHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client->authenticate(c.host.c_str(), c.community.c_str());
    Norv_snmpObject_c object;
    EXPECT_EQ(get(c.variable, object), c.result);
    EXPECT_EQ(object.objectValue, c.value);
    EXPECT_EQ(client->getCounterVal(), snmptest::kPassCounterValue);
  }
  const std::string out = snmptest::drainOutput(daemon);
  EXPECT_EQ(out.find(kCommunity), std::string::npos) << out;
  EXPECT_EQ(out.find("wrongComm"), std::string::npos) << out;
}

// Identifiers and agent names that are not what the daemon takes never reach
// the SNMP library (its parser over-read on the first one; the transports
// opened TLS and local-socket sessions): each is answered at once with a
// non-VALID status, and the daemon prints no GET for any of them.
TEST_F(SnmpDaemon, UncheckedInputIsRefusedAtOnce) {
  std::string deep129 = "1";
  for (int i = 1; i < 129; ++i) deep129 += ".1";
  struct Case {
    std::string host, oid;
    int status;
  };
  const std::vector<Case> cases = {
      {agent->address(), "1.3.6.1.2.1.1.'.0", Daemon::QUERY_FAILED},
      {agent->address(), deep129, Daemon::QUERY_FAILED},
      {agent->address(), "1.3.6.1.2.1.1.4294967296", Daemon::QUERY_FAILED},
      {agent->address(), "SNMPv2-MIB::sysDescr.0", Daemon::QUERY_FAILED},
      {agent->address(), "1.3.6.1.2.1.1.1.0 ", Daemon::QUERY_FAILED},
      {"tcp:1", ".1.3.6.1.2.1.1.1.0", Daemon::BAD_HOSTNAME},
      {"unix:1", ".1.3.6.1.2.1.1.1.0", Daemon::BAD_HOSTNAME},
      {"dtlsudp:1", ".1.3.6.1.2.1.1.1.0", Daemon::BAD_HOSTNAME},
      {"tls:1", ".1.3.6.1.2.1.1.1.0", Daemon::BAD_HOSTNAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.oid);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rawCall(c.host, c.oid).status, c.status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900))
        << "answered before the library's 1 s time-out could pass";
  }
  // The limits themselves are accepted: the agent answers (no such name).
  std::string deep128 = "1";
  for (int i = 1; i < 128; ++i) deep128 += ".1";
  for (const std::string& oid : {deep128, std::string("1.3.6.1.2.1.1.4294967295")}) {
    const Reply reply = rawCall(agent->address(), oid);
    EXPECT_EQ(reply.status, Daemon::QUERY_FAILED) << oid;
    EXPECT_NE(reply.text.find("Reason: (noSuchName)"), std::string::npos) << reply.text;
  }
  const std::string out = snmptest::drainOutput(daemon);
  size_t gets = 0;
  for (size_t at = out.find("GET of "); at != std::string::npos; at = out.find("GET of ", at + 1)) ++gets;
  EXPECT_EQ(gets, 2u) << out;
}

TEST_F(SnmpDaemon, MalformedRequestsAreRefusedAndServingGoesOn) {
  const std::vector<std::string> requests = {
      Wire().i32(-1).lengthText(kCommunity).lengthText(".1.3.6.1.2.1.1.1.0").bytes,
      Wire().lengthText(agent->address()).i32(0x7fffffff).bytes,
      "",
  };
  for (const std::string& request : requests) {
    TESSRAnet_rpcCaller_c caller;
    caller.init("SNMP_GET", "127.0.0.1", TESSRAnet_rpcManager_c::DEFAULT_PORT);
    char* reply = nullptr;
    int length = 0;
    ASSERT_EQ(caller.call(request.data(), static_cast<int>(request.size()), &reply, &length),
              TESSRAnet_rpcCaller_c::OK);
    EXPECT_EQ(std::string(reply, length), Wire().i32(Daemon::QUERY_FAILED).i32(0).i32(0).bytes);
    delete[] reply;
  }
  // A request beyond what the daemon reads at all is dropped unanswered.
  const std::string huge = Wire().lengthText(std::string(100000, 'a')).lengthText(kCommunity).lengthText(".1.3").bytes;
  TESSRAnet_rpcCaller_c caller;
  caller.init("SNMP_GET", "127.0.0.1", TESSRAnet_rpcManager_c::DEFAULT_PORT);
  char* reply = nullptr;
  int length = 0;
  EXPECT_EQ(caller.call(huge.data(), static_cast<int>(huge.size()), &reply, &length), TESSRAnet_rpcCaller_c::FAILED);
  Norv_snmpObject_c object;
  EXPECT_EQ(get("sysDescr", object), Daemon::VALID);
}

// Callers that connect and then send half a request, or nothing, are held
// side by side with everyone else and dropped after their deadlines; a
// well-behaved caller is served meanwhile.
TEST_F(SnmpDaemon, HeldConnectionsDoNotKeepAWellBehavedCallerWaiting) {
  struct Case {
    const char* what;
    int connections;
    bool halfSent;
  };
  for (const Case& c : {Case{"100 half-sent requests", 100, true}, Case{"300 idle connections", 300, false}}) {
    SCOPED_TRACE(c.what);
    std::vector<int> held;
    for (int i = 0; i < c.connections; ++i) {
      const int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", port);
      ASSERT_GE(fd, 0);
      held.push_back(fd);
      if (c.halfSent) {
        const std::string half = Wire().i32(100).raw(std::string(50, 'x')).bytes;
        ASSERT_EQ(send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
      }
    }
    const auto start = std::chrono::steady_clock::now();
    Norv_snmpObject_c object;
    EXPECT_EQ(get("sysDescr", object), Daemon::VALID);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Every held connection is closed by the daemon within its deadlines.
    const int limitMs = TESSRAnet_rpcManager_c::IDLE_TIMEOUT_MS + TESSRAnet_rpcManager_c::REQUEST_TIMEOUT_MS + 3000;
    EXPECT_EQ(norvtest::stillOpenAfter(held, limitMs), 0);
    for (int fd : held) close(fd);
  }
}

// A GET to an agent that does not answer takes the library's time-out (1 s
// here); other callers are served meanwhile.
TEST_F(SnmpDaemon, SlowGetsDoNotHoldOtherCallers) {
  const std::string deadAgent = "127.0.0.1:" + std::to_string(snmptest::freeUdpPort());
  constexpr int kSlow = 6;
  std::vector<std::thread> slow;
  std::vector<int> statuses(kSlow, -99);
  for (int i = 0; i < kSlow; ++i)
    slow.emplace_back([&, i] { statuses[i] = rawCall(deadAgent, ".1.3.6.1.2.1.1.1.0").status; });
  // Wait until the daemon has begun every slow GET.
  int begun = 0;
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (begun < kSlow && std::chrono::steady_clock::now() < until && daemon.readLine(&line, 1000))
    if (line.find("GET of") != std::string::npos && line.find(deadAgent) != std::string::npos) ++begun;
  EXPECT_EQ(begun, kSlow);
  const auto start = std::chrono::steady_clock::now();
  Norv_snmpObject_c object;
  EXPECT_EQ(get("sysDescr", object), Daemon::VALID);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  for (std::thread& t : slow) t.join();
  for (int status : statuses) EXPECT_EQ(status, Daemon::QUERY_TIMED_OUT);
}

// An SNMP_GET of sysDescr at `agent`, sent straight over TCP from the local
// address `source`; the connection, -1 when it could not be sent.
int sendGetFrom(const std::string& source, int port, const std::string& agent) {
  const int fd = norvtest::connectFrom(source, "127.0.0.1", port);
  const std::string args = Wire().lengthText(agent).lengthText(kCommunity).lengthText(".1.3.6.1.2.1.1.1.0").bytes;
  if (fd >= 0 && norvtest::sendAll(fd, Wire().frame(Wire().lengthText("SNMP_GET").lengthText(args).bytes).bytes))
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The daemon's status in the reply on fd (closed then); -99 when no whole
// reply came within timeoutMs.
int replyStatus(int fd, int timeoutMs) {
  const long long end = norvtest::monotonicMs() + timeoutMs;
  auto left = [&] { return static_cast<int>(std::max(1LL, end - norvtest::monotonicMs())); };
  // The call's frame: length, call status, handler result, reply length, reply.
  const std::string head = norvtest::readExactly(fd, 16, left());
  const bool answered = head.size() == 16 && norvtest::readI32(head.data() + 4) == 0;
  const int length = answered ? norvtest::readI32(head.data() + 12) : -1;
  int status = -99;
  if (length >= 12 && length <= Daemon::ANSWER_SIZE + 12) {
    const std::string reply = norvtest::readExactly(fd, static_cast<size_t>(length), left());
    if (reply.size() == static_cast<size_t>(length)) status = norvtest::readI32(reply.data());
  }
  close(fd);
  return status;
}

// 32 callers from 32 addresses each ask an agent that never answers (named
// three ways: with and without "udp:", on two of its host's ports). GETs to
// one agent run in at most half of the daemon's workers, so a GET to the
// healthy agent, from another address and from this host, is answered at
// once. Once every worker went to the silent agent, and such a GET waited
// two agent time-outs behind the others.
TEST_F(SnmpDaemon, CallersOfASilentAgentLeaveWorkersForGetsToOtherAgents) {
  constexpr int kAgentTimeOutMs = 1000;  // the daemon's settings here: 1 s, no retries
  constexpr int kCallers = 32;
  int firstPort = 0, secondPort = 0;
  const int first = norvtest::silentUdpSocket("127.0.0.9", 0, &firstPort);
  const int second = norvtest::silentUdpSocket("127.0.0.9", 0, &secondPort);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  const std::string names[] = {"127.0.0.9:" + std::to_string(firstPort), "udp:127.0.0.9:" + std::to_string(firstPort),
                               "127.0.0.9:" + std::to_string(secondPort)};
  std::vector<int> silent;
  for (int i = 0; i < kCallers; ++i) {
    silent.push_back(sendGetFrom("127.0.0." + std::to_string(20 + i), port, names[i % 3]));
    ASSERT_GE(silent.back(), 0);
  }
  // Until the daemon has begun its share of them.
  int begun = 0;
  std::string line;
  while (begun < TESSRAnet_rpcManager_c::MAX_WORKERS / 2 && daemon.readLine(&line, 10000))
    if (line.find("GET of") != std::string::npos && line.find("127.0.0.9") != std::string::npos) ++begun;
  ASSERT_EQ(begun, TESSRAnet_rpcManager_c::MAX_WORKERS / 2);
  // Both under the attack: sent together, each timed until its reply is read.
  const long long sent = norvtest::monotonicMs();
  const std::vector<std::string> good = {"127.0.0.100", "127.0.0.1"};
  std::vector<int> fds;
  for (const std::string& source : good) fds.push_back(sendGetFrom(source, port, agent->address()));
  for (size_t i = 0; i < good.size(); ++i) {
    SCOPED_TRACE("a GET to the healthy agent from " + good[i]);
    ASSERT_GE(fds[i], 0);
    EXPECT_EQ(replyStatus(fds[i], 3 * kAgentTimeOutMs + 5000), Daemon::VALID);
    const long long tookMs = norvtest::monotonicMs() - sent;
    std::printf("a GET to the healthy agent from %s: %lld ms\n", good[i].c_str(), tookMs);
    EXPECT_LT(tookMs, kAgentTimeOutMs / 2);
  }
  // Each silent GET waited its turn, none was lost.
  for (int fd : silent) EXPECT_EQ(replyStatus(fd, kCallers * kAgentTimeOutMs + 10000), Daemon::QUERY_TIMED_OUT);
  close(first);
  close(second);
}

TEST_F(SnmpDaemon, DaemonThatIsGoneLeavesTheOldValue) {
  Norv_snmpObject_c object;
  ASSERT_EQ(get("passCounter", object), Daemon::VALID);
  const std::string before = object.objectValue;
  daemon.terminate();
  EXPECT_EQ(get("passCounter", object), Client::DAEMON_NOT_RUNNING);
  EXPECT_EQ(object.objectValue, before);
  EXPECT_EQ(client->getCounterVal(), snmptest::kPassCounterValue);
}

// The GET itself in this process, so that the sanitizers see the library's
// buffers and the answer text's bound.
TEST_F(SnmpDaemon, GetInThisProcessStaysInsideTheAnswerText) {
  snmptest::useClientSettings(*agentHome);
  struct Case {
    std::string host, community, oid;
    int status;
    long counter;
    std::string text;  // a part of the answer text
  };
  const std::vector<Case> cases = {
      {agent->address(), kCommunity, snmptest::kPassCounterOid, Daemon::VALID,
       static_cast<long>(snmptest::kPassCounterValue), "Counter32: 4294967000"},
      {agent->address(), kCommunity, snmptest::kPassStringOid, Daemon::VALID, 0, "STRING: \"hello world\""},
      {agent->address(), kCommunity, ".1.3.6.1.2.1.99.0", Daemon::QUERY_FAILED, 0,
       "Error in packet\nReason: (noSuchName)"},
      {agent->address(), "wrongComm", ".1.3.6.1.2.1.1.1.0", Daemon::QUERY_TIMED_OUT, 0,
       "The agent " + agent->address() + " did not answer within 1 s"},
      {"a;b", kCommunity, ".1.3.6.1.2.1.1.1.0", Daemon::BAD_HOSTNAME, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid + " at " + c.host);
    std::vector<char> answer(Daemon::ANSWER_SIZE, 'z');
    long counter = 99;
    std::string host = c.host, community = c.community, oid = c.oid;
    EXPECT_EQ(netSnmpGet(answer.data(), &counter, &host[0], &community[0], &oid[0]), c.status);
    EXPECT_EQ(counter, c.counter);
    const std::string text(answer.data());
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    if (c.text.empty()) {
      EXPECT_EQ(text, "");
    }
  }
  std::vector<char> answer(Daemon::ANSWER_SIZE + 16, 'z');
  long counter = 0;
  std::string host = agent->address(), community = kCommunity, oid = snmptest::kPassLongStringOid;
  ASSERT_EQ(netSnmpGet(answer.data(), &counter, &host[0], &community[0], &oid[0]), Daemon::VALID);
  EXPECT_EQ(std::string(answer.data()).size(), static_cast<size_t>(Daemon::ANSWER_SIZE - 1));
  EXPECT_EQ(answer[Daemon::ANSWER_SIZE], 'z') << "nothing written past the answer text";
}

TEST(Mibdaemon, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // A port another listener holds: the daemon cannot start.
  const int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
  const std::vector<Case> cases = {
      {{"--port", std::to_string(ntohs(a.sin_port))}, 1},
      {{"--help"}, 0},
      {{"--allow", "not-an-address", "--port", "0"}, 2},
      {{"--port", "70000"}, 2},
      {{"--bogus"}, 2},
  };
  for (const Case& c : cases) {
    norvtest::ChildProcess child;
    std::vector<std::string> argv = {norvtest::program("mibdaemon")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(child.start(argv));
    EXPECT_EQ(child.wait(10000), c.status) << c.args[0];
  }
  close(busy);
}

}  // namespace
