// The link between the SNMP query client and its graph programs: the
// window side against a capturing stand-in for mibgraph, the graph side
// against a test that plays the window, and the polling arithmetic against
// a scripted SNMP query daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Norv_dialog.h"
#include "Norv_manage_queryMIB_c.h"
#include "Norv_snmpQueryDaemon_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "TESSRAnet_tcpClient_c.h"
#include "TESSRAnet_tcpServer_c.h"
#include "TESSRAtest_hooks.h"
#include "graphlink_env.h"
#include "norv_files.h"
#include "norv_poll.h"
#include "norv_wire.h"
#include "snmp_env.h"

using norvtest::Wire;
using Client = Norv_snmpQueryClient_c;
using Daemon = Norv_snmpQueryDaemon_c;

namespace {

constexpr int kWaitMs = 30000;

// The window side's view of a client: its table, for checking.
class WindowClient : public Client {
 public:
  TESSRAnet_tcpClient_c* link(int i) const { return sendClients[i]; }
};

// Fixture for the window side: each test gets its own home directory, free listening ports instead
// of the fixed range, and the dialogs' texts collected in `messages` instead of being shown.
class WindowSide : public testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, and the whole range is mapped because each start
    // may take another port of the counter.
    for (int p = Client::DEFAULT_RUNSCRIBE_PORT; p <= Client::LAST_RUNSCRIBE_PORT; ++p) TESSRAtest_mapListenPort(p, 0);
    home.writeConfig(".snmpdaemon", "127.0.0.1\n");
    norvSetDialogHooks([this](const std::string& text) { messages.push_back(text); }, nullptr);
  }
  void TearDown() override {
    // The hook holds `this`, so it must be gone before the fixture is destroyed; the port mappings
    // would otherwise also reach into the next test.
    norvSetDialogHooks(nullptr, nullptr);
    TESSRAtest_clearAll();
  }
  void useCapture() const { std::filesystem::create_symlink(CAPTURE_GRAPH, home.file("mibgraph")); }
  // What the stand-in started on that link's port received, once it ended.
  std::string captured(int port) const {
    const std::string path = home.file("capture-" + std::to_string(port) + ".bin");
    EXPECT_TRUE(graphlinktest::waitForFile(path, kWaitMs)) << path;
    return norvtest::readFile(path);
  }
  bool hasCapture(int port) const { return std::filesystem::exists(home.file("capture-" + std::to_string(port) + ".bin")); }
  pid_t pidOf(int port) const {
    const std::string path = home.file("pid-" + std::to_string(port) + ".txt");
    graphlinktest::waitForFile(path, kWaitMs);
    // Text without a number gives 0. Callers check for a positive pid before they signal it, since
    // kill with pid 0 would hit the test's own process group.
    return std::atoi(norvtest::readFile(path).c_str());
  }
  // The port the stand-in was started with: the listener's real port, which
  // the counter remap makes a free one.
  int startedPort(WindowClient& c) const { return TESSRAtest_boundPort(c.getPortToLog()); }

  snmptest::TempHome home;
  std::vector<std::string> messages;
};

// Builds the bytes expected on the link: six integers, then the texts. The variable's size stands
// second in the header, but its text comes last. For ifInOctets.1 the sizes are 13 for the name
// (12 and the NUL) and 38 for the title (25 + 12 + 1).
std::string handOver(const std::string& var, const std::string& path, const std::string& host,
                     const std::string& community) {
  const std::string title = "SNMP Monitor: variable-> " + var;
  // An absent text has size 0 and sends no bytes at all, not even a NUL; a present one counts its
  // NUL.
  auto size = [](const std::string& s) { return s.empty() ? 0 : static_cast<int>(s.size()) + 1; };
  Wire w;
  w.i32(1).i32(static_cast<int>(var.size()) + 1).i32(static_cast<int>(title.size()) + 1);
  w.i32(size(path)).i32(size(host)).i32(size(community));
  w.nulText(title);
  for (const std::string* s : {&path, &host, &community})
    if (!s->empty()) w.nulText(*s);
  w.nulText(var);
  return w.bytes;
}

// A command is a bare integer without a size, so it can follow directly on the last text of the
// hand-over.
const std::string kKill = Wire().i32(Client::KILL_TEST).bytes;

TEST_F(WindowSide, HandOverAndKillAreSentByteForByte) {
  useCapture();
  struct Case {
    const char* what;
    const char* path;
    const char* host;
    const char* community;
  };
  const Case cases[] = {
      {"a window with path, agent and community", "vm_snmp_query_0", "udp:127.0.0.1:1161", "s3cret"},
      {"a viewer copy that never made a query", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowClient client;
    // Null fields skip the setters altogether, so the second case shows what a client sends when
    // path, host and community were never set; the expected bytes then carry three zero sizes.
    if (c.path) client.setThePath(c.path);
    if (c.host) client.authenticate(c.host, c.community);
    char var[] = "ifInOctets.1";
    ASSERT_EQ(client.startMonitoring(var), 1) << client.lastError();
    const int port = startedPort(client);
    EXPECT_EQ(client.getNoClients(), 1);
    client.stopMonitoring(var);
    EXPECT_EQ(captured(port), handOver(var, c.path ? c.path : "", c.host ? c.host : "", c.community ? c.community : "") + kKill);
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(WindowSide, KillGoesToTheNewestLiveGraphProgramOfTheVariable) {
  useCapture();
  WindowClient client;
  char var[] = "ifInOctets.1";
  char other[] = "ifOutOctets.1";
  char never[] = "sysUpTime";
  // Stdout is captured over the whole test, so that the check near the end covers every stop,
  // including those with nothing left to kill.
  testing::internal::CaptureStdout();
  client.stopMonitoring(var);  // before any start: nothing at all
  ASSERT_EQ(client.startMonitoring(var), 1);
  // The client reports only the port of its latest start, so each port has to be read before the
  // next start replaces it.
  const int first = startedPort(client);
  ASSERT_EQ(client.startMonitoring(var), 1);
  const int second = startedPort(client);
  ASSERT_EQ(client.startMonitoring(other), 1);
  const int third = startedPort(client);
  // The two programs of `var` came first, at 0 and 1, and the search gives the newer one although
  // `other` was started after it.
  EXPECT_EQ(client.retIndex(var), 1);
  EXPECT_EQ(client.retIndex(never), -1);

  client.stopMonitoring(var);
  EXPECT_EQ(captured(second), handOver(var, "", "", "") + kKill);
  EXPECT_FALSE(hasCapture(first));

  // A graph program that has gone is skipped.
  ASSERT_EQ(client.startMonitoring(var), 1);
  const int fourth = startedPort(client);
  const pid_t gone = pidOf(fourth);
  ASSERT_GT(gone, 0);
  ::kill(gone, SIGKILL);
  // The process must have ended before the stop below; while it still lives it is the newest
  // program of the variable and would rightly get the kill.
  ASSERT_TRUE(norvtest::pollUntil([&] { return norvtest::processEnded(gone); }, kWaitMs));
  client.stopMonitoring(var);
  EXPECT_EQ(captured(first), handOver(var, "", "", "") + kKill);

  client.stopMonitoring(var);    // none live any more
  client.stopMonitoring(never);  // never started
  EXPECT_EQ(client.retIndex(var), -1);
  // Killed and gone, their entries are free: only `other` still runs.
  EXPECT_EQ(client.getNoClients(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("Error sending Kill"), std::string::npos);
  EXPECT_FALSE(hasCapture(third));
  // `other` was started third and is now found at 0: the table closes its gaps, so an index is
  // good only until entries are released.
  EXPECT_EQ(client.retIndex(other), 0);
}

TEST_F(WindowSide, AFullTableRefusesFurtherStartsWithoutStartingAProgram) {
  useCapture();
  WindowClient client;
  char var[] = "ifInOctets.1";
  for (int i = 0; i < Client::MAX_MONITORS; ++i) ASSERT_EQ(client.startMonitoring(var), 1) << i;
  // Taken after the last start that succeeds, so that any port drawn by the refused one would show
  // as a changed counter file.
  const std::string counter = norvtest::readFile(home.file("CONFIG/.currentLoggers"));
  EXPECT_EQ(client.startMonitoring(var), 0);
  EXPECT_EQ(client.getNoClients(), Client::MAX_MONITORS);
  EXPECT_EQ(norvtest::readFile(home.file("CONFIG/.currentLoggers")), counter) << "no port was taken";
  norvFlushDialogs();
  ASSERT_EQ(messages.size(), 1u);
  // The number is literal here, so it has to follow if the limit in the message changes.
  EXPECT_NE(messages[0].find("No more than 35 variables"), std::string::npos) << messages[0];
  // The newest of them still takes the kill.
  EXPECT_EQ(client.retIndex(var), Client::MAX_MONITORS - 1);

  // The table bounds what runs at once: a graph program killed, and one
  // that ended by itself, each free a place for a new start.
  const int newest = startedPort(client);
  client.stopMonitoring(var);
  EXPECT_EQ(captured(newest), handOver(var, "", "", "") + kKill);
  EXPECT_EQ(client.getNoClients(), Client::MAX_MONITORS - 1);
  ASSERT_EQ(client.startMonitoring(var), 1) << client.lastError();
  const pid_t gone = pidOf(startedPort(client));
  ASSERT_GT(gone, 0);
  ::kill(gone, SIGKILL);
  // Unlike the program killed through the client, this one dies unannounced. The pause gives it
  // time to end; noticing that is left to the next start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(client.startMonitoring(var), 1) << client.lastError();
  // The table was full again before the signal, so the count can stay at the limit only if the
  // start released the dead program's entry and then added its own.
  EXPECT_EQ(client.getNoClients(), Client::MAX_MONITORS);
}

TEST_F(WindowSide, FailedStartIsReportedAndReleasesTheCounter) {
  WindowClient client;
  char var[] = "ifInOctets.1";
  EXPECT_EQ(client.startMonitoring(nullptr), 0);
  // One byte too many: the text alone fills the limit and its NUL goes beyond it. The graph side
  // refuses a path of the same size, MAX_HANDOVER_TEXT + 1.
  std::string tooLong(Client::MAX_HANDOVER_TEXT, 'v');
  EXPECT_EQ(client.startMonitoring(&tooLong[0]), 0);  // more than the graph program takes
  EXPECT_NE(std::string(client.lastError()).find("too long"), std::string::npos) << client.lastError();
  norvFlushDialogs();
  // Drops whatever the two refusals above may have reported, so that the single message counted
  // below belongs to the missing program.
  messages.clear();
  EXPECT_EQ(client.startMonitoring(var), 0);  // no mibgraph in this installation
  EXPECT_NE(std::string(client.lastError()).find("mibgraph"), std::string::npos) << client.lastError();
  EXPECT_EQ(client.getNoClients(), 0);
  EXPECT_EQ(client.retIndex(var), -1);
  norvFlushDialogs();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("graph program could not be started"), std::string::npos) << messages[0];
  // A lock still held after the failure would stand in the way of the next start, which has to
  // take its port from the same counter file.
  EXPECT_TRUE(norvtest::lockIsFree(home.file("CONFIG/.currentLoggers")));

  // The user can simply try again once the program is there.
  useCapture();
  EXPECT_EQ(client.startMonitoring(var), 1) << client.lastError();
  EXPECT_EQ(client.getNoClients(), 1);
  EXPECT_TRUE(norvtest::lockIsFree(home.file("CONFIG/.currentLoggers")));
}

// ---- graph side: the test plays the window ------------------------------

class GraphSide : public testing::Test {
 protected:
  void SetUp() override {
    home.writeConfig(".snmpdaemon", "127.0.0.1\n");
    // Listening starts here, before any client connects, so in `receive` it does not matter
    // whether the thread or establishControl gets going first.
    ASSERT_NE(listener.init(0, "127.0.0.1"), 0);
  }
  // Runs establishControl while the "window" sends `bytes`, and then closes
  // the connection unless it is kept (in `accepted`) for commands.
  int receive(Client& client, const std::string& bytes, bool keep = false) {
    // The window needs a thread of its own because establishControl returns only once the
    // hand-over has been received or refused. The tries are bounded, so the join cannot hang when
    // no client connects.
    std::thread window([&] {
      TESSRAnet_tcpClient_c* peer = nullptr;
      for (int i = 0; i < 20 && peer == nullptr; ++i) peer = listener.checkForNewConnections(1);
      if (peer) {
        peer->write(bytes.data(), static_cast<int>(bytes.size()), TESSRAnet_tcpClient_c::BLOCKING);
        // The accepted connection belongs to this code. Deleting it closes the link, which tells a
        // client still expecting bytes that none will follow; a kept one is handed to `accepted`,
        // read only after the join.
        if (keep)
          accepted.reset(peer);
        else
          delete peer;
      }
    });
    const int result = client.establishControl(listener.getPort());
    window.join();
    return result;
  }

  snmptest::TempHome home;
  TESSRAnet_tcpServer_c listener;
  std::unique_ptr<TESSRAnet_tcpClient_c> accepted;
};

TEST_F(GraphSide, ReceivesTheHandOverAndCommands) {
  Client client;
  ASSERT_EQ(receive(client, handOver("ifInOctets.1", "vm_snmp_query_3", "127.0.0.1:1161", "s3cret"), true), 1);
  EXPECT_STREQ(client.getTitle(), "SNMP Monitor: variable-> ifInOctets.1");
  EXPECT_STREQ(client.getPathName(), "vm_snmp_query_3");
  EXPECT_STREQ(client.getAgentHost(), "127.0.0.1:1161");
  EXPECT_STREQ(client.getCommunity(), "s3cret");
  EXPECT_STREQ(client.getMonitoredVar(), "ifInOctets.1");
  EXPECT_EQ(client.readUserCommand(), 0);  // nothing sent yet

  // A command split across two writes is taken only once it is whole.
  const std::string commands = Wire().i32(Client::HIDE_GRAPH).i32(7).i32(Client::KILL_TEST).bytes;
  accepted->write(commands.data(), 2, TESSRAnet_tcpClient_c::BLOCKING);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(client.readUserCommand(), 0);
  accepted->write(commands.data() + 2, static_cast<int>(commands.size()) - 2, TESSRAnet_tcpClient_c::BLOCKING);
  int first = 0;
  // Only the first command needs waiting for. The others came in the same write, so the reads
  // below expect them at once, one per call and in order, with the unknown 7 passed on unchanged.
  EXPECT_TRUE(norvtest::pollUntil([&] { return (first = client.readUserCommand()) != 0; }, kWaitMs));
  EXPECT_EQ(first, Client::HIDE_GRAPH);
  EXPECT_EQ(client.readUserCommand(), 7);
  EXPECT_EQ(client.isTestAlive(), 0);
  EXPECT_EQ(client.readUserCommand(), Client::KILL_TEST);
  // The window goes away: said as the logger side says it, and again after.
  accepted.reset();
  int command = 0;
  // Zero means that nothing has arrived yet, so the loop goes on until the close shows up as a
  // command of its own or the time is used up.
  for (int waited = 0; waited < kWaitMs && (command = client.readUserCommand()) == 0; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(command, Client::WINDOW_CLOSED);
  EXPECT_EQ(client.getCommandFd(), -1);
  EXPECT_EQ(client.readUserCommand(), Client::WINDOW_CLOSED);
}

TEST_F(GraphSide, EmptyHostAndCommunityArriveAsEmptyTexts) {
  Client client;
  ASSERT_EQ(receive(client, handOver("ifInOctets.1", "", "", "")), 1);
  EXPECT_STREQ(client.getAgentHost(), "");
  EXPECT_STREQ(client.getCommunity(), "");
  // The path differs from the other two: with size 0 it stays a null pointer, so its users have to
  // check for null and not for an empty text.
  EXPECT_EQ(client.getPathName(), nullptr);
}

TEST_F(GraphSide, MalformedHandOversAreRefused) {
  // The arguments are sizes in wire order, with the variable's first, and can contradict the texts
  // that follow; this is how each case breaks the hand-over.
  auto header = [](int arg, int title, int path, int host, int comm) {
    return Wire().i32(1).i32(arg).i32(title).i32(path).i32(host).i32(comm);
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Some cases break a size and others end early. "texts cut short" announces 100 + 13 bytes and
  // sends 12, "header cut short" has three of the six integers, and "no variable name" is well
  // formed but has nothing to monitor.
  const Case cases[] = {
      {"negative title size", header(2, -5, 0, 0, 0).nulText("x").bytes},
      {"huge title size", header(2, 1 << 30, 0, 0, 0).bytes},
      {"negative community size", header(2, 2, 0, 0, -1).nulText("t").nulText("x").bytes},
      {"oversized path", header(2, 2, Client::MAX_HANDOVER_TEXT + 1, 0, 0).bytes},
      {"no variable name", header(0, 2, 0, 0, 0).nulText("t").bytes},
      {"header cut short", Wire().i32(1).i32(2).i32(2).bytes},
      {"texts cut short", header(13, 100, 0, 0, 0).raw("SNMP Monitor").bytes},
      {"nothing at all", ""},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh client for each case, so that the null checks show that the refused hand-over left
    // nothing behind.
    Client client;
    EXPECT_EQ(receive(client, c.bytes), Client::FAILED_STREAM);
    EXPECT_EQ(client.getMonitoredVar(), nullptr);
    EXPECT_EQ(client.getAgentHost(), nullptr);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Refused the parameters from the query window"), std::string::npos) << err;
  // Texts without their NUL stay within what was received.
  Client client;
  // The sizes 2 and 3 cover "tt" and "abc" exactly, with no room for a NUL. The receiver has to
  // end each text itself, or the title would run on into the variable's name.
  ASSERT_EQ(receive(client, header(3, 2, 0, 0, 0).raw("tt").raw("abc").bytes), 1);
  EXPECT_STREQ(client.getTitle(), "tt");
  EXPECT_STREQ(client.getMonitoredVar(), "abc");
}

// ---- polling: percentage increase against a scripted daemon ---------------

std::string g_reply;

// A plain function has no object to ask, so the reply comes from a global. Its length goes out
// separately because the integers in it contain zero bytes.
int scriptedHandler(char*, int, char** out, int* outLen) {
  *out = new char[g_reply.size() + 1];
  g_reply.copy(*out, g_reply.size());
  *outLen = static_cast<int>(g_reply.size());
  return 0;
}

// Fixture for the polling: a real RPC server in this process plays the query daemon and answers
// each poll with the bytes the test has prepared.
class Polling : public testing::Test {
 protected:
  void SetUp() override {
    home.writeConfig(".snmpdaemon", "127.0.0.1\n");
    home.writeConfig(".data", "Records 1\n" + graphlinktest::mibRecord("ifInOctets.1", ".1.3.6.1.2.1.2.2.1.10.1"));
    TESSRAtest_mapListenPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, 0);
    ASSERT_EQ(server.init(TESSRAnet_rpcManager_c::DEFAULT_RPCS, TESSRAnet_rpcManager_c::DEFAULT_PORT),
              TESSRAnet_rpcManager_c::OK);
    server.manage("SNMP_GET", scriptedHandler);
    // Possible only after init, when the real port is known: the client goes on asking for the
    // default port and is led to the one the server got.
    TESSRAtest_mapPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, server.getPort());
  }
  void TearDown() override { TESSRAtest_clearAll(); }

  int poll(Client& client, const std::string& reply) {
    // Set before the serving thread starts and, thanks to the join below, never while a handler
    // may still be reading it.
    g_reply = reply;
    // The client blocks until it is answered, so the server runs beside it. It serves one request,
    // which makes each call exactly one poll.
    std::thread serve([this] { server.serveOne(10000); });
    const int result = client.listenToDaemon();
    serve.join();
    return result;
  }

  snmptest::TempHome home;
  TESSRAnet_rpcManager_c server;
};

// A poll's reply, and what the poll should give.
struct Poll {
  std::string reply;
  int result;    // TEST_RESULTS or EMPTY
  double rise;   // y of the point (TEST_RESULTS only)
  double x;      // x of the point (TEST_RESULTS only)
};

// The cast keeps the 32 bits: 4294967000 travels as -296, and the client has to read it back as
// unsigned for the wrap case to come out right.
std::string answer(uint32_t counter, const std::string& text = "Counter32: n") {
  return Wire().i32(Daemon::VALID).i32(static_cast<int32_t>(counter)).lengthText(text).bytes;
}
const std::string kTimedOut = Wire().i32(Daemon::QUERY_TIMED_OUT).bytes;
// A valid status and a number, but no text: the poll counts as failed, and the 77 must not become
// a base for later rises.
const std::string kNoText = Wire().i32(Daemon::VALID).i32(77).lengthText("").bytes;
const std::string kMalformed = Wire().i32(Daemon::VALID).bytes;

TEST_F(Polling, PercentageIncreaseTable) {
  constexpr int R = Client::TEST_RESULTS;
  constexpr int E = Client::EMPTY;
  // From 4294967000 to 200 a 32-bit counter takes 296 steps to the wrap and 200 after it, 496 in
  // all, divided by the old value.
  const double wrapRise = 496.0 / 4294967000.0 * 100.0;
  struct Case {
    const char* what;
    std::vector<Poll> polls;
  };
  // The rise lags one poll: 1000, 1100, 1210 gives 10 at the third poll, from (1100 - 1000) /
  // 1000. With 0, 0, 50, 75, 75, 75 the third and fourth polls have base 0 and give 0, the fifth
  // gives (75 - 50) / 50 = 50, and the sixth gives 0.
  const std::vector<Case> cases = {
      {"each rise compares the two answered polls before it",
       {{answer(1000), R, 0, 5}, {answer(1100), R, 0, 10}, {answer(1210), R, 10, 15}, {answer(1331), R, 10, 20}}},
      {"failed polls change nothing and are not counted",
       {{kTimedOut, E, 0, 0},
        {answer(1000), R, 0, 5},
        {kNoText, E, 0, 0},
        {answer(1100), R, 0, 10},
        {kMalformed, E, 0, 0},
        {kTimedOut, E, 0, 0},
        {answer(1210), R, 10, 15},
        {answer(1331), R, 10, 20}}},
      {"a wrapped counter still rose",
       {{answer(4294967000u), R, 0, 5}, {answer(200), R, 0, 10}, {answer(300), R, wrapRise, 15}}},
      {"a zero base gives 0, never NaN",
       {{answer(0), R, 0, 5}, {answer(0), R, 0, 10}, {answer(50), R, 0, 15}, {answer(75), R, 0, 20},
        {answer(75), R, 50, 25}, {answer(75), R, 0, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client;
    client.fillMap();
    char var[] = "ifInOctets.1";
    client.setMonitoredVar(var);
    EXPECT_EQ(client.getStartTime(), 0.0);
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < c.polls.size(); ++i) {
      SCOPED_TRACE("poll " + std::to_string(i + 1));
      const Poll& p = c.polls[i];
      ASSERT_EQ(poll(client, p.reply), p.result);
      // A failed poll has no point to fetch. That it moved nothing shows at the next answered one,
      // whose x must be just 5 further on.
      if (p.result != R) continue;
      // Neither value is expected anywhere in the table, so a point that was not filled in fails
      // the comparison.
      double x = -1, y = -1;
      client.getNewPoint(x, y);
      EXPECT_TRUE(std::isfinite(y));
      EXPECT_DOUBLE_EQ(y, p.rise);
      EXPECT_DOUBLE_EQ(x, p.x);
      EXPECT_GT(client.getStartTime(), 0.0);
    }
    // The text is not needed, but the call ends the capture; the test framework allows only one at
    // a time, and the next case starts its own.
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(Polling, PrintsTheRiseAndTheDifference) {
  Client client;
  client.fillMap();
  char var[] = "ifInOctets.1";
  client.setMonitoredVar(var);
  testing::internal::CaptureStderr();
  for (uint32_t counter : {1000u, 1100u, 1210u}) poll(client, answer(counter));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\nPercentage increase = 0.000000\n"), std::string::npos) << err;
  // Printed by the third poll, answered with 1210: the line still speaks of 1000 and 1100, the
  // same lag as in the table above.
  EXPECT_NE(err.find("\nPrev. Value =1000, Difference =100\nPercentage increase = 10.000000\n"), std::string::npos)
      << err;
}

TEST(RunningMean, AveragesTheLastTenValues) {
  snmptest::TempHome home;
  Client client;
  EXPECT_DOUBLE_EQ(client.getAvg(4), 4);
  EXPECT_DOUBLE_EQ(client.getAvg(8), 6);
  // Until ten values are in, the mean divides by those given so far: 4 / 1, then 12 / 2. These
  // zeros fill the ten places, so the next value pushes out the 4 and leaves 18 / 10.
  for (int i = 0; i < 8; ++i) client.getAvg(0);
  EXPECT_DOUBLE_EQ(client.getAvg(10), 1.8);  // 8 0 0 0 0 0 0 0 0 10: the 4 has left
}

}  // namespace
