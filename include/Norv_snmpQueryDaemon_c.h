#ifndef NORV_SNMPQUERYDAEMON_C_H
#define NORV_SNMPQUERYDAEMON_C_H

#include <string>
#include <vector>

#include "TESSRAnet_rpcCaller_c.h"
#include "TESSRAnet_rpcManager_c.h"

// The SNMP query daemon: serves the remote call "SNMP_GET" and answers each
// call with one SNMPv1 GET at the agent the caller names (netSnmpGet).
//
// Request (int32 big-endian lengths, texts without NUL):
//   int32 H, agent host (H bytes), int32 C, community (C bytes),
//   int32 O, object identifier text (O bytes)
// Reply:
//   int32 status, int32 counter, int32 T, answer text (T bytes)
// The status is VALID for an answer, QUERY_TIMED_OUT when the agent did not
// answer, BAD_HOSTNAME for an agent host name that is refused, does not
// resolve (in time) or cannot be reached, QUERY_FAILED for a malformed
// request, an object identifier the library cannot parse or an answer that
// carries an error status; a failed GET's text says why. The counter is 0
// unless the answer holds a Counter32, Gauge32, TimeTicks or INTEGER (its
// low 32 bits).
class Norv_snmpQueryDaemon_c {
 public:
  static constexpr int VALID = 1;
  static constexpr int QUERY_TIMED_OUT = 2;
  static constexpr int BAD_HOSTNAME = 3;
  static constexpr int GEN_ERROR = -1;   // not sent: a caller reads -1 as "not in its table"
  static constexpr int QUERY_FAILED = 4;
  static constexpr int OK = 0;
  static constexpr int FAILED = -2;

  // Limits on the texts of a request; a longer one refuses the request.
  static constexpr int MAX_AGENT_HOST = 255;
  static constexpr int MAX_COMMUNITY = 255;
  static constexpr int MAX_OID_TEXT = 2048;
  // The answer text holds at most ANSWER_SIZE - 1 characters.
  static constexpr int ANSWER_SIZE = 1024;
  // The longest a GET may take: looking up the agent's name, then the
  // exchange with the agent, retries included. Together they stay well
  // inside the caller's wait for the reply (and the serving loop's limit on
  // a handler), so the caller always hears why a query failed.
  static constexpr int RESOLVE_DEADLINE_MS = 8000;
  static constexpr int GET_DEADLINE_MS = 12000;

  // Initialises the toolkit.
  Norv_snmpQueryDaemon_c();
  ~Norv_snmpQueryDaemon_c();
  Norv_snmpQueryDaemon_c(const Norv_snmpQueryDaemon_c&) = delete;
  Norv_snmpQueryDaemon_c& operator=(const Norv_snmpQueryDaemon_c&) = delete;

  // Listens on the toolkit's remote-call port and registers "SNMP_GET".
  // OK, or FAILED when it cannot listen (nothing is registered then).
  int init();
  // Serves calls until the toolkit's loop ends; returns the loop's result.
  int process();

  // Callers allowed to reach the daemon besides this host itself, as
  // numeric IPv4 or IPv6 addresses or ranges (ADDR/BITS); a caller that is
  // neither is disconnected unanswered. Returns 0 and
  // changes nothing when an entry is not a numeric address, else 1.
  int setAllowedPeers(const std::vector<std::string>& addresses);

  // The "SNMP_GET" handler. args/arglen: the request. The reply is a new[]
  // buffer handed back through outdata/outlen (the toolkit releases it).
  // Returns 0 once a reply is made.
  static int snmpGet(char* args, int arglen, char** outdata, int* outlen);

  // The agent an "SNMP_GET" request asks, as the daemon shares its workers:
  // the GETs to one agent run in at most half of them, so that GETs to an
  // agent that never answers leave workers for GETs to the others. The
  // agent host as the request names it, in lower case, without "udp:" and
  // ":port" (so one host's agents are one); "" for a request the handler
  // refuses at once (malformed, or an agent host name it does not take).
  static std::string agentOf(const char* args, int arglen);

 private:
  static int peerCheck(int fd, void* daemon);

  TESSRAnet_rpcManager_c queryManager;
  std::vector<std::string> allowed;
};

static_assert(Norv_snmpQueryDaemon_c::RESOLVE_DEADLINE_MS + Norv_snmpQueryDaemon_c::GET_DEADLINE_MS + 5000 <=
                  TESSRAnet_rpcCaller_c::CALL_TIMEOUT_MS,
              "a GET must end well before its caller stops waiting for the reply");
static_assert(Norv_snmpQueryDaemon_c::RESOLVE_DEADLINE_MS + Norv_snmpQueryDaemon_c::GET_DEADLINE_MS + 5000 <=
                  TESSRAnet_rpcManager_c::WORKER_TIMEOUT_MS,
              "a GET must end well before the serving loop ends its worker");

#endif
