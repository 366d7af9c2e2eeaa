#include "netSnmpQuery.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Norv_programOptions.h"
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
  return norvReadPort(std::string(text).c_str(), port);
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

// An agent name taken apart: the host (a bracketed IPv6 address keeps its
// brackets) and what follows it (":port", or "").
struct AgentName {
  std::string_view host, port;
  bool bracketed = false;
};

AgentName splitAgent(std::string_view name) {
  if (name.substr(0, kUdpPrefix.size()) == kUdpPrefix) name.remove_prefix(kUdpPrefix.size());
  AgentName out;
  if (!name.empty() && name.front() == '[') {
    out.bracketed = true;
    const size_t close = name.find(']');
    out.host = close == std::string_view::npos ? name : name.substr(0, close + 1);
    out.port = name.substr(out.host.size());
    return out;
  }
  const size_t colon = name.find(':');
  // Two colons or more: a bare IPv6 address, which has no port.
  if (colon != std::string_view::npos && name.find(':', colon + 1) != std::string_view::npos) {
    out.host = name;
    return out;
  }
  out.host = name.substr(0, colon);
  out.port = colon == std::string_view::npos ? std::string_view() : name.substr(colon);
  return out;
}

// A name lookup that runs beside the caller. One that is still running when
// its caller stops waiting cannot be taken back from the resolver, so it is
// kept until it ends and only then released.
struct Lookup {
  std::string name;
  addrinfo hints{};
  gaicb request{};
};

std::vector<std::unique_ptr<Lookup>>& abandonedLookups() {
  // Never destroyed: a resolver thread may still write into a lookup while
  // the process ends.
  static auto* lookups = new std::vector<std::unique_ptr<Lookup>>();
  return *lookups;
}

void releaseEndedLookups() {
  auto& lookups = abandonedLookups();
  for (auto it = lookups.begin(); it != lookups.end();) {
    if (gai_error(&(*it)->request) == EAI_INPROGRESS) {
      ++it;
      continue;
    }
    if ((*it)->request.ar_result) freeaddrinfo((*it)->request.ar_result);
    it = lookups.erase(it);
  }
}

// The IPv4 address of `name` (as the library's UDP transport would look it
// up), found within Norv_snmpQueryDaemon_c::RESOLVE_DEADLINE_MS. False with
// the reason in `why`.
bool lookUpWithin(const std::string& name, std::string& address, std::string& why) {
  releaseEndedLookups();
  auto lookup = std::make_unique<Lookup>();
  lookup->name = name;
  lookup->hints.ai_family = AF_INET;
  lookup->hints.ai_socktype = SOCK_DGRAM;
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[] = {&lookup->request};
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    why = "The host name " + name + " could not be looked up: the resolver could not be started";
    return false;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(Norv_snmpQueryDaemon_c::RESOLVE_DEADLINE_MS);
  int state;
  while ((state = gai_error(&lookup->request)) == EAI_INPROGRESS) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const gaicb* const waitList[] = {&lookup->request};
    gai_suspend(waitList, 1, &wait);
  }
  if (state == EAI_INPROGRESS && gai_cancel(&lookup->request) != EAI_CANCELED) {
    abandonedLookups().push_back(std::move(lookup));
  }
  if (state == EAI_INPROGRESS) {
    why = "The host name " + name + " could not be resolved within " +
          std::to_string(Norv_snmpQueryDaemon_c::RESOLVE_DEADLINE_MS / 1000) + " s: the name servers did not answer";
    return false;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> found(lookup->request.ar_result, freeaddrinfo);
  if (state != 0 || !found) {
    why = "The host name " + name + " does not resolve (" + gai_strerror(state) + ")";
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  address = text;
  return true;
}

// The peer name the library is given: always UDP, and always a numeric
// address, so that the library itself resolves nothing and the lookup keeps
// to its deadline. False with the reason in `why`.
bool agentPeer(const char* agent, std::string& peer, std::string& why) {
  const AgentName name = splitAgent(agent);
  std::string address(name.host);
  in_addr v4;
  if (name.bracketed) {
    peer = "udp6:" + address + std::string(name.port);
    return true;
  }
  if (inet_pton(AF_INET, address.c_str(), &v4) != 1 && !lookUpWithin(address, address, why)) return false;
  peer = "udp:" + address + std::string(name.port);
  return true;
}

// The library's time-out and retries (its defaults, or the settings of its
// configuration), cut so that one exchange, retries included, ends within
// Norv_snmpQueryDaemon_c::GET_DEADLINE_MS. Returns the longest wait in
// microseconds.
long limitExchange(netsnmp_session* ss) {
  const long budget = Norv_snmpQueryDaemon_c::GET_DEADLINE_MS * 1000L;
  if (ss->timeout <= 0 || ss->timeout > budget) ss->timeout = budget;
  if (ss->retries < 0) ss->retries = 0;
  const long tries = budget / ss->timeout;
  if (ss->retries + 1 > tries) ss->retries = static_cast<int>(tries - 1);
  return ss->timeout * (ss->retries + 1);
}

// The library's reason for the last failure of the session.
std::string libraryError(netsnmp_session* ss) {
  int libraryErrno = 0, systemErrno = 0;
  char* text = nullptr;
  snmp_error(ss, &libraryErrno, &systemErrno, &text);
  std::string out = text ? text : "unknown error";
  std::free(text);
  return out;
}

std::string secondsText(long microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(microseconds) / 1e6);
  return text;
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
  if (std::strlen(hostname) > static_cast<size_t>(Norv_snmpQueryDaemon_c::MAX_AGENT_HOST)) return false;
  const AgentName agent = splitAgent(hostname);
  if (agent.bracketed) {
    if (agent.host.size() < 2 || agent.host.back() != ']' || !validIPv6(agent.host.substr(1, agent.host.size() - 2)))
      return false;
  } else if (!validHostName(agent.host) || isTransportName(agent.host)) {
    return false;
  }
  if (agent.port.empty()) return true;
  return agent.port.front() == ':' && validPort(agent.port.substr(1));
}

std::string netSnmpAgentHostPart(const char* agent) { return agent ? std::string(splitAgent(agent).host) : ""; }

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
  std::string peer, why;
  if (!agentPeer(hostname, peer, why)) {
    std::fprintf(stderr, "\nsnmpget: %s\n", why.c_str());
    setAnswer(retHandle, why.c_str());
    return Norv_snmpQueryDaemon_c::BAD_HOSTNAME;
  }
  netsnmp_session session;
  snmp_sess_init(&session);
  session.version = SNMP_VERSION_1;
  session.peername = &peer[0];
  session.community = reinterpret_cast<u_char*>(community);
  session.community_len = std::strlen(community);
  std::printf("\nGET of %s from the agent %s\n", shownOid(OID).c_str(), hostname);
  std::fflush(stdout);

  netsnmp_session* ss = snmp_open(&session);
  if (!ss) {
    snmp_sess_perror("snmpget", &session);
    setAnswer(retHandle, ("The agent address " + peer + " could not be used").c_str());
    return Norv_snmpQueryDaemon_c::BAD_HOSTNAME;
  }
  SessionCloser closer{ss};
  const long longestWait = limitExchange(ss);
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
  } else if (exchange == STAT_TIMEOUT) {
    snmp_sess_perror("snmpget", ss);
    setAnswer(retHandle, ("The agent " + std::string(hostname) + " did not answer within " + secondsText(longestWait))
                             .c_str());
    status = Norv_snmpQueryDaemon_c::QUERY_TIMED_OUT;
  } else {
    snmp_sess_perror("snmpget", ss);
    setAnswer(retHandle, ("The query to the agent " + std::string(hostname) + " failed: " + libraryError(ss)).c_str());
    status = Norv_snmpQueryDaemon_c::QUERY_FAILED;
  }
  std::fflush(stdout);
  return status;
}
