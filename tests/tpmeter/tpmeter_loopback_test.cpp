// The object the Tpmeter plug-in's factory makes, run as the test daemon
// runs it: TCP_STREAM cycles against the tpserver stand-in on loopback.

#include <gtest/gtest.h>

#include "Norv_installation.h"
#include "Norv_tpmeter_c.h"
#include "Norv_utilities_c.h"
#include "norv_child_process.h"
#include "norv_test_paths.h"
#include "tpmeter_loopback.h"
#include "tpsh.h"
#include "tptest_sock.h"

namespace {

using tpmetertest::TpserverTest;

using TpmeterPlugin = TpserverTest;

TEST_F(TpmeterPlugin, FactoryObjectMeasuresTcpStreamCycleAfterCycle) {
  norvSetHome(norvtest::buildHome().c_str());
  char name[] = "Tpmeter";
  Norv_collab_test_c* test = nullptr;
  char* error = nullptr;
  Norv_utilities_c::returnCreatedObject(name, test, error);
  norvSetHome(nullptr);
  ASSERT_NE(test, nullptr) << (error != nullptr ? error : "");
  // One class and one engine in the process: the factory's object is this
  // library's type, and its runs set the settings this test reads.
  Norv_tpmeter_c* tpmeter = dynamic_cast<Norv_tpmeter_c*>(test);
  ASSERT_NE(tpmeter, nullptr);

  // Runs of 4 MB each, so that the cycles do not wait for a timer.
  const auto words = tpmetertest::windowWords(Norv_tpmeter_c::TPMETER_TCP_STREAM_TEST, -4000000);
  int descriptors = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const double bandwidth = cycle(*test, words);
    EXPECT_GT(bandwidth, 0.0);
    EXPECT_EQ(bandwidth, thruput);
    EXPECT_STREQ(test_name, "TCP_STREAM");
    EXPECT_EQ(test_bytes, 4000000);
    EXPECT_EQ(send_size, 1024);
    // The sizes the window asked for are asked for again in every cycle.
    EXPECT_EQ(lss_size, 32768);
    EXPECT_EQ(rsr_size, 32768);
    if (i == 0) descriptors = norvtest::openDescriptorCount();
    else EXPECT_EQ(norvtest::openDescriptorCount(), descriptors) << "a cycle keeps no descriptor open";
  }
  delete tpmeter;
}

}  // namespace
