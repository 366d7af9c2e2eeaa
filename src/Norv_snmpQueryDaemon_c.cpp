/*
 * Serves SNMP_GET calls over RPC: it unpacks host, community and OID, runs the query, and packs
 * status, counter and answer text into a reply. init() must succeed before process() waits for
 * calls, and peerCheck() holds callers against the list from setAllowedPeers(). The handler and
 * agentOf() share one unpacking function, so they agree on which requests are well formed.
 */
#include "Norv_snmpQueryDaemon_c.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "Norv_peers.h"
#include "Norv_recordReader.h"
#include "TESSRAinit.h"
#include "TESSRAnet_datapack_c.h"
#include "netSnmpQuery.h"

namespace {

struct Request {
  std::string host, community, oid;
};

// The three texts of a request, each an int32 length and its bytes, and
// nothing after them. A text with a 0 byte is refused too: the library
// would read only its start.
bool unpackRequest(const char* args, int arglen, Request& request) {
  if (!args || arglen < 0) return false;
  Norv_recordReader_c reader(args, arglen);
  if (!reader.readText(request.host, Norv_snmpQueryDaemon_c::MAX_AGENT_HOST) ||
      !reader.readText(request.community, Norv_snmpQueryDaemon_c::MAX_COMMUNITY) ||
      !reader.readText(request.oid, Norv_snmpQueryDaemon_c::MAX_OID_TEXT) || reader.remaining() != 0)
    return false;
  for (const std::string* text : {&request.host, &request.community, &request.oid})
    if (text->find('\0') != std::string::npos) return false;
  return true;
}

int answerRequest(const char* args, int arglen, std::string& answer, long& counter) {
  Request request;
  if (!unpackRequest(args, arglen, request)) {
    std::fprintf(stderr, "\nRefused a malformed SNMP_GET request\n");
    // The answer stays empty and the counter 0, and snmpGet() still sends a reply carrying this
    // status.
    return Norv_snmpQueryDaemon_c::QUERY_FAILED;
  }
  if (!netSnmpAgentHostValid(request.host.c_str())) {
    std::fprintf(stderr, "\nRefused an agent host name that is not a host or address with an optional port\n");
    return Norv_snmpQueryDaemon_c::BAD_HOSTNAME;
  }
  std::printf("\nSending request to %ss", request.host.c_str());
  std::fflush(stdout);
  // Zeroed so that the answer is an empty text if the query writes nothing.
  std::vector<char> text(Norv_snmpQueryDaemon_c::ANSWER_SIZE, '\0');
  const int status = netSnmpGet(text.data(), &counter, &request.host[0], &request.community[0], &request.oid[0]);
  answer = text.data();
  return status;
}

}  // namespace

Norv_snmpQueryDaemon_c::Norv_snmpQueryDaemon_c() { TESSRAinit(); }

Norv_snmpQueryDaemon_c::~Norv_snmpQueryDaemon_c() = default;

int Norv_snmpQueryDaemon_c::init() {
  if (queryManager.init(TESSRAnet_rpcManager_c::DEFAULT_RPCS, TESSRAnet_rpcManager_c::DEFAULT_PORT) ==
      TESSRAnet_rpcManager_c::FAILED)
    return FAILED;
  // The manager keeps working with this pointer, so the daemon must stay in place while calls are
  // served.
  queryManager.setPeerCheck(peerCheck, this);
  queryManager.manage("SNMP_GET", snmpGet, agentOf);
  return OK;
}

int Norv_snmpQueryDaemon_c::process() { return queryManager.waitForCalls(); }

int Norv_snmpQueryDaemon_c::setAllowedPeers(const std::vector<std::string>& addresses) {
  // Every entry is tested before the list is replaced, so one bad entry leaves the old list in
  // force.
  for (const std::string& a : addresses)
    if (!norvIsAllowEntry(a)) return 0;
  allowed = addresses;
  return 1;
}

int Norv_snmpQueryDaemon_c::peerCheck(int fd, void* daemon) {
  if (norvCheckPeer(fd, static_cast<Norv_snmpQueryDaemon_c*>(daemon)->allowed) == NorvPeerCheck::ALLOWED) return 1;
  std::fprintf(stderr, "\nRefused a caller that is not on the allow-list\n");
  return 0;
}

// Returns an empty string for requests that answerRequest() would refuse before querying. Lower
// case makes "LAB1" and "lab1" the same agent.
std::string Norv_snmpQueryDaemon_c::agentOf(const char* args, int arglen) {
  Request request;
  if (!unpackRequest(args, arglen, request) || !netSnmpAgentHostValid(request.host.c_str())) return "";
  std::string host = netSnmpAgentHostPart(request.host.c_str());
  // tolower() is undefined for negative values, hence the unsigned cast.
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

int Norv_snmpQueryDaemon_c::snmpGet(char* args, int arglen, char** outdata, int* outlen) {
  std::string answer;
  long counterVal = 0;
  const int status = answerRequest(args, arglen, answer, counterVal);
  // The 12 bytes hold the status, the counter and the text length ahead of the answer, so a
  // 20-byte answer makes a 32-byte reply.
  const int length = 12 + static_cast<int>(answer.size());
  // Handed to the caller through outdata and not freed here.
  char* reply = new char[length];
  *outdata = reply;
  *outlen = length;
  std::fprintf(stderr, "\nOutput:\n%s", answer.c_str());
  TESSRAnet_datapack_c packer;
  packer.initPack(reply, length);
  // The packing order is the reply's layout, so whoever unpacks it must read in the same order.
  packer.packInt(status);
  packer.packLong(counterVal);
  packer.packInt(static_cast<int>(answer.size()));
  return packer.pack(answer.data(), static_cast<int>(answer.size()));
}
