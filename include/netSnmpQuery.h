#ifndef NETSNMPQUERY_H
#define NETSNMPQUERY_H

#include <cstddef>
#include <string>

// One SNMPv1 GET of the object identifier text OID at the agent `hostname`
// with `community`, always over UDP. A host name netSnmpAgentHostValid
// refuses gives BAD_HOSTNAME and an identifier netSnmpParseOid refuses gives
// QUERY_FAILED with an explaining text, both before the library is asked
// anything. The agent's name is looked up within RESOLVE_DEADLINE_MS, and
// the exchange (the library's time-out and retries, cut to fit) ends within
// GET_DEADLINE_MS (Norv_snmpQueryDaemon_c), so a reply always reaches the
// caller before it stops waiting; a name that does not resolve in time, or
// at all, gives BAD_HOSTNAME with the reason as text, and an agent that does
// not answer QUERY_TIMED_OUT with a text that says how long it was given.
// retHandle: at least Norv_snmpQueryDaemon_c::ANSWER_SIZE bytes; receives
// the printed form of the answer's variable, "Error in packet\nReason: ..."
// for an answer with an error status, or an empty text.
// *returnCounter: the value of a Counter32, Gauge32, TimeTicks or INTEGER
// answer (low 32 bits), else 0.
// Returns a reply status of Norv_snmpQueryDaemon_c: VALID, QUERY_TIMED_OUT,
// BAD_HOSTNAME (the name is refused by netSnmpAgentHostValid or the session
// cannot be opened) or QUERY_FAILED. The community is never printed.
int netSnmpGet(char* retHandle, long* returnCounter, char* hostname, char* community, char* OID);

// An agent host name the daemon accepts: a host name or IPv4 address, or a
// bracketed IPv6 address, optionally after "udp:" and optionally followed
// by ":port" (1..65535). Anything else (other transports, paths, a second
// ':', blanks, an empty name) is refused, so a caller cannot choose what
// the daemon connects to beyond an agent's address.
// A name the library would read as a transport ("tcp", "unix", "dtlsudp",
// ...) is refused as a host name too.
bool netSnmpAgentHostValid(const char* hostname);

// The host part of an agent name as netSnmpAgentHostValid reads it: without
// "udp:" and ":port" ("localhost:1161" gives "localhost", "[::1]:161" gives
// "[::1]"); "" for a null name.
std::string netSnmpAgentHostPart(const char* agent);

// Parses numeric dotted object identifier text ("1.3.6.1.2.1.1.1.0", an
// optional leading '.') into subIds, which has room for 128 values: at most
// 128 sub-identifiers, each decimal digits only and below 2^32, none empty.
// True with *count set, or false (nothing else is accepted: no names, no
// blanks, no signs).
bool netSnmpParseOid(const char* text, unsigned long* subIds, size_t* count);

#endif
