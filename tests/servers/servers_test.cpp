// The four servers (keyhub, benchdaemon, mibdaemon, tpserver) as real
// processes, against callers that are patient or slow: many connections from
// several addresses that each do what the server expects and then wait, a
// low descriptor limit, callers that trickle their message or never read.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Norv_collab_test_c.h"
#include "Norv_testDaemon_c.h"
#include "TESSRAdb_server_c.h"
#include "norv_callers.h"
#include "norv_child_process.h"
#include "norv_temp_dir.h"
#include "norv_test_paths.h"
#include "norv_two_hosts.h"
#include "norv_wire.h"
#include "tplib.h"

namespace {

using norvtest::ChildProcess;
using norvtest::Wire;
using Test_c = Norv_collab_test_c;

constexpr int kServedWithinMs = 2000;
// The query daemon's agents time out after 1 s here, without retries.
constexpr int kAgentTimeOutMs = 1000;

enum class Kind { KEYHUB, TEST_DAEMON, QUERY_DAEMON, TPSERVER };

const char* nameOf(Kind kind) {
  switch (kind) {
    case Kind::KEYHUB: return "keyhub";
    case Kind::TEST_DAEMON: return "benchdaemon";
    case Kind::QUERY_DAEMON: return "mibdaemon";
    case Kind::TPSERVER: return "tpserver";
  }
  return "";
}

std::string hello() {
  return Wire().frame(Wire().raw(std::string(1, TESSRAdb_server_c::HELLO_MESG)).i32(1).i32(0).bytes).bytes;
}

std::string scriptTest() {
  const std::vector<char> test = Test_c::packTestMessage(Test_c::IS_A_SCRIPT, "s");
  return Wire().frame(std::string(test.begin(), test.end())).frame(Wire().nulText("true").bytes).bytes;
}

std::string snmpGetCall(const std::string& args) {
  return Wire().frame(Wire().lengthText("SNMP_GET").lengthText(args).bytes).bytes;
}

std::string snmpGetOf(const std::string& agent) {
  return snmpGetCall(Wire().lengthText(agent).lengthText("public").lengthText(".1.3.6.1.2.1.1.1.0").bytes);
}

std::string connectionCheck() {
  Wire request;
  request.i32(CHECK_DEBUG_OFF);
  for (int word = 1; word < 64; ++word) request.i32(0);
  return request.bytes;
}

// A request that the server answers at once, and whether `answer` (its
// first answerSize(kind) bytes) is that answer.
std::string quickRequest(Kind kind) {
  switch (kind) {
    case Kind::KEYHUB: return hello();
    // Refused at once: the daemon runs without --allow-scripts.
    case Kind::TEST_DAEMON: return scriptTest();
    // Malformed, so answered by a worker without asking any agent.
    case Kind::QUERY_DAEMON: return snmpGetCall(Wire().i32(-1).bytes);
    case Kind::TPSERVER: return connectionCheck();
  }
  return "";
}

size_t answerSize(Kind kind) { return kind == Kind::TPSERVER ? 256 : kind == Kind::KEYHUB ? 5 : 8; }

bool isAnswer(Kind kind, const std::string& answer) {
  if (answer.size() != answerSize(kind)) return false;
  switch (kind) {
    case Kind::KEYHUB: return answer[4] == TESSRAdb_server_c::HELLO_REPLY_MESG;
    case Kind::TEST_DAEMON: return norvtest::readI32(answer.data() + 4) == Test_c::TEST_REFUSED;
    case Kind::QUERY_DAEMON: return norvtest::readI32(answer.data() + 4) == 0;  // status: answered
    case Kind::TPSERVER: return norvtest::readI32(answer.data()) == CHECK_ANSWER;
  }
  return false;
}

// The program's standard output names its port after this ("": on a line of its own).
std::string portMarker(Kind kind) {
  switch (kind) {
    case Kind::KEYHUB: return ":";
    case Kind::TEST_DAEMON: return "listening on port ";
    case Kind::QUERY_DAEMON: return "serving SNMP_GET on port ";
    case Kind::TPSERVER: return "";
  }
  return "";
}

// One of the servers as a child process on a free port, listening on every
// address of its host and serving the peers `allow` names besides its own
// host; its standard error is dropped (floods make it long), and under the
// sanitizers its resident memory is its own (no quarantine of freed blocks).
class Server {
 public:
  using Wrap = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

  bool start(Kind kind, const std::vector<std::string>& allow = {}, const Wrap& wrap = nullptr) {
    kind_ = kind;
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh", "/usr/bin/env",
                                     std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                                         ":quarantine_size_mb=0"};
    if (kind == Kind::QUERY_DAEMON) {
      // The library's agents time out after kAgentTimeOutMs, without retries.
      const std::string settings = settings_.path + "/snmp.conf";
      FILE* f = std::fopen(settings.c_str(), "w");
      if (f == nullptr) return false;
      std::fputs("mibs :\ntimeout 1\nretries 0\n", f);
      std::fclose(f);
      argv.insert(argv.end(), {"SNMPCONFPATH=" + settings_.path, "SNMP_PERSISTENT_DIR=" + settings_.path + "/persist"});
    }
    argv.push_back(norvtest::program(nameOf(kind)));
    switch (kind) {
      case Kind::KEYHUB: argv.insert(argv.end(), {"--port", "0", "--bind", "0.0.0.0"}); break;
      case Kind::TEST_DAEMON: argv.insert(argv.end(), {"--port", "0", "--once"}); break;
      case Kind::QUERY_DAEMON: argv.insert(argv.end(), {"--port", "0"}); break;
      case Kind::TPSERVER: argv.insert(argv.end(), {"--port", "0", "--bind", "0.0.0.0"}); break;
    }
    // tpserver has no allow-list: it serves whoever reaches it.
    if (kind != Kind::TPSERVER)
      for (const std::string& a : allow) argv.insert(argv.end(), {"--allow", a});
    if (!child_.start(wrap ? wrap(argv) : argv)) return false;
    const std::string marker = portMarker(kind);
    std::string line;
    while (child_.readLine(&line, 10000)) {
      const size_t at = marker.empty() ? 0 : line.rfind(marker);
      if (at == std::string::npos || line.empty()) continue;
      port_ = std::atoi(line.c_str() + at + marker.size());
      return port_ > 0;
    }
    return false;
  }
  int port() const { return port_; }
  pid_t pid() const { return child_.pid(); }
  Kind kind() const { return kind_; }

  // Sends the server's quick request from source; true once it is answered
  // within timeoutMs.
  bool serves(const std::string& source, const std::string& host, int timeoutMs) const {
    const int fd = norvtest::connectFrom(source, host, port_);
    if (fd < 0) return false;
    const bool answered = norvtest::sendAll(fd, quickRequest(kind_)) &&
                          isAnswer(kind_, norvtest::readExactly(fd, answerSize(kind_), timeoutMs));
    ::close(fd);
    return answered;
  }

 private:
  Kind kind_ = Kind::KEYHUB;
  norvtest::TempDir settings_{"norv-snmp"};
  ChildProcess child_;
  int port_ = 0;
};

// Connections that do what their server expects of a caller and then wait:
// keyhub clients that said HELLO, listening loggers (which never send),
// GETs to an agent that never answers, tpserver clients between requests.
// More of them than the server has places.
struct Patience {
  std::string bytes;
  int count;
  bool waitsForAnswer;  // the server has answered each before the good caller comes
};

Patience patienceFor(Kind kind, const std::string& silentAgent) {
  switch (kind) {
    case Kind::KEYHUB: return {hello(), 1100, true};
    case Kind::TEST_DAEMON: return {"", 64, false};
    case Kind::QUERY_DAEMON: return {snmpGetOf(silentAgent), 144, false};
    case Kind::TPSERVER: return {connectionCheck(), 16, true};
  }
  return {"", 0, false};
}

// Opens the patient connections, spread over `sources` in turn, to host:port.
std::vector<int> patientCallers(const Patience& p, const std::vector<std::string>& sources, const std::string& host,
                                int port) {
  std::vector<int> fds;
  for (int i = 0; i < p.count; ++i) {
    const int fd = norvtest::connectFrom(sources[static_cast<size_t>(i) % sources.size()], host, port);
    if (fd < 0) break;
    fds.push_back(fd);
    if (!p.bytes.empty()) norvtest::sendAll(fd, p.bytes);
  }
  // What the server answers them is taken, so that they have had their
  // answer before the good caller comes; one that got none gave way.
  const long long end = norvtest::monotonicMs() + 3000;
  for (int fd : fds)
    if (p.waitsForAnswer) norvtest::readExactly(fd, 5, static_cast<int>(std::max(1LL, end - norvtest::monotonicMs())));
  if (!p.waitsForAnswer) ::usleep(300 * 1000);  // time to take them in
  return fds;
}

void closeAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

std::vector<std::string> loopbackSources(int count) {
  std::vector<std::string> sources;
  for (int i = 0; i < count; ++i) sources.push_back("127.0.0." + std::to_string(2 + i));
  return sources;
}

int extraWaitMs(Kind kind) { return kind == Kind::QUERY_DAEMON ? kAgentTimeOutMs : 0; }

// The test process holds more connections than the usual soft limit allows.
void raiseDescriptorLimit() {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

const Kind kAllKinds[] = {Kind::KEYHUB, Kind::TEST_DAEMON, Kind::QUERY_DAEMON, Kind::TPSERVER};

// Patient callers from other addresses of this host, from one, two and
// eight addresses: a caller from 127.0.0.1 is served within 2 s (plus one agent
// time-out for the query daemon, whose workers the patient GETs hold).
TEST(Servers, PatientCallersFromOtherAddressesLockNobodyOut) {
  raiseDescriptorLimit();
  int agentPort = 0;
  const int agent = norvtest::silentUdpSocket("127.0.0.1", 0, &agentPort);
  ASSERT_GE(agent, 0);
  for (Kind kind : kAllKinds) {
    for (int addresses : {1, 2, 8}) {
      SCOPED_TRACE(std::string(nameOf(kind)) + ", patient callers from " + std::to_string(addresses) + " addresses");
      Server server;
      ASSERT_TRUE(server.start(kind));
      const Patience patience = patienceFor(kind, "127.0.0.1:" + std::to_string(agentPort));
      std::vector<int> patient = patientCallers(patience, loopbackSources(addresses), "127.0.0.1", server.port());
      ASSERT_EQ(static_cast<int>(patient.size()), patience.count);
      const long long began = norvtest::monotonicMs();
      EXPECT_TRUE(server.serves("127.0.0.1", "127.0.0.1", kServedWithinMs + extraWaitMs(kind) + 3000));
      const long long tookMs = norvtest::monotonicMs() - began;
      EXPECT_LT(tookMs, kServedWithinMs + extraWaitMs(kind));
      closeAll(patient);
    }
  }
  ::close(agent);
}

// The same from another host's addresses (not this host): each server runs
// on host A and serves host B's network. A caller from B's own address, and
// one from A itself, are served.
TEST(Servers, PatientCallersFromAnotherHostLockNobodyOut) {
  if (!norvtest::TwoHosts::possible()) GTEST_SKIP() << "needs root, ip and unshare";
  raiseDescriptorLimit();
  norvtest::TwoHosts hosts;
  if (!hosts.create()) GTEST_SKIP() << "network namespaces are not available here";
  std::vector<std::string> sources;
  for (int last = 10; last < 18; ++last) {
    sources.push_back(hosts.addressInSubnet(last));
    ASSERT_TRUE(hosts.addAddress(hosts.nsB, sources.back()));
  }
  int agentPort = 0, agent = -1;
  ASSERT_TRUE(hosts.runIn(hosts.nsA, [&] { agent = norvtest::silentUdpSocket("127.0.0.1", 0, &agentPort); }));
  ASSERT_GE(agent, 0);
  const std::string A = hosts.addressA();
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(nameOf(kind));
    Server server;
    ASSERT_TRUE(server.start(kind, {hosts.addressInSubnet(0) + "/24"},
                             [&](const std::vector<std::string>& argv) { return hosts.in(hosts.nsA, argv); }));
    const Patience patience = patienceFor(kind, "127.0.0.1:" + std::to_string(agentPort));
    std::vector<int> patient;
    ASSERT_TRUE(hosts.runIn(hosts.nsB, [&] { patient = patientCallers(patience, sources, A, server.port()); }));
    ASSERT_EQ(static_cast<int>(patient.size()), patience.count);
    const int withinMs = kServedWithinMs + extraWaitMs(kind);
    bool fromB = false, fromA = false;
    long long tookB = 0, tookA = 0;
    ASSERT_TRUE(hosts.runIn(hosts.nsB, [&] {
      const long long began = norvtest::monotonicMs();
      fromB = server.serves(hosts.addressB(), A, withinMs + 3000);
      tookB = norvtest::monotonicMs() - began;
    }));
    ASSERT_TRUE(hosts.runIn(hosts.nsA, [&] {
      const long long began = norvtest::monotonicMs();
      fromA = server.serves("127.0.0.1", "127.0.0.1", withinMs + 3000);
      tookA = norvtest::monotonicMs() - began;
    }));
    EXPECT_TRUE(fromB) << "another address of the other host";
    EXPECT_LT(tookB, withinMs);
    EXPECT_TRUE(fromA) << "this host";
    EXPECT_LT(tookA, withinMs);
    closeAll(patient);
  }
  ::close(agent);
}

// Every server with an allow-list on host A: A itself (loopback and its own
// address) is always served, B only when --allow names it or its range.
TEST(ServerPeers, EachServerServesItsOwnHostAndTheAllowedPeers) {
  if (!norvtest::TwoHosts::possible()) GTEST_SKIP() << "needs root, ip and unshare";
  norvtest::TwoHosts hosts;
  if (!hosts.create()) GTEST_SKIP() << "network namespaces are not available here";
  const std::string A = hosts.addressA(), B = hosts.addressB();
  const struct {
    const char* name;
    std::vector<std::string> allow;
    bool strangerServed;
  } cases[] = {
      {"no --allow", {}, false},
      {"another address", {hosts.addressInSubnet(3)}, false},
      {"a range beside it", {hosts.addressInSubnet(0) + "/31"}, false},
      {"its address", {"192.0.2.1", B}, true},
      {"its range", {hosts.addressInSubnet(0) + "/30"}, true},
  };
  for (Kind kind : {Kind::KEYHUB, Kind::TEST_DAEMON, Kind::QUERY_DAEMON}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(nameOf(kind)) + ", " + c.name);
      Server server;
      ASSERT_TRUE(server.start(kind, c.allow,
                               [&](const std::vector<std::string>& argv) { return hosts.in(hosts.nsA, argv); }));
      bool fromB = !c.strangerServed;
      ASSERT_TRUE(hosts.runIn(hosts.nsB, [&] { fromB = server.serves(B, A, 10000); }));
      EXPECT_EQ(fromB, c.strangerServed) << "a peer of another host";
      for (const std::string& here : {std::string("127.0.0.1"), A}) {
        bool fromHere = false;
        ASSERT_TRUE(hosts.runIn(hosts.nsA, [&] { fromHere = server.serves(here, here, 10000); }));
        EXPECT_TRUE(fromHere) << "this host through " << here;
      }
    }
  }
}

// Under a low descriptor limit, with far more connections than it has
// descriptors for, a server neither spins nor keeps a caller from another
// address out. The main job's daemons once ran a core flat out there.
TEST(Servers, AtItsDescriptorLimitNoServerSpinsOrLocksOut) {
  constexpr int kLimit = 40;
  constexpr int kWindowMs = 2000;
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(nameOf(kind));
    Server server;
    ASSERT_TRUE(server.start(kind, {}, [](const std::vector<std::string>& argv) {
      return norvtest::withDescriptorLimit(kLimit, argv);
    }));
    Patience silent{"", 3 * kLimit, false};
    std::vector<int> held = patientCallers(silent, loopbackSources(4), "127.0.0.1", server.port());
    ASSERT_EQ(static_cast<int>(held.size()), silent.count);
    const long cpuBefore = norvtest::cpuMs(server.pid());
    ::usleep(kWindowMs * 1000);
    const long cpuUsed = norvtest::cpuMs(server.pid()) - cpuBefore;
    EXPECT_LT(cpuUsed, kWindowMs / 10) << "ms of CPU in " << kWindowMs << " ms";
    const long long began = norvtest::monotonicMs();
    EXPECT_TRUE(server.serves("127.0.0.1", "127.0.0.1", kServedWithinMs + 3000));
    EXPECT_LT(norvtest::monotonicMs() - began, kServedWithinMs);
    closeAll(held);
  }
}

// The lowest descriptor number that process pid has free: with its limit
// there, it can open nothing more.
int lowestFreeDescriptor(pid_t pid) {
  std::set<int> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    open.insert(std::atoi(entry.path().filename().c_str()));
  int lowest = 0;
  while (open.count(lowest) != 0) ++lowest;
  return lowest;
}

// A server that has no descriptor left at all (its limit lowered under it
// to what it has open), with callers waiting to be accepted, rests its
// listener instead of polling it over and over; once descriptors are back,
// it serves again.
TEST(Servers, WithNoDescriptorLeftNoServerSpins) {
  constexpr int kWindowMs = 2000;
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(nameOf(kind));
    Server server;
    ASSERT_TRUE(server.start(kind));
    ASSERT_TRUE(server.serves("127.0.0.1", "127.0.0.1", kServedWithinMs + 3000)) << "it serves at first";
    rlimit had{};
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &had), 0);
    rlimit none = had;
    none.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor(server.pid()));
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &none, nullptr), 0);
    Patience waiting{"", 8, false};
    std::vector<int> held = patientCallers(waiting, loopbackSources(2), "127.0.0.1", server.port());
    ASSERT_EQ(static_cast<int>(held.size()), waiting.count) << "the callers wait in the listener's queue";
    const long cpuBefore = norvtest::cpuMs(server.pid());
    ::usleep(kWindowMs * 1000);
    const long cpuUsed = norvtest::cpuMs(server.pid()) - cpuBefore;
    EXPECT_LT(cpuUsed, kWindowMs / 10) << "ms of CPU in " << kWindowMs << " ms";
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &had, nullptr), 0);
    closeAll(held);
    EXPECT_TRUE(server.serves("127.0.0.1", "127.0.0.1", kServedWithinMs + 3000)) << "it serves again";
  }
}

// A caller that sends one byte of its request every 500 ms is cut off about
// 2 s after its first byte: the deadline runs from the first byte of a
// message, not from the latest.
TEST(Servers, ATricklingCallerIsCutOffAboutTwoSecondsAfterItsFirstByte) {
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(nameOf(kind));
    Server server;
    ASSERT_TRUE(server.start(kind));
    const std::string request = quickRequest(kind);
    const int fd = norvtest::connectFrom("127.0.0.1", "127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    const long long first = norvtest::monotonicMs();
    long long closedAfterMs = -1;
    for (size_t sent = 0; sent + 1 < request.size() && closedAfterMs < 0; ++sent) {
      pollfd p{fd, POLLIN, 0};
      char byte;
      if (!norvtest::sendAll(fd, request.substr(sent, 1)) ||
          (::poll(&p, 1, 500) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0))
        closedAfterMs = norvtest::monotonicMs() - first;
      if (norvtest::monotonicMs() - first > 6000) break;
    }
    EXPECT_GE(closedAfterMs, 1500) << "closed after " << closedAfterMs << " ms";
    EXPECT_LE(closedAfterMs, 4000);
    ::close(fd);
  }
}

// Callers that pipeline script tests (each refused with a notice) and never
// read, with a small receive buffer: the daemon's notices to them wait in
// their queues, bounded, and a caller from another address is served at
// once, every time. Notices written with a blocking write once froze the
// daemon for 2 s per such caller.
TEST(TestDaemon, CallersThatNeverReadHoldNobodyUp) {
  for (int readers : {8, 64}) {
    SCOPED_TRACE(std::to_string(readers) + " callers that never read");
    Server server;
    ASSERT_TRUE(server.start(Kind::TEST_DAEMON));
    std::vector<int> stuck;
    for (int i = 0; i < readers; ++i) {
      const int fd = norvtest::connectFrom(loopbackSources(8)[static_cast<size_t>(i % 8)], "127.0.0.1",
                                           server.port(), 1024);
      ASSERT_GE(fd, 0);
      stuck.push_back(fd);
    }
    std::string many;
    for (int i = 0; i < 200; ++i) many += scriptTest();
    const long memoryBefore = norvtest::residentKiB(server.pid());
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      while (!stop)
        for (int fd : stuck) ::send(fd, many.data(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    long long slowestMs = 0;
    int served = 0;
    for (int probe = 0; probe < 12; ++probe) {
      ::usleep(250 * 1000);
      const long long began = norvtest::monotonicMs();
      if (server.serves("127.0.0.1", "127.0.0.1", kServedWithinMs + 15000)) ++served;
      slowestMs = std::max(slowestMs, norvtest::monotonicMs() - began);
    }
    stop = true;
    flood.join();
    EXPECT_EQ(served, 12);
    EXPECT_LT(slowestMs, kServedWithinMs);
    const long grewKiB = norvtest::residentKiB(server.pid()) - memoryBefore;
    EXPECT_LT(grewKiB, readers * Norv_testDaemon_c::MAX_QUEUED_BYTES / 1024 + 16 * 1024) << "KiB";
    closeAll(stuck);
  }
}

// The caller whose test runs never gives way. With every place taken (each
// address at its share), a newcomer of a third address takes the place of
// the caller of the fullest address that made the least progress: that
// would be the sender of the running test, which sent its test first, and
// losing it ends the test.
TEST(TestDaemon, TheCallerWhoseTestRunsKeepsItsPlaceInAFullDaemon) {
  Server server;
  ASSERT_TRUE(server.start(Kind::TEST_DAEMON, {}, [](std::vector<std::string> argv) {
    argv.push_back("--allow-scripts");
    return argv;
  }));
  const int sender = norvtest::connectFrom("127.0.0.1", "127.0.0.1", server.port());
  ASSERT_GE(sender, 0);
  const std::vector<char> test = Test_c::packTestMessage(Test_c::IS_A_SCRIPT, "s");
  ASSERT_TRUE(norvtest::sendAll(
      sender, Wire().frame(std::string(test.begin(), test.end())).frame(Wire().nulText("sleep 20").bytes).bytes));
  const long long end = norvtest::monotonicMs() + 10000;
  while (norvtest::childrenOf(server.pid()).empty() && norvtest::monotonicMs() < end) ::usleep(20 * 1000);
  ASSERT_FALSE(norvtest::childrenOf(server.pid()).empty()) << "the test runs";

  // The other places: tests refused while one runs, answered (so taken in)
  // after the sender's.
  std::vector<int> others;
  for (const std::string& source : {std::string("127.0.0.1"), std::string("127.0.0.2")}) {
    const int count = Norv_testDaemon_c::MAX_CALLERS_PER_PEER - (source == "127.0.0.1" ? 1 : 0);
    std::vector<int> some = patientCallers({scriptTest(), count, true}, {source}, "127.0.0.1", server.port());
    ASSERT_EQ(static_cast<int>(some.size()), count);
    others.insert(others.end(), some.begin(), some.end());
  }
  EXPECT_TRUE(server.serves("127.0.0.3", "127.0.0.1", kServedWithinMs + 3000)) << "a caller gave way";
  EXPECT_TRUE(norvtest::peerStillConnected(sender)) << "the daemon dropped the sender of the running test";
  EXPECT_FALSE(norvtest::childrenOf(server.pid()).empty()) << "the test was ended";
  EXPECT_EQ(std::count_if(others.begin(), others.end(), norvtest::peerStillConnected),
            static_cast<long>(others.size()) - 1)
      << "one other gave way";
  closeAll(others);
  ::close(sender);
}

// A listening logger never sends a byte; a flood of silent connections from
// other addresses, and a newcomer that makes them give way, leave it its
// place.
TEST(TestDaemon, AListeningLoggerKeepsItsPlaceThroughAFlood) {
  Server server;
  ASSERT_TRUE(server.start(Kind::TEST_DAEMON));
  const int listener = norvtest::connectFrom("127.0.0.1", "127.0.0.1", server.port());
  ASSERT_GE(listener, 0);
  std::vector<int> flood = patientCallers({"", 100, false}, loopbackSources(2), "127.0.0.1", server.port());
  EXPECT_TRUE(server.serves("127.0.0.4", "127.0.0.1", kServedWithinMs));
  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "the daemon closed the listening logger";
  closeAll(flood);
  ::close(listener);
}

}  // namespace
