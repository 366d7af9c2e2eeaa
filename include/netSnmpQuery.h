#ifndef NETSNMPQUERY_H
#define NETSNMPQUERY_H

// One SNMPv1 GET of the object identifier text OID at the agent `hostname`
// with `community` (the library's time-out and retries apply).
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
bool netSnmpAgentHostValid(const char* hostname);

#endif
