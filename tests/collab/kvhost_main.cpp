// Stand-by key/value server host for the tests until the keyhub program is
// built: the toolkit's server on --port N [--bind ADDR].
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TESSRAdb_server_c.h"

namespace {
TESSRAdb_server_c* server = nullptr;
void onSignal(int) {
  if (server) server->stop();
}
}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  const char* bind = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--bind") == 0) bind = argv[i + 1];
  }
  TESSRAdb_server_c s;
  server = &s;
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  if (s.init(port, bind) != TESSRAdb_server_c::OK) {
    std::fprintf(stderr, "kvhost: %s\n", s.getError());
    return 1;
  }
  return s.run();
}
