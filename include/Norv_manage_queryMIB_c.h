#ifndef NORV_MANAGE_QUERYMIB_C_H
#define NORV_MANAGE_QUERYMIB_C_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "Norv_collab_test_c.h"
#include "TESSRAnet_rpcCaller_c.h"

class TESSRAnet_tcpClient_c;

// One MIB variable of the description table, with the answer text of its
// last query.
class Norv_snmpObject_c {
 public:
  Norv_snmpObject_c() = default;
  Norv_snmpObject_c(const Norv_snmpObject_c&) = default;
  Norv_snmpObject_c& operator=(const Norv_snmpObject_c&) = default;
  ~Norv_snmpObject_c() = default;

  std::string objectName;         // key of the table
  std::string objectNumber;       // object identifier text for the library
  std::string objectHierarchy;
  std::string objectAccess;
  std::string objectSyntax;       // "Counter", "INTEGER", ...
  std::string objectStatus;
  std::string objectDescription;
  std::string objectValue;        // answer text of the last query; never from the file
};

// The SNMP query client: the MIB description table (".data"), the host of
// the SNMP query daemon (".snmpdaemon") and the remote call "SNMP_GET" (see
// Norv_snmpQueryDaemon_c.h for its request and reply). It is a test object
// so that it can start and feed a graph program the way a test feeds its
// logger.
class Norv_snmpQueryClient_c : public Norv_collab_test_c {
 public:
  static constexpr int NOTAUTHENTICATED = 0;
  static constexpr int VARIABLE_NOT_IN_LOOKUP = -1;
  static constexpr int AUTHENTICATED = 3;
  static constexpr const char* HOSTFILE = ".snmpdaemon";
  static constexpr const char* DATAFILE = ".data";
  static constexpr int MAXSIZE = 1024;
  static constexpr int DAEMON_NOT_RUNNING = -2;
  // The path of the query windows whose queries the client makes: the local
  // host name and the window number.
  static constexpr const char* WINDOW_PATH_FORMAT = "%s_snmp_query_%d";

  static constexpr int MAX_MONITORS = 35;
  static constexpr int PERCENT_BUFFER_SIZE = 10;
  static constexpr int DAEMON_HOST_SIZE = 256;
  // A ".data" line holds at most MAX_LINE characters before its line end.
  static constexpr int MAX_LINE = MAXSIZE - 2;
  // The longest answer text taken from a reply.
  static constexpr int MAX_ANSWER_TEXT = 64 * 1024;

  // Reads the daemon host from <home>/CONFIG/.snmpdaemon and prints it.
  Norv_snmpQueryClient_c();
  ~Norv_snmpQueryClient_c();

  // Loads the table from <home>/CONFIG/.data: a count line whose second
  // blank-separated word is the number of records, then per record one
  // separator line and seven field lines. A name already in the table keeps
  // its first record. A record with a line longer than MAX_LINE characters
  // is refused with a line on standard error (the rest of the file stays in
  // step); a count word that is not a decimal number reads as 0. Ends the
  // process with status 1 when the file cannot be opened.
  void fillMap();

  // Copies host and community for the next queries; returns AUTHENTICATED.
  int authenticate(const char* host, const char* community);

  // The host whose SNMP query daemon makes the queries: the daemon host of
  // ".snmpdaemon", except where the agent host is a loopback name and the
  // window path names another host, that is in a viewer copy of a window
  // shared from there and in the graph programs it starts: the loopback
  // name means the owner's host there, whose daemon asks its own agent.
  std::string queryDaemonHost() const;
  // The owner's host when the queries go through it (see queryDaemonHost),
  // else "".
  std::string ownersHost() const;

  // Queries the variable named object.objectName through the daemon of
  // queryDaemonHost().
  // VARIABLE_NOT_IN_LOOKUP: not in the table (object unchanged); 0: its
  // record has no object identifier (no call, object unchanged);
  // DAEMON_NOT_RUNNING: no daemon answered, or its reply was malformed
  // (objectValue keeps its text); otherwise the reply's status, with the
  // record's fields copied into object and objectValue the answer (VALID)
  // or the error text of the status.
  int snmpGet(Norv_snmpObject_c& object);

  // Copies the record's first seven fields into object: 1, or -1 when the
  // name is not in the table.
  int getOIDinfo(Norv_snmpObject_c& object);

  // Reads an SNMP_GET reply of `length` bytes: the reply's status, with
  // object.objectValue the answer text (VALID; the counter is kept for
  // getCounterVal) or the error text of the status; DAEMON_NOT_RUNNING for
  // a reply that is short, too long or whose lengths do not match its bytes
  // (object and counter unchanged).
  int readReply(const char* reply, int length, Norv_snmpObject_c& object);

  // Zeroes the first MAXSIZE bytes of buffer.
  void makeEmpty(char* buffer);
  // Removes a trailing line end ("\n" or "\r\n") of line; other text stays.
  void remNewLine(char* line);

  int getTestingMode() { return testmode; }
  // name null: nothing changes.
  void setMonitoredVar(char* name);

  // The counter of the last VALID reply, and the daemon host read.
  uint32_t getCounterVal() const { return theCounterVal; }
  const char* getDaemonHost() const { return daemonHost; }
  int getTableSize() const { return static_cast<int>(M.size()); }

  // ---- link to graph programs: window side ----
  //
  // Each start of monitoring runs its own graph program (mibgraph) on a port
  // of the port counter and hands it the hand-over record over the
  // connection it opens back:
  //   six int32: mode (testmode), variable name length + 1, title length
  //   + 1, path length + 1 (0: none), agent host length + 1 (0: none),
  //   community length + 1 (0: none);
  //   then the texts with their NUL: title "SNMP Monitor: variable-> <name>",
  //   path, host, community (each only when its size is not 0), and the
  //   variable name.
  // Afterwards the window sends int32 commands on the same connection
  // (KILL_TEST; the graph program also takes SHOW_GRAPH and HIDE_GRAPH).
  // A graph program ends on KILL_TEST and when its connection closes
  // (this client destroyed, or its process ended).

  // Starts a graph program for `var` and hands it the parameters. Returns 1
  // when it runs and has them; 0 for a null name, a full table (MAX_MONITORS
  // graph programs running at once), or a graph program that could not be
  // started, ended before it connected, did not connect in time or did not
  // take the hand-over. On failure the user is told (a queued message box;
  // while one of this client's boxes waits or is on screen, no further one
  // is queued), lastError() says why, the port-counter file is unlocked and
  // nothing is left waiting, so the user can simply try again.
  int startMonitoring(char* var);
  // Sends the kill command to the live graph program of `variable`
  // (sendKillCommand). Nothing happens before the first start or for a name
  // with no live graph program.
  void stopMonitoring(char* variable);
  // Writes KILL_TEST to the graph program retIndex(var) names, closes that
  // connection and frees its entry.
  void sendKillCommand(char* var);
  // Index of the newest entry named `var` (exact comparison) whose graph
  // program is still connected, or -1. Entries met on the way whose graph
  // program has ended are freed.
  int retIndex(char* var);
  // Takes a port from the port counter, starts <home>/mibgraph <port> and
  // waits for its connection (Norv_collab_test_c::connectProgramOnCounterPort),
  // which becomes sendClients slot noClients (null on failure, lastError()
  // set). Does nothing when the table is full.
  void createLogger();
  // Entries in use: graph programs started and not known to have ended.
  // An entry is freed when its program is killed, and when its end is seen
  // (its connection closes: its user closed the graph, or it failed).
  int getNoClients() const { return noClients; }

  // Run when a graph program ends by itself (its user closed the graph
  // view, or it failed), with the name of its variable; its entry is free
  // again by then.
  using MonitorEndedFn = void (*)(const char* var, void* data);
  // Watches the connection of every graph program in the event loop from
  // now on, so that such an end is seen when it happens and `ended` runs.
  void watchMonitors(MonitorEndedFn ended, void* data);

  // ---- link to graph programs: graph-program side ----

  // Graph side: connects to the window on the local host at `port`
  // (retrying every second, up to CONNECT_BACK_SECONDS) and reads the
  // hand-over: title, path, agent host, community and the variable to poll.
  // Returns 1; FAILED_STREAM when the window cannot be reached or the
  // hand-over is malformed (a size outside its limit) or ends early, with a
  // line on standard error; nothing received is kept then.
  int establishControl(int port);
  using Norv_collab_test_c::establishControl;
  // Graph side: one read of the window connection, with the contract of
  // Norv_collab_test_c::readUserCommand (0, the command, or WINDOW_CLOSED
  // from the connection's end on, when getCommandFd() becomes -1). It does
  // not block beyond COMMAND_REST_MS (the rest of a command whose first
  // bytes have come); KILL_TEST also sets testAlive to 0.
  int readUserCommand();
  // Graph side: the socket on which the window's commands arrive, to be
  // watched for reading; -1 when there is none (any more).
  int getCommandFd() const;
  static constexpr int COMMAND_REST_MS = 500;
  // Graph side: one poll of the monitored variable through the SNMP query
  // daemon. TEST_RESULTS with a new point; EMPTY when the poll failed (no
  // daemon, an error status, an empty answer), which changes nothing. The
  // point's y is the percentage by which the counter rose between the two
  // answered polls before this one (0 until there are two, and while the
  // earlier counter is 0); a Counter32 that wrapped counts modulo 2^32.
  int listenToDaemon();
  // Graph side: x = seconds on the graph's time axis (5 per answered poll),
  // y = the latest percentage rise.
  void getNewPoint(double& x, double& y) override;
  // Graph side: the toolkit time of the first answered poll; 0 before it.
  double getStartTime() override;
  // Running mean of the last PERCENT_BUFFER_SIZE values given.
  double getAvg(double percentValue);

  // Graph side: what the hand-over brought.
  const char* getMonitoredVar() const { return monitoredVar; }
  const char* getAgentHost() const { return hostName; }
  const char* getCommunity() const { return community; }

  // The hand-over's header (six int32) and the longest text it may carry.
  static constexpr int HANDOVER_HEADER_SIZE = 24;
  static constexpr int MAX_HANDOVER_TEXT = MAX_STREAM_TEXT;

 protected:
  int status;
  char* hostName;
  std::map<std::string, Norv_snmpObject_c> M;
  std::map<std::string, Norv_snmpObject_c>::iterator iter;
  char* community;
  TESSRAnet_rpcCaller_c queryClient;
  TESSRAnet_tcpClient_c* sendClients[MAX_MONITORS];
  char* clientVars[MAX_MONITORS];
  int noClients;
  // Kept as the agent's unsigned Counter32: the toolkit's packer
  // sign-extends, and a counter above 2^31 must not read as negative.
  uint32_t theCounterVal;
  double percentageRise;
  int bufferCount;
  double percentBuffer[PERCENT_BUFFER_SIZE];
  uint32_t prevCounterVal;
  int overFlow;
  char* daemonHost;
  char* monitoredVar;

 private:
  void readDaemonHost();
  enum class RecordRead { READ, LAST, REFUSED, END_OF_FILE };
  RecordRead readRecord(std::FILE* file, Norv_snmpObject_c& record);
  std::string buildRequest(const std::string& oid) const;
  bool sendHandOver(TESSRAnet_tcpClient_c* link, const char* var);
  bool linkHasEnded(int index);
  void freeEntry(int index);
  void releaseEndedEntries();
  void watchEntry(int index);
  static void monitorReadable(int fd, void* data);
  MonitorEndedFn monitorEnded = nullptr;
  void* monitorEndedData = nullptr;
};

#endif
