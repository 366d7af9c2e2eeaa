#include "netSnmpQuery.h"

#include <arpa/inet.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Norv_snmpQueryDaemon_c.h"

static_assert(sizeof(oid) == sizeof(unsigned long), "sub-identifiers are parsed as unsigned long");

namespace {

constexpr int kMaxHostName = 253;
constexpr int kMaxShownOid = 256;
constexpr std::string_view kUdpPrefix = "udp:";
constexpr int kMaxSubIdentifiers = 128;
constexpr char kOidRefused[] =
    "The object identifier is not numeric dotted text of at most 128 sub-identifiers, each below 4294967296";

// Names the library reads as a transport before a ':' (so that "tcp:1" would
// be a TCP connection to port 1, not the agent "tcp" on port 1). Refused as
// agent host names; the library is given an explicit UDP transport anyway.
constexpr std::string_view kTransportNames[] = {
    "udp",  "udp6",  "udpv6", "udpipv6", "ipv6",    "udpshared",
    "tcp",  "tcp6",  "tcpv6", "tcpipv6",
    "tls",  "tlstcp", "dtls", "dtls6",   "dtlsudp", "dtlsudp6",
    "unix", "local", "uds",   "callback", "alias",  "ssh", "ipx", "aal5pvc", "pvc", "std"};

bool isTransportName(std::string_view name) {
  for (std::string_view transport : kTransportNames) {
    if (name.size() != transport.size()) continue;
    if (std::equal(name.begin(), name.end(), transport.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return true;
  }
  return false;
}

bool validHostName(std::string_view name) {
  if (name.empty() || name.size() > kMaxHostName) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    start = end + 1;
  }
  return true;
}

bool validPort(std::string_view text) {
  int port = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), port);
  return !text.empty() && text.front() != '-' && text.front() != '+' && r.ec == std::errc() &&
         r.ptr == text.data() + text.size() && port >= 1 && port <= 65535;
}

bool validIPv6(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  in6_addr scratch;
  return inet_pton(AF_INET6, std::string(text).c_str(), &scratch) == 1;
}

// The object identifier as it may appear in a log line: cut, and without
// control characters (it comes from the network).
std::string shownOid(const char* oid) {
  std::string text(oid, strnlen(oid, kMaxShownOid));
  for (char& c : text)
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  return text;
}

// The transport the library is told to use: UDP (IPv6 for a bracketed
// address), whatever the name looks like.
std::string udpPeerName(std::string_view agent) {
  if (agent.substr(0, kUdpPrefix.size()) == kUdpPrefix) agent.remove_prefix(kUdpPrefix.size());
  return std::string(!agent.empty() && agent.front() == '[' ? "udp6:" : "udp:") + std::string(agent);
}

struct SessionCloser {
  netsnmp_session* session;
  ~SessionCloser() { snmp_close(session); }
};

struct ResponseFree {
  netsnmp_pdu* pdu;
  ~ResponseFree() {
    if (pdu) snmp_free_pdu(pdu);
  }
};

void setAnswer(char* retHandle, const char* text) {
  std::snprintf(retHandle, Norv_snmpQueryDaemon_c::ANSWER_SIZE, "%s", text);
}

// The library's printed form of the variable (name and value), cut to fit.
void printVariable(char* retHandle, const netsnmp_variable_list* var) {
  u_char* buffer = nullptr;
  size_t size = 0, used = 0;
  if (sprint_realloc_variable(&buffer, &size, &used, 1, var->name, var->name_length, var) && buffer) {
    const size_t n = std::min(used, static_cast<size_t>(Norv_snmpQueryDaemon_c::ANSWER_SIZE - 1));
    std::memcpy(retHandle, buffer, n);
    retHandle[n] = '\0';
  }
  std::free(buffer);
}

// Counter32, Gauge32, TimeTicks and INTEGER values travel as their low 32
// bits; the library holds them in a long.
void takeCounter(const netsnmp_variable_list* var, long* returnCounter) {
  switch (var->type) {
    case ASN_COUNTER:
      *returnCounter = static_cast<long>(static_cast<uint32_t>(*var->val.integer));
      std::printf("\nCounter  -%lu\n", static_cast<unsigned long>(*returnCounter));
      break;
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_INTEGER:
      *returnCounter = static_cast<long>(static_cast<uint32_t>(*var->val.integer));
      break;
    default:
      break;
  }
}

void takeAnswer(const netsnmp_pdu* response, char* retHandle, long* returnCounter) {
  for (const netsnmp_variable_list* var = response->variables; var; var = var->next_variable) {
    printVariable(retHandle, var);
    takeCounter(var, returnCounter);
  }
  for (const netsnmp_variable_list* var = response->variables; var; var = var->next_variable)
    if (var->type == ASN_OCTET_STR)
      std::printf("value #%d is a string: %.*s\n", 1, static_cast<int>(var->val_len),
                  reinterpret_cast<const char*>(var->val.string));
}

}  // namespace

bool netSnmpParseOid(const char* text, unsigned long* subIds, size_t* count) {
  if (!text || !subIds || !count) return false;
  std::string_view rest(text);
  if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  size_t n = 0;
  for (;;) {
    const size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    uint32_t value = 0;
    auto r = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || r.ec != std::errc() || r.ptr != part.data() + part.size() || n == kMaxSubIdentifiers)
      return false;
    subIds[n++] = value;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  *count = n;
  return true;
}

bool netSnmpAgentHostValid(const char* hostname) {
  if (!hostname) return false;
  std::string_view name(hostname);
  if (name.size() > static_cast<size_t>(Norv_snmpQueryDaemon_c::MAX_AGENT_HOST)) return false;
  if (name.substr(0, kUdpPrefix.size()) == kUdpPrefix) name.remove_prefix(kUdpPrefix.size());
  std::string_view host = name, rest;
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    if (close == std::string_view::npos || !validIPv6(name.substr(1, close - 1))) return false;
    rest = name.substr(close + 1);
  } else {
    const size_t colon = name.find(':');
    if (colon != std::string_view::npos) {
      host = name.substr(0, colon);
      rest = name.substr(colon);
    }
    if (!validHostName(host) || isTransportName(host)) return false;
  }
  if (rest.empty()) return true;
  return rest.front() == ':' && validPort(rest.substr(1));
}

int netSnmpGet(char* retHandle, long* returnCounter, char* hostname, char* community, char* OID) {
  retHandle[0] = '\0';
  *returnCounter = 0;
  if (!netSnmpAgentHostValid(hostname)) return Norv_snmpQueryDaemon_c::BAD_HOSTNAME;
  oid name[kMaxSubIdentifiers];
  size_t nameLength = 0;
  if (!netSnmpParseOid(OID, name, &nameLength)) {
    setAnswer(retHandle, kOidRefused);
    return Norv_snmpQueryDaemon_c::QUERY_FAILED;
  }
  init_snmp("snmpapp");
  netsnmp_session session;
  snmp_sess_init(&session);
  session.version = SNMP_VERSION_1;
  std::string peer = udpPeerName(hostname);
  session.peername = &peer[0];
  session.community = reinterpret_cast<u_char*>(community);
  session.community_len = std::strlen(community);
  std::printf("\nGET of %s from the agent %s\n", shownOid(OID).c_str(), hostname);
  std::fflush(stdout);

  netsnmp_session* ss = snmp_open(&session);
  if (!ss) {
    snmp_sess_perror("snmpget", &session);
    return Norv_snmpQueryDaemon_c::BAD_HOSTNAME;
  }
  SessionCloser closer{ss};
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  snmp_add_null_var(pdu, name, nameLength);
  netsnmp_pdu* response = nullptr;
  // The library frees the request itself.
  const int exchange = snmp_synch_response(ss, pdu, &response);
  ResponseFree release{response};
  int status = Norv_snmpQueryDaemon_c::VALID;
  if (exchange == STAT_SUCCESS && response->errstat == SNMP_ERR_NOERROR) {
    takeAnswer(response, retHandle, returnCounter);
  } else if (exchange == STAT_SUCCESS) {
    std::snprintf(retHandle, Norv_snmpQueryDaemon_c::ANSWER_SIZE, "Error in packet\nReason: %s",
                  snmp_errstring(response->errstat));
    status = Norv_snmpQueryDaemon_c::QUERY_FAILED;
  } else {
    snmp_sess_perror("snmpget", ss);
    status = exchange == STAT_TIMEOUT ? Norv_snmpQueryDaemon_c::QUERY_TIMED_OUT : Norv_snmpQueryDaemon_c::QUERY_FAILED;
  }
  std::fflush(stdout);
  return status;
}
