// mibdaemon: hosts the SNMP query daemon.
//
//   mibdaemon [--port N] [--allow ADDR ...]
//
// Serves "SNMP_GET" on the toolkit's remote-call port (or N; 0 picks a free
// port) to this host and to the callers named with --allow (numeric
// addresses or ranges). Prints the port it serves on.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "Norv_programOptions.h"
#include "Norv_snmpQueryDaemon_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "TESSRAtest_hooks.h"

namespace {

const char kUsage[] =
    "Usage: mibdaemon [--port N] [--allow ADDR ...]\n"
    "  Runs the SNMP query daemon.\n"
    "  --port N      listen on port N instead of the remote-call port (0: a free port)\n"
    "  --allow ADDR  also serve callers from ADDR or ADDR/BITS (repeatable);\n"
    "                this host is always served\n";
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> allow;
  int port = TESSRAnet_rpcManager_c::DEFAULT_PORT;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::printf("%s", kUsage);
      return 0;
    } else if (a == "--port" && i + 1 < argc) {
      if (!norvReadPortArgument("mibdaemon", "--port", argv[++i], port, NorvPortZero::FREE_PORT)) return 2;
    } else if (a == "--allow" && i + 1 < argc) {
      allow.push_back(argv[++i]);
    } else {
      std::fprintf(stderr, "mibdaemon: bad argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (port != TESSRAnet_rpcManager_c::DEFAULT_PORT)
    TESSRAtest_mapListenPort(TESSRAnet_rpcManager_c::DEFAULT_PORT, port);

  Norv_snmpQueryDaemon_c daemon;
  if (!daemon.setAllowedPeers(allow)) {
    std::fprintf(stderr, "mibdaemon: --allow takes numeric addresses or ranges (ADDR/BITS)\n%s", kUsage);
    return 2;
  }
  if (daemon.init() == Norv_snmpQueryDaemon_c::FAILED) {
    std::fprintf(stderr, "mibdaemon: cannot listen on port %d\n", port);
    return 1;
  }
  std::printf("mibdaemon: serving SNMP_GET on port %d\n", TESSRAtest_boundPort(TESSRAnet_rpcManager_c::DEFAULT_PORT));
  return daemon.process() == TESSRAnet_rpcManager_c::OK ? 0 : 1;
}
