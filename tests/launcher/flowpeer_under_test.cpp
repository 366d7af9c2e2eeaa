// flowpeer's own source behind a test main: the per-host port goes to the
// test's keyhub (first argument), then flowpeer's main runs with the rest.
//   flowpeer_under_test <per-host port> [flowpeer's arguments]

#include <cstdio>
#include <cstdlib>

#include "Norv_internalControl_c.h"
#include "Norv_perfMonitor_c.h"
#include "TESSRAinit.h"
#include "TESSRAtest_hooks.h"

#define main flowpeerMain
#include "flowpeer.cpp"
#undef main

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: flowpeer_under_test <per-host port> [arguments]\n");
    return 2;
  }
  TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, std::atoi(argv[1]));
  argv[1] = argv[0];
  return flowpeerMain(argc - 1, argv + 1);
}
