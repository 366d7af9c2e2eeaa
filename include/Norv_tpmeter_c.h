#ifndef NORV_TPMETER_C_H
#define NORV_TPMETER_C_H

#include <string>
#include <vector>

#include "Norv_collab_test_c.h"

// The bandwidth test: throughput from a sending test machine to a tpserver
// on a receiving host, measured by the engine linked into the common
// library. One class, three processes:
//  - window side: keeps the parameters the bandwidth-test window sets,
//    turns them into a tpmeter argument vector and hands the test to its
//    logger (testAndExtractBandwidth);
//  - daemon side: the object the "Tpmeter" plug-in's factory makes; the test
//    daemon repeats executeTest and sends every packTestResults record;
//  - logger side: logCallback turns each result record into a graph point.
//
// The engine's settings are process-wide: constructing an object puts them
// back to the engine's defaults.
class Norv_tpmeter_c : public Norv_collab_test_c {
 public:
  static constexpr int TPSERVER_DEFAULT_PORT = 12865;
  static constexpr int TPMETER_UDP_STREAM_TEST = 2;
  static constexpr int TPMETER_TCP_STREAM_TEST = 3;
  // Measured quantities (testParameter); kept, not used by the test.
  static constexpr int BANDWIDTH = 13;
  static constexpr int LATENCY = 14;
  static constexpr int BURSTINESS = 15;
  static constexpr int JITTER = 16;
  static constexpr int PACKET_LOSS = 17;
  static constexpr int THROUGHPUT = 18;

  // The argument vector: ARGUMENT_COUNT words, each shorter than WORD_SIZE
  // bytes (so a receiving host name has at most WORD_SIZE - 1 characters).
  static constexpr int ARGUMENT_COUNT = 18;
  static constexpr int WORD_SIZE = 64;
  // The result record: int32 TEST_RESULTS, double bandwidth, double time.
  static constexpr int RESULT_RECORD_SIZE = 20;
  // The plug-in's and the logger's name of this test.
  static constexpr const char* TEST_NAME = "Tpmeter";
  // One result, and so one point of the logger, is the mean of one
  // confidence cycle: at least FEWEST_RUNS and at most MOST_RUNS runs of
  // the test time. buildArguments always sends the iteration limits "10,2";
  // the engine stops below its upper limit, so 10 allows 9 runs.
  static constexpr int FEWEST_RUNS = 2;
  static constexpr int MOST_RUNS = 9;

  // The base, no host, no test machine, no size lists, testParameter
  // BANDWIDTH, graph shown, no log file; the engine is initialised and set
  // to its defaults. The numbers start at the values setDefaults gives.
  Norv_tpmeter_c();
  // Releases the strings and lists, then the base part. Virtual from here
  // on, so an object the plug-in made can be deleted as a Norv_tpmeter_c
  // (the base's own destructor is not virtual).
  virtual ~Norv_tpmeter_c();

  // ---- window side ----

  // remotePort 12865, one send size 1024, one socket buffer size 32768,
  // test time 10 s, confidence 99, iterations 10 and 2, UDP_STREAM. The
  // host names and testParameter stay as they are.
  void setDefaults();
  // A copy of `host` (the tpserver's host); null leaves no host name.
  void setHostName(const char* host);
  // A copy of `remoteMachine` (the host whose test daemon runs the test);
  // null is ignored.
  void setTestMachine(const char* remoteMachine);
  // Kept only: the argument vector names no port, so the engine uses 12865.
  void setRemotePort(int port);
  // Copies `count` sizes (the first is used). A null list or a count below
  // 1 leaves the list empty, which testAndExtractBandwidth refuses.
  void setSendBufferSizes(int* bufferSizes, int count);
  void setSocketBufferSizes(int* bufferSizes, int count);
  void setTestTime(int time);
  // Takes 95 or 99; any other value leaves the level unchanged.
  void setConfidenceLevel(int confLevel);
  // Kept only: the argument vector always carries the limits 10 and 2.
  void setMaxIterations(int maxIter);
  void setMinIterations(int minIter);
  // TPMETER_UDP_STREAM_TEST or TPMETER_TCP_STREAM_TEST.
  void setTestType(int type);
  void setTestParameter(int param);

  // Builds the argument vector and hands the test to the logger (the first
  // call starts it). The argument is not used: the test mode is the one
  // setControlHandle fixed. A vector that cannot be built (no size lists,
  // a test type other than UDP or TCP stream, a receiving host of
  // WORD_SIZE characters or more) is refused: the user is told, lastError()
  // says why, and nothing reaches the logger. When the logger cannot be
  // reached, the test is not marked started.
  void testAndExtractBandwidth(int testmode);

  // The eighteen words testAndExtractBandwidth sends. False, with `error`
  // set and `words` empty, when they cannot be built (see above).
  bool buildArguments(std::vector<std::string>& words, std::string& error) const;
  // Size of the parameter block of `words`: 4 + the sum of (4 + length).
  static int parameterSize(const std::vector<std::string>& words);

  // ---- daemon side ----

  // True when argv is exactly the shape buildArguments makes: the fixed
  // words in their places, decimal numbers, iteration limits "10,2",
  // confidence "95,10" or "99,10", test name TCP_STREAM or UDP_STREAM and a
  // host name of letters, digits and ".-:_". Otherwise false with `error`
  // saying which word is wrong. Never reads beyond argc words.
  static bool isWindowArgumentVector(int argc, char** argv, std::string& error);

  // One cycle: parse the vector, open the control connection to the
  // tpserver, run the TCP or UDP stream test, keep its throughput (UDP:
  // also the local send rate), close the control connection. A vector of
  // any other shape is refused before the engine sees it: a message on
  // standard error and the process ends with status 1, as for every failure
  // of the engine.
  void executeTest(int argc, char** argv) override;
  // sendBuffer = a new[] buffer holding the RESULT_RECORD_SIZE-byte result
  // record (TEST_RESULTS, the last cycle's throughput, the toolkit clock
  // now); dataSize = RESULT_RECORD_SIZE. The caller delete[]s it.
  void packTestResults(char*& sendBuffer, int& dataSize) override;

  // ---- logger side ----

  // Reads a result record: its bandwidth becomes the point's y; the first
  // record's time stamp becomes the start time, later ones move x to the
  // seconds since then. A record shorter than RESULT_RECORD_SIZE is dropped
  // with a line on standard error.
  void logCallback(Norv_collab_test_c* thisTest, void* userData) override;
  // The seconds of one run that a parameter block's words (as
  // buildArguments makes them) ask for; false for any other words, and for
  // a test time below 1 s (no run of whole seconds).
  static bool secondsPerRun(const std::vector<std::string>& words, int& seconds);
  // What one point of the test of these words takes, as the logger says it
  // under its plot: the runs it is the mean of, and how far apart points
  // come (a UDP run lasts the receiver's pad longer than its test time).
  static std::string whatAPointTakes(const std::vector<std::string>& words);
  // x = seconds since the first result, y = bandwidth of the latest one.
  void getNewPoint(double& x, double& y) override;
  // Time stamp of the first result; 0 before it.
  double getStartTime() override;
  // Installed as userCallback: daemon messages other than results are
  // ignored.
  static void generalCallback(Norv_collab_test_c* thisTest, void* userData);

 protected:
  // Fields in the order of the original class. Strings are new[] copies
  // owned by the object.
  char* hostName;           // receiving host (tpserver), word after "-H"
  int remotePort;           // tpserver control port; not in the vector
  char* testMachine;        // sending host, whose test daemon runs the test
  std::vector<int> sendBufferSizes;    // bytes per send; the first is used
  std::vector<int> socketBufferSizes;  // socket buffers; the first is used at both ends
  float testTime;           // seconds per run
  int confidenceLevel;      // 95 or 99
  int maxIterations;        // not in the vector
  int minIterations;        // not in the vector
  int noSendBufferSizes;
  int noSocketBufferSizes;
  int testType;
  int testParameter;
  // Of the nine figures, inst_rem_bandwidth (daemon: the last cycle's
  // throughput) and inst_local_bandwidth (daemon: the last UDP cycle's send
  // rate; logger: the bandwidth of the latest record) carry values.
  double total_rem_bandwidth, inst_rem_bandwidth, ave_rem_bandwidth;
  double total_local_bandwidth, inst_local_bandwidth, ave_local_bandwidth;
  double total_bandwidth, inst_bandwidth, ave_bandwidth;

 private:
  // Tells the user why no test was sent.
  void refuseStart(const std::string& why);
};

#endif
