/*
 * Runs bandwidth tests against a real tpserver child process on loopback. The fixture starts the
 * server and learns its port, windowWords builds the arguments as the window side does, and cycle
 * feeds them to a test object and decodes the packed result. The port travels through the engine's
 * global test_port, so it is set anew before each run.
 */
#include "tpmeter_loopback.h"

#include <dirent.h>

#include <cstdlib>

#include "Norv_recordReader.h"
#include "Norv_tpmeter_c.h"
#include "norv_test_paths.h"
#include "tpsh.h"

namespace tpmetertest {

Words windowWords(int testType, int testTime) {
  Norv_tpmeter_c window;
  window.setDefaults();
  window.setHostName("127.0.0.1");
  window.setTestTime(testTime);
  window.setTestType(testType);
  Words words;
  std::string error;
  EXPECT_TRUE(window.buildArguments(words, error)) << error;
  return words;
}

void TpserverTest::SetUp() {
  // Port 0 lets the system choose a free port, which tpserver prints as its first line.
  ASSERT_TRUE(tpserver_.start({norvtest::program("tpserver"), "--port", "0"})) << tpserver_.error();
  std::string line;
  ASSERT_TRUE(tpserver_.readLine(&line, 5000)) << "tpserver printed no port";
  port_ = atoi(line.c_str());
  ASSERT_GT(port_, 0) << line;
}

void TpserverTest::TearDown() { tpserver_.terminate(); }

double TpserverTest::cycle(Norv_collab_test_c& test, Words words) {
  std::vector<char*> argv;
  // The pointers lead into this function's own copy of the words.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The vector names no port, so the engine would use its default; this
  // test's tpserver listens on a free port instead.
  test_port = static_cast<uint16_t>(port_);
  test.executeTest(static_cast<int>(words.size()), argv.data());
  char* record = nullptr;
  int size = 0;
  test.packTestResults(record, size);
  Norv_recordReader_c reader(record, size);
  int code = 0;
  double bandwidth = -1;
  EXPECT_EQ(size, Norv_tpmeter_c::RESULT_RECORD_SIZE);
  EXPECT_TRUE(reader.readInt(code) && reader.readDouble(bandwidth));
  EXPECT_EQ(code, Norv_collab_test_c::TEST_RESULTS);
  delete[] record;
  return bandwidth;
}

}  // namespace tpmetertest
