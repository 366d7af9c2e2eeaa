// The MIB description table, the daemon-host file and the client's side of
// "SNMP_GET" against a scripted remote-call server in this process; the
// daemon's request check and agent host rule without a network.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Norv_manage_queryMIB_c.h"
#include "Norv_snmpQueryDaemon_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "TESSRAtest_hooks.h"
#include "netSnmpQuery.h"
#include "norv_files.h"
#include "norv_test_paths.h"
#include "norv_wire.h"
#include "snmp_env.h"

namespace {

using snmptest::TempHome;
using Daemon = Norv_snmpQueryDaemon_c;
using Client = Norv_snmpQueryClient_c;

using norvtest::readFile;

// Puts a record together as the reader takes it: a separator line, then name, identifier, "hier",
// access, syntax, status and description, one to a line in this fixed order. Since the text starts
// with the four dashes, substr(4) takes the separator off but leaves its line end, which one case
// below uses to put another separator in its place.
std::string record(const std::string& name, const std::string& oid, const std::string& syntax = "Counter",
                   const std::string& description = "the description") {
  return "----\n" + name + "\n" + oid + "\nhier\nread-only\n" + syntax + "\nmandatory\n" + description + "\n";
}

using norvtest::Wire;

// ---- the ".data" reader ----------------------------------------------------

struct TableCase {
  // Shown through SCOPED_TRACE when a check fails, so that the failing row can be told from the
  // others.
  const char* what;
  std::string data;
  std::vector<std::string> names;  // expected names, in byte order
};

// Each row is a whole ".data" file and the names the table must hold after reading it. A bad count
// line leaves the table empty, while a bad record costs that record alone.
TEST(MibTable, ReadsGoodFilesAndRefusesMalformedLines) {
  const std::string longLine(2000, 'x');
  // The count is an upper limit, not a promise: "Records 3" with two records gives two entries,
  // and "Records 1" with two gives just the first. In the overlong case "a" is dropped for its
  // 2000-character description and reading goes on at the next separator, so three records leave
  // "b" and "c".
  const std::vector<TableCase> cases = {
      {"count 3, two records", "Records 3\n" + record("a", ".1.1") + record("b", ".1.2"), {"a", "b"}},
      {"count line of one word", "Records\n" + record("a", ".1.1"), {}},
      {"a tab does not separate", "Records\t2\n" + record("a", ".1.1"), {}},
      {"count not a number", "Records many\n" + record("a", ".1.1"), {}},
      {"runs of blanks, words after the count", "  Records   2  more\n" + record("b", ".1.2") + record("a", ".1.1"),
       {"a", "b"}},
      {"lines after the n-th record are not read", "Records 1\n" + record("a", ".1.1") + record("b", ".1.2"), {"a"}},
      {"duplicate name keeps the first", "Records 2\n" + record("a", ".1.1") + record("a", ".9.9"), {"a"}},
      {"an overlong line refuses its record only",
       "Records 3\n" + record("a", ".1.1", "Counter", longLine) + record("b", ".1.2") + record("c", ".1.3"),
       {"b", "c"}},
      {"overlong separator is only a separator", "Records 1\n" + longLine + record("a", ".1.1").substr(4), {"a"}},
      {"empty file", "", {}},
  };
  // A home and a client per row keep one row's table out of the next. The order matters: the files
  // have to be in place before fillMap reads them.
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    home.writeConfig(".data", c.data);
    Client client;
    client.fillMap();
    // The size together with the lookups below pins the table down: as many entries as expected
    // names, and each expected name among them, leaves no room for an extra one.
    ASSERT_EQ(client.getTableSize(), static_cast<int>(c.names.size()));
    for (const std::string& name : c.names) {
      Norv_snmpObject_c object;
      object.objectName = name;
      EXPECT_EQ(client.getOIDinfo(object), 1) << name;
    }
  }
}

// The reader cuts a line at its end and nowhere else: "\n" and "\r\n" both go, while blanks within
// a field or at its end stay. A file that stops in the middle of its last record still yields that
// record.
TEST(MibTable, FieldsKeepTheirTextAndLoseOnlyTheLineEnd) {
  TempHome home;
  // A CRLF record, a record with blanks inside a field, and a last record
  // whose final line has no line end and whose last fields are missing.
  home.writeConfig(".data", "Records 3\r\n----\r\ncrlf\r\n.1.3.6.1.2.1.2.2.1.10.1\r\nh\r\nro\r\nCounter\r\nm\r\ndesc\r\n" +
                                record("spaced", ".1.2", "INTEGER", "two  blanks  inside ") +
                                "----\ntail\n.1.3\nh\nro\nTimeTicks");
  Client client;
  client.fillMap();
  Norv_snmpObject_c crlf, spaced, tail;
  crlf.objectName = "crlf";
  spaced.objectName = "spaced";
  tail.objectName = "tail";
  // These have to be ASSERTs: without a successful lookup the objects would hold no table fields
  // for the comparisons below to look at.
  ASSERT_EQ(client.getOIDinfo(crlf), 1);
  ASSERT_EQ(client.getOIDinfo(spaced), 1);
  ASSERT_EQ(client.getOIDinfo(tail), 1);
  EXPECT_EQ(crlf.objectNumber, ".1.3.6.1.2.1.2.2.1.10.1");
  EXPECT_EQ(crlf.objectSyntax, "Counter");
  EXPECT_EQ(crlf.objectDescription, "desc");
  EXPECT_EQ(spaced.objectDescription, "two  blanks  inside ");
  // The file ends right after this word, without a line end, so the last field must be kept
  // although nothing terminates it.
  EXPECT_EQ(tail.objectSyntax, "TimeTicks");
  EXPECT_EQ(tail.objectStatus, "");
  EXPECT_EQ(tail.objectDescription, "");

  Norv_snmpObject_c absent;
  absent.objectName = "Crlf";  // exact, case-sensitive
  // A name that is not in the table gives -1, against 1 for one that is found.
  EXPECT_EQ(client.getOIDinfo(absent), -1);

  // remNewLine works in place on the caller's buffer, so it gets writable arrays of MAXSIZE rather
  // than literals. The second call shows that a text without a line end comes back whole.
  char line[Client::MAXSIZE] = "Counter\r\n";
  client.remNewLine(line);
  EXPECT_STREQ(line, "Counter");
  char noEnd[Client::MAXSIZE] = "INTEGER";
  client.remNewLine(noEnd);
  EXPECT_STREQ(noEnd, "INTEGER");
}

// Checks the shipped files against each other: each name in ".mibobjects" must be found in the
// table read from ".data", and both must come to 33. Whoever adds or removes a variable has to
// change both files and both numbers here.
TEST(MibTable, ShippedSamplesAgree) {
  TempHome home;
  const std::string samples = norvtest::sourceDir() + "/config/CONFIG/";
  home.writeConfig(".data", readFile(samples + ".data"));
  home.writeConfig(".snmpdaemon", readFile(samples + ".snmpdaemon"));
  Client client;
  client.fillMap();
  EXPECT_STREQ(client.getDaemonHost(), "localhost");
  EXPECT_EQ(client.getTableSize(), 33);
  std::istringstream names(readFile(samples + ".mibobjects"));
  std::string name;
  int count = 0;
  while (std::getline(names, name)) {
    ++count;
    Norv_snmpObject_c object;
    object.objectName = name;
    ASSERT_EQ(client.getOIDinfo(object), 1) << name;
    // rfind with start position 0 can match at the very beginning and nowhere else, so this is a
    // test for a prefix.
    EXPECT_EQ(object.objectNumber.rfind(".1.3.6.1.2.1.", 0), 0u) << name << ": numeric identifiers only";
  }
  EXPECT_EQ(count, 33);
}

// fillMap ends the process with status 1 when it has no ".data" to read. EXPECT_EXIT runs the
// block in a child process, so the exit does not take the other tests with it, and the client is
// made inside the block for the same reason.
TEST(MibTable, MissingDataFileEndsTheProcess) {
  TempHome home;
  EXPECT_EXIT(
      {
        Client client;
        client.fillMap();
      },
      testing::ExitedWithCode(1), "");
}

// ---- the daemon-host file ------------------------------------------------

TEST(DaemonHostFile, FirstWordBoundedAndMissingFileReported) {
  struct Case {
    const char* what;
    bool write;
    std::string content, host;
  };
  // The longest host name that fits. The next row adds one "h" to make 256 characters, and such a
  // word is refused as a whole, not cut down to 255.
  const std::string longest(255, 'h');
  const std::vector<Case> cases = {
      {"first word", true, "  daemon.example.org  other words\nmore\n", "daemon.example.org"},
      {"255 characters fit", true, longest + "\n", longest},
      {"256 characters are refused", true, longest + "h\n", ""},
      {"empty file", true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    home.writeConfig(".snmpdaemon", c.content);
    Client client;
    EXPECT_EQ(std::string(client.getDaemonHost()), c.host);
  }
  // This home gets no ".snmpdaemon". The constructor is what reads that file and prints, so the
  // capture has to start before the client exists, and no further call on the client is needed.
  TempHome home;
  testing::internal::CaptureStdout();
  { Client client; }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nError opening file " + home.path() + "/CONFIG/.snmpdaemon"), std::string::npos) << out;
  EXPECT_NE(out.find("\nThe Norv daemon host is \n"), std::string::npos) << out;
}

// ---- the client against a scripted server --------------------------------

std::string g_reply;
// The handler is a plain function without a context argument, so the reply it sends and the
// request it saw pass through globals. They need no lock: query() sets the reply before it starts
// the serving thread and joins that thread before a test reads the rest.
std::string g_request;
int g_calls = 0;

// Stands in for the daemon's "SNMP_GET" handler: it records the request and answers with g_reply,
// whatever was asked. The answer goes into a new[] buffer, as Daemon::snmpGet does with its own,
// which the tests further down release with delete[].
int scriptedHandler(char* args, int arglen, char** outdata, int* outlen) {
  ++g_calls;
  // The length has to be given, because the request is binary: its length fields contain zero
  // bytes, at which a C string would stop.
  g_request.assign(args, static_cast<size_t>(arglen));
  *outdata = new char[g_reply.size() + 1];
  // copy() writes no terminating NUL. The receiver learns the size from outlen alone, so replies
  // with zero bytes or a wrong inner length go out exactly as scripted.
  g_reply.copy(*outdata, g_reply.size());
  *outlen = static_cast<int>(g_reply.size());
  return 0;
}

// Runs the real client over a real connection to a remote-call server in this process. The steps
// of SetUp depend on each other: the files come before the client that reads them, and the server
// listens before the client's calls are mapped to its port.
class ScriptedDaemon : public testing::Test {
 protected:
  void SetUp() override {
    home.writeConfig(".snmpdaemon", "127.0.0.1\n");
    home.writeConfig(".data", "Records 3\n" + record("ifInOctets.1", ".1.3.6.1.2.1.2.2.1.10.1") +
                                  record("noOid", "") + record("sysDescr", ".1.3.6.1.2.1.1.1.0", "DisplayString"));
    // Port 0 lets the system choose a free port, so a daemon already running on this machine, or a
    // second test run, does not get in the way. getPort() then tells which one it was.
    TESSRAtest_mapListenPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, 0);
    ASSERT_EQ(server.init(TESSRAnet_rpcManager_c::DEFAULT_RPCS, TESSRAnet_rpcManager_c::DEFAULT_PORT),
              TESSRAnet_rpcManager_c::OK);
    server.manage("SNMP_GET", scriptedHandler);
    TESSRAtest_mapPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, server.getPort());
    client = std::make_unique<snmptest::OwnedQueryClient>();
    client->fillMap();
    client->authenticate("agent.example:1161", "c0mm");
    // The counter is a global and outlives the fixture, so it would otherwise start with the calls
    // of an earlier test.
    g_calls = 0;
  }
  // The mappings are set through free functions, not on a fixture member, so they have to be
  // cleared here or later tests would inherit them.
  void TearDown() override { TESSRAtest_clearAll(); }

  // One query answered by the scripted reply.
  int query(Norv_snmpObject_c& object, const std::string& reply) {
    g_reply = reply;
    // snmpGet waits for its answer on the calling thread, so the server needs a thread of its own.
    // Use query() just for calls that reach the server; tests that expect no call use
    // client->snmpGet directly, as serveOne would have nothing to answer.
    std::thread serve([this] { server.serveOne(10000); });
    const int result = client->snmpGet(object);
    serve.join();
    return result;
  }

  // Members are destroyed in reverse order, so the client goes first and the home with its files
  // last. The client is held by pointer because it cannot be made until SetUp has written those
  // files.
  TempHome home;
  TESSRAnet_rpcManager_c server;
  std::unique_ptr<snmptest::OwnedQueryClient> client;
};

// A request is three texts in the order agent, community, identifier, each preceded by its length
// as a four-byte integer: "c0mm" travels as the number 4 and four characters. The variable's name
// is not sent; the client turns it into the identifier through its table.
TEST_F(ScriptedDaemon, RequestLayoutIsExact) {
  Norv_snmpObject_c object;
  object.objectName = "ifInOctets.1";
  ASSERT_EQ(query(object, Wire().i32(1).i32(5).lengthText("x").bytes), Daemon::VALID);
  EXPECT_EQ(g_request, Wire().lengthText("agent.example:1161").lengthText("c0mm").lengthText(".1.3.6.1.2.1.2.2.1.10.1").bytes);
  // A query also fills in the object's fields from the table, not just the value from the reply.
  EXPECT_EQ(object.objectNumber, ".1.3.6.1.2.1.2.2.1.10.1");
  EXPECT_EQ(object.objectSyntax, "Counter");
  EXPECT_EQ(object.objectDescription, "the description");
}

// A reply is a status, a counter and a text with its length. Status 1 is taken only if the whole
// reply fits that layout; otherwise the result is -2 and nothing changes. An error status counts
// even when what follows it is missing or wrong.
TEST_F(ScriptedDaemon, RepliesSetValueCounterAndResult) {
  struct Case {
    const char* what;
    std::string reply;
    int result;
    std::string value;     // objectValue afterwards
    uint32_t counter;      // theCounterVal afterwards
  };
  const std::string before = "previous answer";
  // The counter each case starts with. The error replies carry 99 or 0 in that place, so finding
  // 77 afterwards shows that the client did not take over a counter from a failed query.
  const uint32_t earlier = 77;
  const std::string timedOut = "Snmp-Get Error: The query timed out";
  const std::string badHost =
      "Snmp-Get Error: The hostname is invalid or the snmp daemon on the machine has not been started";
  const std::string failed = "Snmp-Get Error: The variable query failed";
  // The first row sends 4294967000, which as a signed 32-bit integer is -296, and wants it back
  // unsigned. A wrong length is treated by status: a text said to have 50 characters but having 5
  // still gives result 4 with its error line, while one said to have 100 under status 1 gives -2.
  // "a" followed by a stray "z" is refused too.
  const std::vector<Case> cases = {
      {"valid with text; counter above 2^31 stays unsigned",
       Wire().i32(1).i32(static_cast<int>(4294967000u)).lengthText("Counter32: 4294967000").bytes, 1, "Counter32: 4294967000",
       4294967000u},
      {"valid with an empty text takes the counter", Wire().i32(1).i32(12).lengthText("").bytes, 1, "", 12},
      {"time-out without a text", Wire().i32(2).i32(99).lengthText("").bytes, 2, timedOut, earlier},
      {"bad host name, status only", Wire().i32(3).bytes, 3, badHost, earlier},
      {"failed query shows the agent's reason below the error line",
       Wire().i32(4).i32(99).lengthText("Error in packet\nReason: (noSuchName)").bytes, 4,
       failed + "\nError in packet\nReason: (noSuchName)", earlier},
      {"failed query whose text length is wrong shows the error line only",
       Wire().i32(4).i32(0).i32(50).raw("short").bytes, 4, failed, earlier},
      {"unknown status", Wire().i32(7).bytes, 7, failed, earlier},
      {"text longer than the reply", Wire().i32(1).i32(5).i32(100).raw("short").bytes, -2, before, earlier},
      {"negative text length", Wire().i32(1).i32(5).i32(-3).bytes, -2, before, earlier},
      {"bytes after the text", Wire().i32(1).i32(5).lengthText("a").raw("z").bytes, -2, before, earlier},
      {"reply shorter than a status", std::string("\0\0", 2), -2, before, earlier},
      {"valid without a counter", Wire().i32(1).bytes, -2, before, earlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one client, and its counter lasts from query to query. This valid query puts
    // it back to 77 so that no row depends on the one before it.
    Norv_snmpObject_c seed;
    seed.objectName = "ifInOctets.1";
    ASSERT_EQ(query(seed, Wire().i32(1).i32(static_cast<int>(earlier)).lengthText("x").bytes), 1);
    Norv_snmpObject_c object;
    object.objectName = "ifInOctets.1";
    object.objectValue = before;
    EXPECT_EQ(query(object, c.reply), c.result);
    EXPECT_EQ(object.objectValue, c.value);
    EXPECT_EQ(client->getCounterVal(), c.counter);
  }
}

// Both lookups end before anything is sent, with results of their own: VARIABLE_NOT_IN_LOOKUP for
// a name the table lacks, 0 for an entry without an identifier. The caller's value survives both.
TEST_F(ScriptedDaemon, NoCallWithoutAnObjectIdentifierOrForAnUnknownName) {
  Norv_snmpObject_c unknown;
  unknown.objectName = "ifOutOctets.9";
  unknown.objectValue = "kept";
  EXPECT_EQ(client->snmpGet(unknown), Client::VARIABLE_NOT_IN_LOOKUP);
  EXPECT_EQ(unknown.objectValue, "kept");

  Norv_snmpObject_c noOid;
  noOid.objectName = "noOid";
  noOid.objectValue = "kept";
  EXPECT_EQ(client->snmpGet(noOid), 0);
  EXPECT_EQ(noOid.objectValue, "kept");
  EXPECT_EQ(noOid.objectSyntax, "");  // unchanged: nothing copied
  EXPECT_EQ(g_calls, 0);
}

TEST_F(ScriptedDaemon, NoDaemonKeepsTheOldValue) {
  Norv_snmpObject_c object;
  object.objectName = "sysDescr";
  ASSERT_EQ(query(object, Wire().i32(1).i32(0).lengthText("STRING: \"first\"").bytes), 1);
  // Points the client's calls at a port where nothing listens. The scripted server is still up but
  // can no longer be reached, which to the client looks like a daemon that is not running.
  TESSRAtest_mapPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, snmptest::closedTcpPort());
  EXPECT_EQ(client->snmpGet(object), Client::DAEMON_NOT_RUNNING);
  EXPECT_EQ(object.objectValue, "STRING: \"first\"");
}

// A viewer copy on host B of a window shared from host A (its path
// names A) asks A's daemon when the agent is a loopback name, with the
// agent's name unchanged, so that A's daemon asks A's own agent. Any other
// agent, and any window of this host, goes through the daemon that
// ".snmpdaemon" names.
TEST_F(ScriptedDaemon, ALoopbackAgentOfAWindowFromAnotherHostIsAskedThroughThatHost) {
  // Makes this process pass for host "hostb", so a path starting with "hosta_" belongs to another
  // host's window and one starting with "hostb_" to a window of its own.
  TESSRAtest_setLocalHostName("hostb");
  // Only a call to hosta's daemon reaches the scripted server; the daemon of
  // ".snmpdaemon" is not there.
  TESSRAtest_mapPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, snmptest::closedTcpPort());
  // The mapping for a named host has to win over the general one above; this is what lets the
  // result of a call tell which daemon was asked.
  TESSRAtest_mapHostPort("hosta", TESSRAnet_rpcManager_c::DEFAULT_PORT, "127.0.0.1", server.getPort());
  const struct {
    const char* agent;
    const char* path;
    const char* daemon;
    int result;
  } cases[] = {
      {"localhost", "hosta_snmp_query_3", "hosta", Daemon::VALID},
      {"localhost:1161", "hosta_snmp_query_3", "hosta", Daemon::VALID},
      {"udp:127.0.0.5:161", "hosta_snmp_query_3", "hosta", Daemon::VALID},
      {"[::1]:161", "hosta_snmp_query_3", "hosta", Daemon::VALID},
      {"router1", "hosta_snmp_query_3", "127.0.0.1", Client::DAEMON_NOT_RUNNING},
      {"192.0.2.1", "hosta_snmp_query_3", "127.0.0.1", Client::DAEMON_NOT_RUNNING},
      {"localhost", "hostb_snmp_query_3", "127.0.0.1", Client::DAEMON_NOT_RUNNING},
      {"localhost", "not a window path", "127.0.0.1", Client::DAEMON_NOT_RUNNING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + " in " + c.path);
    client->setThePath(c.path);
    client->authenticate(c.agent, "c0mm");
    EXPECT_EQ(client->queryDaemonHost(), c.daemon);
    EXPECT_EQ(client->ownersHost(), c.result == Daemon::VALID ? "hosta" : "");
    Norv_snmpObject_c object;
    object.objectName = "sysDescr";
    // Without this, a row whose request never arrived could be compared with the same bytes left
    // by the row before.
    g_request.clear();
    if (c.result == Daemon::VALID) {
      ASSERT_EQ(query(object, Wire().i32(1).i32(0).lengthText("STRING: \"hosta\"").bytes), c.result);
      EXPECT_EQ(g_request, Wire().lengthText(c.agent).lengthText("c0mm").lengthText(".1.3.6.1.2.1.1.1.0").bytes);
    } else {
      EXPECT_EQ(client->snmpGet(object), c.result);
    }
  }
}

// ---- the daemon's request check and agent host rule ----------------------

TEST(DaemonRequest, MalformedRequestsAreRefusedWithoutReadingPastThem) {
  // The lengths are wrong in each way a reader could trip over: negative, beyond the end (1000
  // with 3 bytes following), or 0x7fffffff, where adding an offset would overflow a signed 32-bit
  // integer. Other rows are laid out correctly but break a rule: a host of 256 characters, an
  // identifier of 2049, a byte left over, or a NUL inside a text.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"negative host length", Wire().i32(-1).lengthText("c").lengthText(".1.3").bytes},
      {"host length past the end", Wire().i32(1000).raw("abc").bytes},
      {"huge host length", Wire().i32(0x7fffffff).raw("abc").bytes},
      {"negative community length", Wire().lengthText("localhost").i32(-5).lengthText(".1.3").bytes},
      {"oid length past the end", Wire().lengthText("localhost").lengthText("c").i32(9).raw(".1").bytes},
      {"host over its limit", Wire().lengthText(std::string(256, 'h')).lengthText("c").lengthText(".1.3").bytes},
      {"oid over its limit", Wire().lengthText("localhost").lengthText("c").lengthText(std::string(2049, '1')).bytes},
      {"bytes after the request", Wire().lengthText("localhost").lengthText("c").lengthText(".1.3").raw("x").bytes},
      {"truncated length", std::string("\0\0", 2)},
      {"NUL inside the community", Wire().lengthText("localhost").lengthText(std::string("a\0b", 3)).lengthText(".1.3").bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The handler gets its own heap copy, exactly as long as the request.
    std::vector<char> args(c.second.begin(), c.second.end());
    // Both start with values that no answer has, so the checks below show that the handler set
    // them.
    char* out = nullptr;
    int outLen = -1;
    // data() of an empty vector may or may not be null, so the empty request is passed as a null
    // pointer explicitly, with length 0.
    Daemon::snmpGet(args.empty() ? nullptr : args.data(), static_cast<int>(args.size()), &out, &outLen);
    ASSERT_NE(out, nullptr);
    // Even a refusal is a complete reply: status, counter 0 and text length 0, three integers of
    // four bytes each.
    EXPECT_EQ(outLen, 12);
    EXPECT_EQ(std::string(out, 12), Wire().i32(Daemon::QUERY_FAILED).i32(0).i32(0).bytes);
    delete[] out;
    // The serving process reads the agent of every request before a worker
    // answers it: such a request has none.
    EXPECT_EQ(Daemon::agentOf(args.empty() ? nullptr : args.data(), static_cast<int>(args.size())), "");
  }
}

// The GETs to one agent share the daemon's workers: its host as the request
// names it, whatever the case, "udp:" or port; none for a name the handler
// refuses.
TEST(DaemonRequest, TheAgentAGetSharesWorkersBy) {
  // "Router1.Example.ORG:1161" and "udp:router1.example.org" come out as the same text, so their
  // GETs count as going to one agent. An IPv6 address keeps its brackets and is put in lower case
  // as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.9", "127.0.0.9"},
      {"udp:127.0.0.9:16161", "127.0.0.9"},
      {"Router1.Example.ORG:1161", "router1.example.org"},
      {"udp:router1.example.org", "router1.example.org"},
      {"udp:[::1]:161", "[::1]"},
      {"[FE80::1]", "[fe80::1]"},
      {"a;b", ""},
      {"tcp:127.0.0.9:161", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // All but the agent is a valid request, so a row that yields no agent does so because of the
    // name and not because of a malformed layout.
    const std::string request = Wire().lengthText(c.first).lengthText("c").lengthText(".1.3.6.1.2.1.1.1.0").bytes;
    EXPECT_EQ(Daemon::agentOf(request.data(), static_cast<int>(request.size())), c.second) << c.first;
  }
}

TEST(DaemonRequest, ObjectIdentifierIsNumericDottedText) {
  // The loop adds 127 parts to the first one, which makes 128, the most that is accepted; tooDeep
  // has 129.
  std::string deepest = "1", tooDeep;
  for (int i = 1; i < 128; ++i) deepest += ".1";
  tooDeep = deepest + ".1";
  // The number is how many parts are expected, with 0 for a refusal. A leading dot is optional and
  // adds no part. A part may go up to 4294967295, the largest 32-bit value; one more is refused,
  // and so is a number too long for 64 bits. Signs, blanks and "0x" are listed because the C
  // library's number functions would let them through.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"1.3.6.1.2.1.1.1.0", 9},
      {".1.3.6.1.2.1.1.1.0", 9},
      {"1", 1},
      {"1.3.4294967295", 3},
      {deepest, 128},
      {"1.3.6.1.2.1.1.'.0", 0},
      {"1.3.4294967296", 0},
      {"1.3.99999999999999999999", 0},
      {tooDeep, 0},
      {"", 0},
      {".", 0},
      {"1.", 0},
      {"1..3", 0},
      {"..1", 0},
      {"+1.3", 0},
      {"1.-3", 0},
      {" 1.3", 0},
      {"1.3 ", 0},
      {"0x1.3", 0},
      {"sysDescr.0", 0},
      {"SNMPv2-MIB::sysDescr.0", 0},
      {"iso.3.6", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // netSnmpParseOid is not told the size of the array, so the caller has to provide room for 128
    // parts, the longest identifier it accepts.
    unsigned long ids[128];
    // No row expects 999, so a matching count must have been written by the parser.
    size_t count = 999;
    EXPECT_EQ(netSnmpParseOid(c.first.c_str(), ids, &count), c.second > 0);
    if (c.second > 0) {
      EXPECT_EQ(count, c.second);
    }
  }
  unsigned long ids[128];
  size_t count = 0;
  ASSERT_TRUE(netSnmpParseOid(".1.3.4294967295", ids, &count));
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[1], 3u);
  EXPECT_EQ(ids[2], 4294967295u);
}

TEST(DaemonRequest, AgentHostIsAHostOrAddressWithAnOptionalPort) {
  // A port has to be a plain number from 1 to 65535, so "host:0", "host:65536" and "host:+1" fail.
  // An IPv6 address needs its brackets. Transport words are compared whole and without regard to
  // case: "TLS:1" is refused, while "tcpfoo:1" merely begins like one and passes as a host.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},
      {"127.0.0.1", true},
      {"udp:127.0.0.1:16161", true},
      {"agent-1.example.org:1161", true},
      {"[::1]", true},
      {"udp:[::1]:161", true},
      {"", false},
      {"a;b", false},
      {"host:port:x", false},
      {"host:1:2", false},
      {"host:", false},
      {"host:0", false},
      {"host:65536", false},
      {"host:+1", false},
      {"a b", false},
      {"-oops", false},
      {"bad-.example", false},
      {"a..b", false},
      {"unix:/tmp/x", false},
      {"tcp:127.0.0.1:1", false},
      // Names the library reads as transports, not as hosts.
      {"tcp:1", false},
      {"unix:1", false},
      {"dtlsudp:1", false},
      {"TLS:1", false},
      {"udp:tcp:1", false},
      {"callback", false},
      {"tcpfoo:1", true},
      {"udp6:[::1]", false},
      {"[::1", false},
      {"[nothing]:161", false},
      {"::1", false},
      {std::string(254, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(netSnmpAgentHostValid(c.first.c_str()), c.second) << c.first;

  // The handler refuses such a name before any SNMP work.
  std::string request = Wire().lengthText("a;b").lengthText("c").lengthText(".1.3.6.1.2.1.1.1.0").bytes;
  char* out = nullptr;
  int outLen = 0;
  // The request is well formed apart from the name, so the answer is BAD_HOSTNAME and not the
  // QUERY_FAILED that a broken layout gets. The handler takes a non-const pointer, hence
  // &request[0] on a string that is not const.
  Daemon::snmpGet(&request[0], static_cast<int>(request.size()), &out, &outLen);
  // An ASSERT, because the next line reads 12 bytes from the buffer.
  ASSERT_EQ(outLen, 12);
  EXPECT_EQ(std::string(out, 12), Wire().i32(Daemon::BAD_HOSTNAME).i32(0).i32(0).bytes);
  delete[] out;
}

}  // namespace
