// A graph program (mibgraph) reading the hand-over from its query window
// (six sizes, then title, path, agent host, community and variable) and the
// commands that follow it.
#include <cstddef>
#include <cstdint>

#include "Norv_manage_queryMIB_c.h"
#include "fuzz_support.h"
#include "test_object_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return -1;
  fuzz::SocketPair link;
  if (!link.deliver(data, size)) return 0;
  fuzz::LinkedTest<Norv_snmpQueryClient_c> graph;
  graph.useWindowLink(link.takeNear());
  if (graph.establishControl(0) != 1) return 0;
  // The commands after it, one int32 each, until none is left.
  for (size_t polls = 0; polls <= size / 4; ++polls) {
    const int command = graph.readUserCommand();
    if (command == 0 || command == Norv_collab_test_c::WINDOW_CLOSED) break;
  }
  return 0;
}
