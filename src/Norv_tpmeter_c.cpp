/*
 * Carries a bandwidth test from a window to the daemon and its results back to the graph. The
 * setters fill fields, buildArguments turns them into a fixed row of words, and
 * testAndExtractBandwidth sends these once a logger is connected. On the daemon side executeTest
 * checks the same row word by word, runs the engine and keeps the bandwidth, which packTestResults
 * then writes into a record. logCallback reads that record in the same order and leaves a point
 * for getNewPoint. Word positions and record layout are shared by both ends, so they must change
 * together.
 */
#include "Norv_tpmeter_c.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Norv_text.h"
#include "Norv_dialog.h"
#include "Norv_recordReader.h"
#include "TESSRAnet_datapack_c.h"
#include "TESSRAnet_socketbase_c.h"
#include "tplib.h"
#include "tpsh.h"
#include "tptest_sock.h"

namespace {

constexpr const char* kUdpStream = "UDP_STREAM";
constexpr const char* kTcpStream = "TCP_STREAM";
// The window always sends the iteration limits 10 and 2 (2 to 9 runs per
// cycle), with a confidence interval 10 percent wide.
constexpr const char* kIterationLimits = "10,2";
// Ties the literal text above to the two constants that whatAPointTakes shows the user; changing
// one side alone stops the build.
static_assert(Norv_tpmeter_c::MOST_RUNS + 1 == 10 && Norv_tpmeter_c::FEWEST_RUNS == 2, "the limits sent");
constexpr const char* kIntervalWidth = ",10";

const char* streamTestName(int type) {
  if (type == Norv_tpmeter_c::TPMETER_UDP_STREAM_TEST) return kUdpStream;
  if (type == Norv_tpmeter_c::TPMETER_TCP_STREAM_TEST) return kTcpStream;
  // Null makes buildArguments refuse the test type.
  return nullptr;
}

std::vector<int> copySizes(const int* sizes, int count) {
  // Bad input becomes an empty list, which buildArguments refuses later.
  if (sizes == nullptr || count < 1) return {};
  return std::vector<int>(sizes, sizes + count);
}

// The test time as the engine's whole seconds: cut, never rounded, and kept
// inside the range of an int.
int wholeSeconds(float seconds) {
  // NaN fails both comparisons below, and casting it to int would be undefined.
  if (std::isnan(seconds)) return 0;
  if (seconds <= -2147483648.0f) return INT_MIN;
  // The bound is 2 to the power 31, which a float holds exactly; INT_MAX itself would be rounded
  // up to it. Below it the cast cuts, so 10.9 gives 10.
  if (seconds >= 2147483648.0f) return INT_MAX;
  return static_cast<int>(seconds);
}

// ---- the shape of a window-built argument vector ----

constexpr int kTestTimeWord = 2;

// Words that never change, by position.
struct FixedWord {
  int index;
  const char* text;
};
// Together with the number, host, confidence and test name positions below, this table covers
// words 0 to 17 once each. A word added to or moved in buildArguments must be changed here too.
constexpr FixedWord kFixedWords[] = {
    {0, "tpmeter"}, {1, "-l"}, {3, "-H"}, {5, "-i"}, {6, kIterationLimits}, {7, "-I"},
    {9, "-t"},      {11, "--"}, {12, "-m"}, {14, "-s"}, {16, "-S"},
};
constexpr int kNumberWords[] = {kTestTimeWord, 13, 15, 17};
constexpr int kHostWord = 4;
constexpr int kConfidenceWord = 8;
constexpr int kTestNameWord = 10;

// A decimal int as "%d" writes it.
bool decimalInt(const char* word, int& value) {
  long long number = 0;
  // The range test must precede the cast: 2147483648 fits a long long but not an int.
  if (!norvWholeNumber(word, number) || number < INT_MIN || number > INT_MAX) return false;
  value = static_cast<int>(number);
  return true;
}

// These are the two levels setConfidenceLevel lets through, each followed by kIntervalWidth.
bool isConfidenceWord(const char* word) { return std::strcmp(word, "95,10") == 0 || std::strcmp(word, "99,10") == 0; }

bool isStreamTestName(const char* word) {
  return std::strcmp(word, kTcpStream) == 0 || std::strcmp(word, kUdpStream) == 0;
}

// Returns false so that a check can set the text and fail in one statement: index 4 with "a host
// name" gives "word 4 is not a host name".
bool refuse(std::string& error, int index, const char* what) {
  error = "word " + std::to_string(index) + " is not " + what;
  return false;
}

}  // namespace

// Both size counts start at 0 and setDefaults is not called here, so the packet and socket sizes
// have to be set before a test can be built.
Norv_tpmeter_c::Norv_tpmeter_c()
    : hostName(nullptr), remotePort(TPSERVER_DEFAULT_PORT), testMachine(nullptr), testTime(10.0f),
      confidenceLevel(99), maxIterations(10), minIterations(2), noSendBufferSizes(0), noSocketBufferSizes(0),
      testType(TPMETER_UDP_STREAM_TEST), testParameter(BANDWIDTH), total_rem_bandwidth(0), inst_rem_bandwidth(0),
      ave_rem_bandwidth(0), total_local_bandwidth(0), inst_local_bandwidth(0), ave_local_bandwidth(0),
      total_bandwidth(0), inst_bandwidth(0), ave_bandwidth(0) {
  graphStatus = SHOW_GRAPH;
  testStarted = 0;
  userCallback = generalCallback;
  tplib_init();
  set_defaults();
  setLogFile(nullptr);
}

Norv_tpmeter_c::~Norv_tpmeter_c() {
  delete[] hostName;
  delete[] testMachine;
}

// ---- window side ----

void Norv_tpmeter_c::setDefaults() {
  remotePort = TPSERVER_DEFAULT_PORT;
  int sendSize = 1024;
  int socketSize = 32768;
  setSendBufferSizes(&sendSize, 1);
  setSocketBufferSizes(&socketSize, 1);
  testTime = 10.0f;
  confidenceLevel = 99;
  maxIterations = 10;
  minIterations = 2;
  testType = TPMETER_UDP_STREAM_TEST;
}

void Norv_tpmeter_c::setHostName(const char* host) {
  delete[] hostName;
  // Null clears the name, and buildArguments then treats it as empty text.
  hostName = host != nullptr ? norvCopyText(host) : nullptr;
}

void Norv_tpmeter_c::setTestMachine(const char* remoteMachine) {
  // Unlike in setHostName, null keeps the earlier value.
  if (remoteMachine == nullptr) return;
  delete[] testMachine;
  testMachine = norvCopyText(remoteMachine);
}

void Norv_tpmeter_c::setRemotePort(int port) { remotePort = port; }

void Norv_tpmeter_c::setSendBufferSizes(int* bufferSizes, int count) {
  sendBufferSizes = copySizes(bufferSizes, count);
  // The count is taken from the copied list, not from the argument, so a refused list gives 0.
  noSendBufferSizes = static_cast<int>(sendBufferSizes.size());
}

void Norv_tpmeter_c::setSocketBufferSizes(int* bufferSizes, int count) {
  socketBufferSizes = copySizes(bufferSizes, count);
  noSocketBufferSizes = static_cast<int>(socketBufferSizes.size());
}

void Norv_tpmeter_c::setTestTime(int time) { testTime = static_cast<float>(time); }

void Norv_tpmeter_c::setConfidenceLevel(int confLevel) {
  // Any other level is ignored and the previous one stays, because the daemon accepts only these
  // two.
  if (confLevel == 95 || confLevel == 99) confidenceLevel = confLevel;
}

void Norv_tpmeter_c::setMaxIterations(int maxIter) { maxIterations = maxIter; }
void Norv_tpmeter_c::setMinIterations(int minIter) { minIterations = minIter; }
void Norv_tpmeter_c::setTestType(int type) { testType = type; }
void Norv_tpmeter_c::setTestParameter(int param) { testParameter = param; }

// On failure words is left empty and error says why. With the values of setDefaults the changing
// words are 10 for the time, "99,10", UDP_STREAM, 1024 for -m and 32768 for both -s and -S. Only
// the first entry of each size list is sent.
bool Norv_tpmeter_c::buildArguments(std::vector<std::string>& words, std::string& error) const {
  words.clear();
  const char* testName = streamTestName(testType);
  const char* host = hostName != nullptr ? hostName : "";
  if (testName == nullptr) {
    error = "Test type " + std::to_string(testType) + " cannot be run: only UDP_STREAM and TCP_STREAM";
  } else if (sendBufferSizes.empty() || socketBufferSizes.empty()) {
    // This branch also protects the front() calls below, which need a non-empty list.
    error = "No packet size or socket buffer size is set for the bandwidth test";
  } else if (std::strlen(host) >= static_cast<size_t>(WORD_SIZE)) {
    // WORD_SIZE counts the terminating null, and isWindowArgumentVector applies the same limit on
    // arrival.
    error = "The receiving host name is too long (at most " + std::to_string(WORD_SIZE - 1) + " characters)";
  } else {
    const std::string socketSize = std::to_string(socketBufferSizes.front());
    words = {"tpmeter", "-l", std::to_string(wholeSeconds(testTime)),
             "-H", host, "-i", kIterationLimits,
             "-I", std::to_string(confidenceLevel) + kIntervalWidth, "-t", testName,
             "--", "-m", std::to_string(sendBufferSizes.front()),
             "-s", socketSize, "-S", socketSize};
    return true;
  }
  return false;
}

int Norv_tpmeter_c::parameterSize(const std::vector<std::string>& words) {
  // The sum starts at 4 and each word adds 4 plus its length without the null: "-l" and "10" alone
  // give 4 + 6 + 6 = 16.
  int size = 4;
  for (const std::string& word : words) size += 4 + static_cast<int>(word.size());
  return size;
}

void Norv_tpmeter_c::testAndExtractBandwidth(int) {
  std::vector<std::string> words;
  std::string why;
  if (!buildArguments(words, why)) {
    refuseStart(why);
    return;
  }
  lastErrorText.clear();
  std::vector<char*> argv;
  // The pointers lead into words, so words must not change or go away before runThisTest returns.
  for (std::string& word : words) argv.push_back(word.data());
  // The closing null is not counted in ARGUMENT_COUNT, just as with the argv of main.
  argv.push_back(nullptr);
  initTest(TEST_NAME, testMachine, NOT_A_SCRIPT, logFileName, parameterSize(words));
  // initTest has told the user when no logger could be reached; a test
  // that went nowhere must not count as started.
  if (!isLoggerConnected()) return;
  runThisTest(ARGUMENT_COUNT, argv.data());
}

void Norv_tpmeter_c::refuseStart(const std::string& why) {
  // The text stays until a later start builds its arguments successfully and clears it.
  lastErrorText = why;
  fprintf(stderr, "\n%s\n", why.c_str());
  // Start also runs while a session notice is handled (a viewer copy
  // re-running Start), so the box waits for the event loop.
  norvMessageLater(why.c_str());
}

// ---- daemon side ----

bool Norv_tpmeter_c::isWindowArgumentVector(int argc, char** argv, std::string& error) {
  // Every fixed index used below relies on this count, so it is checked first.
  if (argc != ARGUMENT_COUNT || argv == nullptr) {
    error = "expected " + std::to_string(ARGUMENT_COUNT) + " words, got " + std::to_string(argc);
    return false;
  }
  for (int i = 0; i < argc; ++i) {
    // strnlen stops after WORD_SIZE bytes, so an overlong word is not read to its end. The string
    // comparisons below rely on this loop having passed.
    if (argv[i] == nullptr || strnlen(argv[i], WORD_SIZE) >= static_cast<size_t>(WORD_SIZE))
      return refuse(error, i, "a word of at most 63 characters");
  }
  for (const FixedWord& fixed : kFixedWords) {
    if (std::strcmp(argv[fixed.index], fixed.text) != 0) return refuse(error, fixed.index, fixed.text);
  }
  for (int index : kNumberWords) {
    int value = 0;
    // Only the decimal form and the int range matter here; the value is dropped, since the engine
    // gets the words themselves.
    if (!decimalInt(argv[index], value)) return refuse(error, index, "a decimal number");
  }
  if (!norvIsHostName(argv[kHostWord])) return refuse(error, kHostWord, "a host name");
  if (!isConfidenceWord(argv[kConfidenceWord])) return refuse(error, kConfidenceWord, "95,10 or 99,10");
  if (!isStreamTestName(argv[kTestNameWord])) return refuse(error, kTestNameWord, "TCP_STREAM or UDP_STREAM");
  return true;
}

void Norv_tpmeter_c::executeTest(int argc, char** argv) {
  fprintf(stderr, "\nStarting test");
  std::string why;
  if (!isWindowArgumentVector(argc, argv, why)) {
    // Only the vector a bandwidth-test window builds is run: no peer gets
    // to add engine options such as a fill file.
    fprintf(stderr, "\nRefused the test arguments: %s\n", why.c_str());
    tp_exit(1);
  }
  // The engine parses the words before the control connection opens, and the stream must run
  // between establish_control and shutdown_control.
  scan_cmd_line(argc, argv);
  establish_control(host_name, test_port);
  if (std::strcmp(test_name, kTcpStream) == 0) {
    send_tcp_stream(host_name);
    inst_rem_bandwidth = return_inst_bandwidth();
  } else if (std::strcmp(test_name, kUdpStream) == 0) {
    send_udp_stream(host_name);
    inst_rem_bandwidth = return_inst_bandwidth();
    // Only the UDP test also yields a local figure; packTestResults still sends inst_rem_bandwidth
    // for both tests.
    inst_local_bandwidth = return_local_bandwidth();
  }
  shutdown_control();
}

void Norv_tpmeter_c::packTestResults(char*& sendBuffer, int& dataSize) {
  dataSize = RESULT_RECORD_SIZE;
  // The buffer passes to the caller, who must release it with delete[]. Whatever sendBuffer
  // pointed to before is not freed.
  sendBuffer = new char[RESULT_RECORD_SIZE];
  TESSRAnet_datapack_c packer;
  packer.initPack(sendBuffer, RESULT_RECORD_SIZE);
  // logCallback reads an int and two doubles in exactly this order.
  packer.packInt(TEST_RESULTS);
  packer.packDouble(inst_rem_bandwidth);
  packer.packDouble(TESSRAnet_socketbase_c::getTimeInSecs());
}

// ---- logger side ----

bool Norv_tpmeter_c::secondsPerRun(const std::vector<std::string>& words, int& seconds) {
  // The size test must stay first, because it makes the indexing valid. A time of "0" is written
  // to seconds although the answer is false, so callers must look at the result.
  if (words.size() != static_cast<size_t>(ARGUMENT_COUNT) || words[kTestTimeWord - 1] != "-l" ||
      !decimalInt(words[kTestTimeWord].c_str(), seconds) || seconds < 1)
    return false;
  return true;
}

std::string Norv_tpmeter_c::whatAPointTakes(const std::vector<std::string>& words) {
  int seconds = 0;
  char text[200];
  if (!secondsPerRun(words, seconds)) {
    std::snprintf(text, sizeof text, "Each point: the mean of %d to %d runs of the Test duration set in the window",
                  FEWEST_RUNS, MOST_RUNS);
    return text;
  }
  // For a TCP test of 10 s nothing is added, and the text says 2 to 9 runs of 10 s, so one point
  // every 20 to 90 s.
  const int longer = words[kTestNameWord] == kUdpStream ? kServerTimerPad : 0;
  char udpRun[48] = "";
  if (longer > 0) std::snprintf(udpRun, sizeof udpRun, "; a UDP run lasts %d s longer", longer);
  // Widened to long long because a long test time multiplied by MOST_RUNS could overflow an int.
  const long long run = static_cast<long long>(seconds) + longer;
  std::snprintf(text, sizeof text,
                "Each point: the mean of %d to %d runs of %d s%s, so one every %lld to %lld s or a bit more",
                FEWEST_RUNS, MOST_RUNS, seconds, udpRun, FEWEST_RUNS * run, MOST_RUNS * run);
  return text;
}

void Norv_tpmeter_c::logCallback(Norv_collab_test_c* thisTest, void* userData) {
  int code = 0;
  double bandwidth = 0;
  double stamp = 0;
  // Null data gets length 0, so the reader has nothing to read from it.
  Norv_recordReader_c reader(static_cast<const char*>(userData), userData != nullptr ? lastMessageSize : 0);
  // Each read moves the reader on, so the order matters; code is read only to reach the doubles. A
  // short record is dropped before any field changes, and the last point stays.
  if (lastMessageSize < RESULT_RECORD_SIZE || !reader.readInt(code) || !reader.readDouble(bandwidth) ||
      !reader.readDouble(stamp)) {
    fprintf(stderr, "\nDropped a bandwidth result of %d bytes (a result has %d)\n", lastMessageSize,
            RESULT_RECORD_SIZE);
    return;
  }
  // The figure the daemon sent as inst_rem_bandwidth is kept under this name, where getNewPoint
  // takes it from.
  inst_local_bandwidth = bandwidth;
  // The logger passes this object; the time line belongs to whichever test
  // object it names.
  Norv_tpmeter_c* timeLine = dynamic_cast<Norv_tpmeter_c*>(thisTest);
  if (timeLine == nullptr) timeLine = this;
  // A start stamp of 0 means no result has come yet. Stamps 1000.0 and then 1020.5 give times 0
  // and 20.5, so the daemon's clock need not agree with this host's.
  if (timeLine->startTimeStamp == 0) {
    timeLine->startTimeStamp = stamp;
    timeLine->logTime = 0;
  } else {
    timeLine->logTime = stamp - timeLine->startTimeStamp;
  }
}

void Norv_tpmeter_c::getNewPoint(double& x, double& y) {
  x = logTime;
  y = inst_local_bandwidth;
}

double Norv_tpmeter_c::getStartTime() { return startTimeStamp; }

// Does nothing; the constructor installs it so that userCallback has a function to point to.
void Norv_tpmeter_c::generalCallback(Norv_collab_test_c*, void*) {}
