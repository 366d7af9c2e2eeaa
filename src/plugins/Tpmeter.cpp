// The bandwidth test plug-in of the DSO folder. The test daemon finds its
// factory by the name create_<test name>, so it has C linkage. The class and
// the engine come from the common library, so the plug-in shares the one
// copy of the engine's settings and of the test base in the process.

#include "Norv_tpmeter_c.h"

extern "C" Norv_collab_test_c* create_Tpmeter() { return new Norv_tpmeter_c; }
