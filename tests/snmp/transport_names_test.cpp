// Agent names that the SNMP library would read as a transport of its own
// ("tcp:1", "dtls6:1", ...) are refused by mibdaemon, for every transport
// the library on this machine knows. The list comes from the library
// itself, so a transport it gains, or one our refusal misses, shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Norv_manage_queryMIB_c.h"
#include "Norv_snmpQueryDaemon_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "TESSRAtest_hooks.h"
#include "netSnmpQuery.h"
#include "snmp_env.h"

// Last: the library's headers define names (ERROR, ...) that the ones above use.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_transport.h>

namespace {

using Daemon = Norv_snmpQueryDaemon_c;

// The prefixes of every transport the library registers. The library
// appends each transport to its list as the transport registers itself, so
// a marker registered before the library registers its own
// (netsnmp_tdomain_init) heads the list and leads to all of them. The
// marker stays registered; nothing in this process opens a session.
std::vector<std::string> libraryTransportNames() {
  static const oid kMarkerName[] = {1, 3, 6, 1, 4, 1, 8072, 3, 3, 99};
  static const char* kMarkerPrefix[] = {"norvmarker", nullptr};
  static netsnmp_tdomain marker{};
  marker.name = kMarkerName;
  marker.name_length = sizeof kMarkerName / sizeof kMarkerName[0];
  marker.prefix = kMarkerPrefix;
  if (netsnmp_tdomain_register(&marker) != 1) return {};
  netsnmp_tdomain_init();
  std::vector<std::string> names;
  for (const netsnmp_tdomain* d = marker.next; d != nullptr; d = d->next)
    for (const char* const* p = d->prefix; p != nullptr && *p != nullptr; ++p) names.emplace_back(*p);
  return names;
}

// Before main, before anything in this process sets up the library.
const std::vector<std::string> g_transports = libraryTransportNames();

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool knows(const std::string& name) {
  return std::find(g_transports.begin(), g_transports.end(), name) != g_transports.end();
}

TEST(AgentNames, EveryTransportTheLibraryKnowsIsRefusedAsAnAgent) {
  ASSERT_TRUE(knows("udp") && knows("tcp")) << "the library's transports could not be listed ("
                                            << g_transports.size() << " found)";
  snmptest::TempHome home;
  home.writeConfig(".snmpdaemon", "localhost\n");
  home.writeConfig(".data",
                   "Records 1\n----\nsysDescr\n.1.3.6.1.2.1.1.1.0\nsystem\nread-only\nDisplayString\nmandatory\nd\n");
  norvtest::ChildProcess daemon;
  const int port = snmptest::startMibdaemon(daemon, home);
  ASSERT_GT(port, 0);
  TESSRAtest_mapPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, port);
  Norv_snmpQueryClient_c client;
  client.fillMap();

  for (const std::string& name : g_transports) {
    // "udp:1" itself is the agent "1" over UDP, which is what the daemon
    // speaks anyway.
    std::vector<std::string> agents = {"udp:" + name + ":1", upper(name) + ":1"};
    if (name != "udp") agents.push_back(name + ":1");
    for (const std::string& agent : agents) {
      SCOPED_TRACE(agent);
      EXPECT_FALSE(netSnmpAgentHostValid(agent.c_str()));
      client.authenticate(agent.c_str(), "public");
      Norv_snmpObject_c object;
      object.objectName = "sysDescr";
      EXPECT_EQ(client.snmpGet(object), Daemon::BAD_HOSTNAME) << object.objectValue;
    }
  }
  // None of them reached the library.
  const std::string out = snmptest::drainOutput(daemon);
  EXPECT_EQ(out.find("GET of "), std::string::npos) << out;
  TESSRAtest_clearAll();
}

}  // namespace
