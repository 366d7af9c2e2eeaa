// A UDP_STREAM cycle of the bandwidth test against the tpserver stand-in on
// loopback. A timed test: each run lasts a second plus the tpserver's wait.

#include <gtest/gtest.h>

#include "Norv_tpmeter_c.h"
#include "tpmeter_loopback.h"
#include "tpsh.h"
#include "tptest_sock.h"

namespace {

class Probe : public Norv_tpmeter_c {
 public:
  double localBandwidth() const { return inst_local_bandwidth; }
};

using TpmeterUdp = tpmetertest::TpserverTest;

TEST_F(TpmeterUdp, CycleSendsTheReceiveRate) {
  Probe daemonSide;
  const double bandwidth = cycle(daemonSide, tpmetertest::windowWords(Norv_tpmeter_c::TPMETER_UDP_STREAM_TEST, 1));
  EXPECT_STREQ(test_name, "UDP_STREAM");
  EXPECT_GT(bandwidth, 0.0);
  // The record carries what the tpserver received; the local send rate is
  // only kept.
  EXPECT_EQ(bandwidth, return_inst_bandwidth());
  EXPECT_GT(daemonSide.localBandwidth(), 0.0);
  EXPECT_EQ(daemonSide.localBandwidth(), return_local_bandwidth());
}

}  // namespace
