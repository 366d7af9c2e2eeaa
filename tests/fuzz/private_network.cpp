// Linked into the targets whose input names hosts to reach, or that listen:
// they run in a network namespace of their own (fuzz::enterPrivateNetwork).
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enterPrivateNetwork();
  return 0;
}
