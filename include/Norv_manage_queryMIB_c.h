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

  // Queries the variable named object.objectName through the daemon.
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
  int readReply(const char* reply, int length, Norv_snmpObject_c& object);
};

#endif
