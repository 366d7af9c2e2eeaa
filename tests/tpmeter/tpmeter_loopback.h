#ifndef TPMETER_LOOPBACK_H
#define TPMETER_LOOPBACK_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Norv_collab_test_c.h"
#include "norv_child_process.h"

namespace tpmetertest {

using Words = std::vector<std::string>;

// The words a bandwidth-test window builds for a test of `testTime` (a
// negative value: that many bytes) to the tpserver on 127.0.0.1.
Words windowWords(int testType, int testTime);


// A tpserver stand-in on a free loopback port for each test.
class TpserverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One daemon cycle: executeTest with the words against this test's
  // tpserver, then packTestResults; returns the record's bandwidth.
  double cycle(Norv_collab_test_c& test, Words words);

  norvtest::ChildProcess tpserver_;
  int port_ = 0;
};

}  // namespace tpmetertest

#endif
