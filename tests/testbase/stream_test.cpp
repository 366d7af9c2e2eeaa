// The window-to-logger stream and the logger-to-daemon messages, byte for
// byte, and what the logger side does with malformed input.
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Norv_collab_test_c.h"
#include "TESSRAnet_tcpClient_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"
#include "TESSRAnet_tcpReflector_c.h"
#include "TESSRAnet_tcpServer_c.h"
#include "TESSRAtest_hooks.h"
#include "norv_wire.h"
#include "testbase_env.h"

using norvtest::Wire;

namespace {

using Test_c = Norv_collab_test_c;

// A window's test object whose logger connection the test can close, so
// that the capture stub writes what it got.
struct WindowSide : Test_c {
  // dropLogger is not called from outside the class here, so this wrapper gives the test a way to
  // end the connection while the window object still exists.
  void closeLogger() { dropLogger(); }
};

// The block is a word count followed by a length and the bytes of each word, without NULs: 4 + 4 +
// 2 + 4 + 1 = 15 bytes for "ab" and "c". That sum is the blockSize the stream cases announce, so
// the two must change together.
std::string twoWordBlock() { return Wire().i32(2).i32(2).raw("ab").i32(1).raw("c").bytes; }

// One scenario: drive acts as the window program, and expected is everything the logger must have
// received by the time the connection closes, headers and later commands included.
struct StreamCase {
  const char* name;
  std::function<void(WindowSide&)> drive;
  std::string expected;
};

TEST(WindowStream, BytesSentToTheLogger) {
  char ab[] = "ab", one[] = "c";
  char* words[] = {ab, one};
  const int blockSize = 15;
  // A header is eight integers: mode, host length, parameter size, graph state, title length, path
  // length, log file length and program type. The texts follow in the order title, path, log file,
  // host. Lengths count the closing NUL, so "mars" is 5 and "T1" is 3; a length of 0 means that
  // the text is left out entirely, without even a NUL.
  const std::string headMars = Wire().i32(1).i32(5).i32(blockSize).i32(3).i32(3).i32(4).i32(0).i32(12).nulText("T1").nulText("p_1").nulText("mars").bytes;
  const StreamCase cases[] = {
      {"plug-in test with path; the log file given to the start travels, an earlier one does not",
       [&](WindowSide& w) {
         w.setTitle("T1");
         w.setThePath("p_1");
         // This name must not show up in the first header, whose log file length is 0 because
         // initTest gets a null log file. The second start passes "log" and so announces 4.
         w.setLogFile("x");
         w.initTest("Fixed", "mars", Test_c::NOT_A_SCRIPT, nullptr, blockSize);
         w.runThisTest(2, words);
         w.initTest("Fixed", "mars", Test_c::NOT_A_SCRIPT, "log", blockSize);
         w.runThisTest(2, words);
       },
       headMars + twoWordBlock() +
           Wire().i32(1).i32(5).i32(blockSize).i32(3).i32(3).i32(4).i32(4).i32(12).nulText("T1").nulText("p_1").nulText("log").nulText("mars").bytes +
           twoWordBlock()},
      {"the test object's own log file, as the bandwidth test passes it",
       [&](WindowSide& w) {
         w.setLogFile("run 1.log");
         // The argument is the object's own stored name, so initTest must not clear or overwrite
         // its log file before it has taken the value it was given. "run 1.log" plus its NUL gives
         // the length 10.
         w.initTest("Fixed", "mars", Test_c::NOT_A_SCRIPT, w.getLogFile(), 4);
         // Even a test without parameters sends a block: the count 0 alone, which is the 4 bytes
         // announced in the header.
         w.runThisTest(0, nullptr);
       },
       Wire().i32(1).i32(5).i32(4).i32(3).i32(10).i32(0).i32(10).i32(12).nulText("Norv Test").nulText("run 1.log").nulText("mars").i32(0).bytes},
      {"a second start reuses the logger and sends a further header",
       [&](WindowSide& w) {
         w.setTitle("T1");
         w.setThePath("p_1");
         // Both rounds go over one connection, so the second header has to follow directly on the
         // last byte of the first parameter block.
         for (int i = 0; i < 2; ++i) {
           w.initTest("Fixed", "mars", Test_c::NOT_A_SCRIPT, nullptr, blockSize);
           w.runThisTest(2, words);
         }
       },
       headMars + twoWordBlock() + headMars + twoWordBlock()},
      {"no path, no test machine; graph commands only once started",
       [&](WindowSide& w) {
         // There is no logger yet, so neither call puts bytes in the stream. The hidden state is
         // still remembered and travels as the 4 in the header's graph field, while the early kill
         // leaves no trace. After the start, the same kinds of call are sent as the codes 3 and 5.
         w.hideGraph();
         w.sendKillCommand();
         w.initTest("Fixed", nullptr, Test_c::NOT_A_SCRIPT, nullptr, 4);
         w.runThisTest(0, nullptr);
         w.showGraph();
         w.sendKillCommand();
       },
       Wire().i32(1).i32(6).i32(4).i32(4).i32(10).i32(0).i32(0).i32(12).nulText("Norv Test").nulText("hostx").i32(0).i32(3).i32(5).bytes},
      {"an empty test machine is the local host",
       [&](WindowSide& w) { w.initTest("Fixed", "", Test_c::NOT_A_SCRIPT, nullptr, 0); },
       Wire().i32(1).i32(6).i32(0).i32(3).i32(10).i32(0).i32(0).i32(12).nulText("Norv Test").nulText("hostx").bytes},
      {"a listening window sends no parameter block",
       [&](WindowSide& w) {
         // setControlHandle is given a named variable rather than the constant, as in the defaults
         // test at the end.
         int listen = Test_c::LISTEN_TO_TEST;
         w.setControlHandle(listen);
         w.initTest("Fixed", "mars", Test_c::NOT_A_SCRIPT, nullptr, blockSize);
         // The header still announces 15 parameter bytes, but in listening mode none are written.
         // The reader therefore has to go by the mode and not by the size alone; otherwise it
         // would take the hide command 4 for the start of a block.
         w.runThisTest(2, words);
         w.hideGraph();
       },
       Wire().i32(2).i32(5).i32(blockSize).i32(3).i32(10).i32(0).i32(0).i32(12).nulText("Norv Test").nulText("mars").i32(4).bytes},
      {"a script test sends its command",
       [&](WindowSide& w) {
         // A script's parameter block is just the command text with its NUL, without a count or
         // word lengths: "touch x" is 7 characters, so 8 bytes are announced. The program type
         // changes from 12 to 11.
         w.initTest("s1", "mars", Test_c::IS_A_SCRIPT, nullptr, 8);
         w.runThisScript("touch x");
       },
       Wire().i32(1).i32(5).i32(8).i32(3).i32(10).i32(0).i32(0).i32(11).nulText("Norv Test").nulText("mars").nulText("touch x").bytes},
      {"words that do not fill the announced size keep the stream in step",
       [&](WindowSide& w) {
         // The header promises 17 bytes and the words make only 15, so two zero bytes are added.
         // Without them the logger would take the first two bytes of the show command as
         // parameters and misread everything after it.
         w.initTest("Fixed", "mars", Test_c::NOT_A_SCRIPT, nullptr, blockSize + 2);
         w.runThisTest(2, words);
         w.showGraph();
       },
       Wire().i32(1).i32(5).i32(blockSize + 2).i32(3).i32(10).i32(0).i32(0).i32(12).nulText("Norv Test").nulText("mars").bytes +
           twoWordBlock() + std::string(2, '\0') + Wire().i32(3).bytes},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own home directory, so the files counted below can only come from loggers
    // started in that case.
    testbase::TempHome home;
    home.useCaptureLogger();
    testbase::mapCounterPortsToFreePorts();
    // A fixed local name makes the expected bytes the same on every machine; "hostx" plus its NUL
    // is the 6 in the headers of the local host cases.
    TESSRAtest_setLocalHostName("hostx");
    {
      WindowSide window;
      c.drive(window);
      // The connection has to have lasted through the whole scenario, or the captured bytes would
      // say little about the later calls.
      ASSERT_EQ(1, window.isLoggerConnected());
      window.closeLogger();
    }
    // The logger is a separate process and writes its capture some time after the connection
    // closes, so the test waits for the file instead of expecting it at once.
    ASSERT_TRUE(norvtest::pollUntil([&] { return !testbase::capturesIn(home.path(), "capture-").empty(); }, 10000));
    EXPECT_EQ(1u, testbase::capturesIn(home.path(), "args-").size()) << "one logger per test object";
    const std::string got = norvtest::readFile(testbase::capturesIn(home.path(), "capture-")[0]);
    EXPECT_EQ(c.expected, got);
    TESSRAtest_clearAll();
  }
}

TEST(WindowStream, ALoggerThatDiedIsReplacedAtTheNextStart) {
  testbase::TempHome home;
  home.useCaptureLogger();
  testbase::mapCounterPortsToFreePorts();
  WindowSide window;
  // A logger started under this name ends by itself. The test does not close the connection, so
  // the window has to find out on its own at the next start.
  window.initTest("close", "mars", Test_c::NOT_A_SCRIPT, nullptr, 0);
  ASSERT_EQ(1, window.isLoggerConnected());
  // Seeing the first logger's file before going on makes the count of 2 below mean one file from
  // each start.
  ASSERT_TRUE(norvtest::pollUntil([&] { return testbase::capturesIn(home.path(), "args-").size() == 1; }, 10000));
  // The logger has ended, and its end of the connection with it.
  ASSERT_TRUE(norvtest::pollUntil([] { return norvtest::childrenOf(getpid()).empty(); }, 10000));
  window.initTest("close", "mars", Test_c::NOT_A_SCRIPT, nullptr, 0);
  EXPECT_EQ(1, window.isLoggerConnected());
  EXPECT_STREQ("", window.lastError());
  EXPECT_EQ(2u, testbase::capturesIn(home.path(), "args-").size()) << "a second logger was started";
  EXPECT_EQ(13330, window.getPortToLog());
  window.closeLogger();
  TESSRAtest_clearAll();
}

// What a logger tells its window after two Starts: every notice that one
// read finds is reported, and one about the earlier Start is passed over.
// A plot its user closed leaves the graph hidden without a command sent
// back, and the next Start's header says so.
TEST(WindowStream, LoggerNoticesReadAtOnceAreAllTakenAndStaleOnesPassedOver) {
  const int ended = Test_c::TEST_ENDED, hidden = Test_c::HIDE_GRAPH;
  // In told, each notice is a pair of integers, the code and the number of the Start it is about.
  // Two Starts are made before the read, so 2 is the current number and 1 is stale: the pairs
  // (ended, 1) and (hidden, 2) must yield a closed plot but no ended test.
  const struct {
    const char* name;
    std::string told;
    bool testEnded, graphHidden;
  } cases[] = {
      {"the end and the closed plot of the latest Start", Wire().i32(ended).i32(2).i32(hidden).i32(2).bytes, true,
       true},
      {"the closed plot and the end of the earlier Start", Wire().i32(hidden).i32(1).i32(ended).i32(1).bytes, false,
       false},
      {"the earlier Start's end, the latest one's closed plot", Wire().i32(ended).i32(1).i32(hidden).i32(2).bytes,
       false, true},
      {"a code that is no notice", Wire().i32(Test_c::SHOW_GRAPH).i32(2).bytes, false, false},
  };
  // Only the graph field varies between the three Starts; the parameter size is 0, so each Start
  // adds exactly one header to the capture.
  auto head = [](int graph) {
    return Wire().i32(1).i32(5).i32(0).i32(graph).i32(10).i32(0).i32(0).i32(12).nulText("Norv Test").nulText("mars").bytes;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testbase::TempHome home;
    home.useCaptureLogger();
    testbase::mapCounterPortsToFreePorts();
    {
      // The stream object is a temporary that closes at the end of this statement, so the notices
      // are complete on disk before any logger is started.
      std::ofstream(home.file("tell.bin"), std::ios::binary) << c.told;
      WindowSide window;
      for (int start = 0; start < 2; ++start) window.initTest("tell", "mars", Test_c::NOT_A_SCRIPT, nullptr, 0);
      ASSERT_TRUE(norvtest::pollUntil(
          [&] {
            // FIONREAD reports how many bytes wait on the socket without taking them. Waiting for
            // the full size, 16 bytes for two notices, makes sure that one call of
            // readLoggerNotices finds them together; reading earlier could see only the first.
            int waiting = 0;
            return ioctl(window.loggerSocket(), FIONREAD, &waiting) == 0 &&
                   waiting >= static_cast<int>(c.told.size());
          },
          10000));
      const Test_c::LoggerNotices notices = window.readLoggerNotices();
      EXPECT_EQ(c.testEnded, notices.testEnded);
      EXPECT_EQ(c.graphHidden, notices.graphHidden);
      EXPECT_FALSE(notices.loggerClosed);
      // The notice has to change the stored state as well as the returned flag, because the next
      // header is built from that state.
      EXPECT_EQ(c.graphHidden ? hidden : Test_c::SHOW_GRAPH, window.getGraphStatus());
      window.initTest("tell", "mars", Test_c::NOT_A_SCRIPT, nullptr, 0);
      window.closeLogger();
    }
    ASSERT_TRUE(norvtest::pollUntil([&] { return !testbase::capturesIn(home.path(), "capture-").empty(); }, 10000));
    const int third = c.graphHidden ? hidden : Test_c::SHOW_GRAPH;
    // The comparison covers the whole capture, so a hide command sent back in answer to a closed
    // plot would appear as an extra integer 4 before the third header and fail the test.
    EXPECT_EQ(head(Test_c::SHOW_GRAPH) + head(Test_c::SHOW_GRAPH) + head(third),
              norvtest::readFile(testbase::capturesIn(home.path(), "capture-")[0]))
        << "nothing but the headers went to the logger";
    TESSRAtest_clearAll();
  }
}

// ---- the logger side, between a scripted window and a scripted daemon ----

struct LoggerSide : Test_c {
  // Messages from the daemon reach the object by two routes: results through the virtual
  // logCallback, other codes through this function pointer. Counting them apart shows which route
  // a message took.
  LoggerSide() { userCallback = onOtherMessage; }
  void logCallback(Test_c*, void*) override {
    ++results;
    // The size is copied during the callback because lastMessageSize describes the message being
    // handled and a later one may change it.
    resultSize = lastMessageSize;
  }
  // The cast is valid because only LoggerSide's own constructor installs this callback, so the
  // object passed in is a LoggerSide.
  static void onOtherMessage(Test_c* test, void*) { ++static_cast<LoggerSide*>(test)->others; }
  int results = 0;
  int resultSize = 0;
  int others = 0;
};

// The logger under test sits between two ends that the test plays itself: `window` accepts its
// connection and sends streams, `daemon` receives what it forwards. Nothing moves by itself, so
// each helper polls the side it waits for.
class LoggerRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Listening on port 0 lets the system pick a free port. The number is known only after init,
    // so the mapping that leads the logger to it has to come after that call.
    TESSRAtest_mapListenPort(Test_c::TEST_DAEMON_PORT, 0);
    ASSERT_EQ(TESSRAnet_tcpReflector_c::OK, daemon.init(Test_c::TEST_DAEMON_PORT));
    TESSRAtest_mapPort(Test_c::TEST_DAEMON_PORT, daemon.getPort());
    window.setLocalPeersOnly(1);
    ASSERT_EQ(1, window.init(0));
  }
  void TearDown() override { TESSRAtest_clearAll(); }

  // Runs establishControl while the scripted window sends `stream`.
  int establish(const std::string& stream) {
    // establishControl connects and then waits for the stream, while the window side has to accept
    // and write. One thread doing both in turn would block, so the window side runs in a second
    // one.
    std::thread windowSide([&] {
      windowLink.reset(window.checkForNewConnections(10));
      if (windowLink) windowLink->write(stream.data(), static_cast<int>(stream.size()), TESSRAnet_tcpClient_c::BLOCKING);
    });
    char name[] = "Fixed";
    int result = logger.establishControl(window.getPort(), name);
    // Joining before the return keeps `stream` alive for as long as the thread uses it, and makes
    // windowLink ready for the later helpers without a lock.
    windowSide.join();
    return result;
  }
  void windowSends(const std::string& bytes) {
    ASSERT_EQ(TESSRAnet_tcpClient_c::OK,
              windowLink->write(bytes.data(), static_cast<int>(bytes.size()), TESSRAnet_tcpClient_c::BLOCKING));
  }
  // The daemon accepts clients only when asked, so a logger that has connected may still be
  // waiting here. The result is null if none is accepted within 5 seconds, and callers have to
  // check it.
  TESSRAnet_tcpReflectorClient_c* daemonClient() {
    norvtest::pollUntil([&] {
      daemon.checkForNewClients();
      return daemon.clients[0] != nullptr;
    }, 5000);
    return daemon.clients[0];
  }
  // The next message the daemon received, or "(none)" after timeoutMs.
  std::string daemonReceives(int timeoutMs = 5000) {
    TESSRAnet_tcpReflectorClient_c* client = daemonClient();
    if (!client) return "(no client)";
    char* message = nullptr;
    int size = 0;
    int status = client->read(&message, &size, TESSRAnet_tcpReflectorClient_c::BLOCKING, timeoutMs);
    // Any status but OK ends up here, so "(none)" covers a lost connection as well as a timeout.
    // Checks that nothing was sent pass a short timeout, since they have to wait it out in full.
    if (status != TESSRAnet_tcpReflectorClient_c::OK) return "(none)";
    std::string bytes(message, static_cast<size_t>(size));
    // The read hands over a buffer that the caller must free, so the bytes are copied out first.
    delete[] message;
    return bytes;
  }
  // Returns 0 if no command arrives within 5 seconds, so a missing command shows up as a failed
  // comparison and not as a hang.
  int nextCommand() {
    int command = 0;
    norvtest::pollUntil([&] { return (command = logger.readUserCommand()) != 0; }, 5000);
    return command;
  }
  int nextDaemonMessage() {
    int code = Test_c::EMPTY;
    norvtest::pollUntil([&] { return (code = logger.listenToDaemon()) != Test_c::EMPTY; }, 5000);
    return code;
  }
  // What the window hears from its logger within timeoutMs while the
  // logger polls its daemon ("(none)" when nothing came).
  std::string windowHears(int timeoutMs = 5000) {
    std::string heard = "(none)";
    norvtest::pollUntil(
        [&] {
          // A daemon message is acted on only when the logger is polled, so the poll belongs
          // inside the loop. Its result is dropped: a daemon message handled here will not be seen
          // by a later nextDaemonMessage.
          logger.listenToDaemon();
          char bytes[Test_c::LOGGER_NOTICE_SIZE];
          if (windowLink->read(bytes, sizeof bytes, TESSRAnet_tcpClient_c::NON_BLOCKING) != TESSRAnet_tcpClient_c::OK)
            return false;
          // The notice holds integers with zero bytes in them, so the length is given explicitly;
          // treated as a C string it would be cut at the first zero.
          heard.assign(bytes, sizeof bytes);
          return true;
        },
        timeoutMs);
    return heard;
  }
  void daemonTells(int code, const std::string& text) {
    const std::vector<char> notice = Test_c::packDaemonNotice(code, text);
    daemon.sendToAll(notice.data(), static_cast<int>(notice.size()));
  }
  static std::string over(int test) { return Wire().i32(Test_c::TEST_ENDED).i32(test).bytes; }
  static std::string stream(int mode, const std::string& block) {
    Wire w;
    w.i32(mode).i32(10).i32(static_cast<int>(block.size())).i32(4).i32(3).i32(4).i32(0).i32(12);
    w.nulText("T1").nulText("p_1").nulText("127.0.0.1");
    if (mode == Test_c::INITIATE_TEST) w.raw(block);
    return w.bytes;
  }

  TESSRAnet_tcpReflector_c daemon;
  TESSRAnet_tcpServer_c window;
  std::unique_ptr<TESSRAnet_tcpClient_c> windowLink;
  // Declared last, so it is destroyed first, while the window link and the daemon it is connected
  // to still exist.
  LoggerSide logger;
};

TEST_F(LoggerRelay, ForwardsTheTestAndItsParametersAndReadsResults) {
  ASSERT_EQ(1, establish(stream(Test_c::INITIATE_TEST, twoWordBlock())));
  EXPECT_STREQ("T1", logger.getTitle());
  EXPECT_STREQ("p_1", logger.getPathName());
  EXPECT_EQ(Test_c::HIDE_GRAPH, logger.getGraphStatus());
  EXPECT_EQ(1, logger.isTestAlive());
  // The window it logs for comes first, so that the daemon tells it of
  // this window's tests only.
  EXPECT_EQ(Wire().i32(Test_c::LOGGER_OF_WINDOW).nulText("p_1").bytes, daemonReceives());
  // The plug-in test is announced as its program type 12, the name length 6 with the NUL, and the
  // name; the parameter block then follows as a message of its own.
  EXPECT_EQ(Wire().i32(12).i32(6).nulText("Fixed").bytes, daemonReceives());
  EXPECT_EQ(twoWordBlock(), daemonReceives());

  EXPECT_EQ(Test_c::EMPTY, logger.listenToDaemon());
  const std::string result = Wire().i32(9).raw(std::string(16, 'x')).bytes;
  daemon.sendToAll(result.data(), static_cast<int>(result.size()));
  EXPECT_EQ(Test_c::TEST_RESULTS, nextDaemonMessage());
  EXPECT_EQ(1, logger.results);
  // The size includes the code in front: 4 + 16 = 20 bytes.
  EXPECT_EQ(20, logger.resultSize);
  const std::string other = Wire().i32(42).bytes;
  daemon.sendToAll(other.data(), 4);
  EXPECT_EQ(42, nextDaemonMessage());
  EXPECT_EQ(1, logger.others);
  daemon.sendToAll("ab", 2);  // too short to carry a code: dropped
  daemon.sendToAll(other.data(), 4);
  EXPECT_EQ(42, nextDaemonMessage());
  EXPECT_EQ(2, logger.others);

  // Both commands arrive in one write, yet each call of readUserCommand must return just one and
  // leave the next in place.
  windowSends(Wire().i32(4).i32(3).bytes);
  EXPECT_EQ(Test_c::HIDE_GRAPH, nextCommand());
  EXPECT_EQ(Test_c::SHOW_GRAPH, nextCommand());
  windowSends(Wire().i32(5).bytes);
  EXPECT_EQ(Test_c::KILL_TEST, nextCommand());
  EXPECT_EQ(0, logger.isTestAlive());
  EXPECT_EQ(Wire().i32(5).bytes, daemonReceives());
}

TEST_F(LoggerRelay, AFurtherTestWhileOneRunsIsNotTakenForAKill) {
  ASSERT_EQ(1, establish(stream(Test_c::INITIATE_TEST, twoWordBlock())));
  // The window's name, the test and its block are taken off first, so that the later reads see
  // only what the second start and the kill cause.
  daemonReceives();
  daemonReceives();
  daemonReceives();
  // A second start: its host length (10) and block hold no 5, but the
  // header's words would be commands to a logger that read them as such.
  const std::string again = Wire().i32(1).i32(5).i32(18).i32(3).i32(3).i32(0).i32(0).i32(12).nulText("T2").nulText("mars").bytes +
                            Wire().i32(2).i32(5).raw("57344").i32(1).raw("5").bytes;
  // The block is 4 + 4 + 5 + 4 + 1 = 18 bytes, as announced. If the logger took too few or too
  // many, the kill sent afterwards would not be recognized.
  windowSends(again);
  EXPECT_EQ(Test_c::INITIATE_TEST, nextCommand());
  EXPECT_EQ(1, logger.isTestAlive());
  EXPECT_STREQ("T2", logger.getTitle());
  // The further start is read and its title taken over, but while the first test runs nothing
  // about it goes to the daemon.
  EXPECT_EQ("(none)", daemonReceives(300));
  windowSends(Wire().i32(5).bytes);
  EXPECT_EQ(Test_c::KILL_TEST, nextCommand());
  EXPECT_EQ(Wire().i32(5).bytes, daemonReceives());
}

TEST_F(LoggerRelay, AListeningLoggerSendsNoTestButForwardsAKill) {
  ASSERT_EQ(1, establish(stream(Test_c::LISTEN_TO_TEST, "")));
  EXPECT_EQ(Wire().i32(Test_c::LOGGER_OF_WINDOW).nulText("p_1").bytes, daemonReceives());
  EXPECT_EQ("(none)", daemonReceives(300));
  windowSends(Wire().i32(5).bytes);
  EXPECT_EQ(Test_c::KILL_TEST, nextCommand());
  EXPECT_EQ(Wire().i32(5).bytes, daemonReceives());
}

TEST_F(LoggerRelay, AnUnreachableDaemonIsReported) {
  TESSRAnet_tcpServer_c gone;
  // A server is opened only to get a port number and then closed, so that nothing listens on the
  // port the logger is sent to.
  ASSERT_EQ(1, gone.init(0, "127.0.0.1"));
  TESSRAtest_mapPort(Test_c::TEST_DAEMON_PORT, gone.getPort());
  gone.close();
  EXPECT_EQ(Test_c::CONNECTION_FAILED, establish(stream(Test_c::INITIATE_TEST, twoWordBlock())));
  EXPECT_EQ(0, logger.isTestAlive());
  // The window's stream was read before the daemon was tried, so the Start already has its number
  // 1 and the failure can be reported under it.
  EXPECT_EQ(over(1), windowHears()) << "the window's test is not running";
  EXPECT_NE(std::string(logger.lastDaemonNotice()).find("could not be reached"), std::string::npos);
}

// The window learns at once that the test of its latest Start is over: it
// ended, it was refused, or the daemon went away. Each is told with the
// number of the Start (stream header) whose test it was.
TEST_F(LoggerRelay, TellsItsWindowWhenItsTestEndsIsRefusedOrItsDaemonGoes) {
  ASSERT_EQ(1, establish(stream(Test_c::INITIATE_TEST, twoWordBlock())));
  for (int i = 0; i < 3; ++i) daemonReceives();
  EXPECT_EQ("(none)", windowHears(200));
  daemonTells(Test_c::TEST_ENDED, "The test stopped by itself (exit status 1): why.");
  EXPECT_EQ(over(1), windowHears());

  windowSends(stream(Test_c::INITIATE_TEST, twoWordBlock()));
  ASSERT_EQ(Test_c::INITIATE_TEST, nextCommand());
  // The daemon connection is kept between tests, so the window's name is not sent a second time
  // and the test message comes first.
  EXPECT_EQ(Wire().i32(12).i32(6).nulText("Fixed").bytes, daemonReceives());
  daemonReceives();
  daemonTells(Test_c::TEST_REFUSED, "A test is already running.");
  EXPECT_EQ(over(2), windowHears());

  windowSends(stream(Test_c::INITIATE_TEST, twoWordBlock()));
  ASSERT_EQ(Test_c::INITIATE_TEST, nextCommand());
  daemonReceives();
  daemonReceives();
  // Dropping the client stands for a daemon that goes away. The logger has to report it once for
  // Start 3 and stay silent on later polls, although the connection remains lost.
  daemon.removeClient(0);
  EXPECT_EQ(over(3), windowHears());
  EXPECT_EQ("(none)", windowHears(200)) << "told once";
}

// A plot its user closed is told with the number of the Start whose plot
// it was, and the graph stays hidden.
TEST_F(LoggerRelay, TellsItsWindowWhenItsUserClosedThePlot) {
  ASSERT_EQ(1, establish(stream(Test_c::LISTEN_TO_TEST, "")));
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    if (start == 2) {
      windowSends(stream(Test_c::LISTEN_TO_TEST, ""));
      ASSERT_EQ(Test_c::LISTEN_TO_TEST, nextCommand());
    }
    // The stream already announced a hidden graph, so the notice does not depend on the graph
    // state changing.
    logger.graphClosedByUser();
    EXPECT_EQ(Test_c::HIDE_GRAPH, logger.getGraphStatus());
    EXPECT_EQ(Wire().i32(Test_c::HIDE_GRAPH).i32(start).bytes, windowHears());
  }
}

// Until it has read a test, a logger has nothing to tell its window: a
// notice would carry the number 0, which names no Start of the window, and
// a window that took it would clear its Show Graph for no plot. Here the
// window's first stream is refused (no such test mode) and the user closes
// the plot before and after the window's next, good stream: the window
// hears the second closing only.
TEST_F(LoggerRelay, TellsItsWindowNothingBeforeItHasReadATest) {
  // The lengths announce texts that are not sent, and the logger has to refuse at the mode without
  // waiting for them. Nothing unread is left behind, so the next stream on the same connection
  // starts at its first byte.
  const std::string unknownMode = Wire().i32(7).i32(10).i32(0).i32(3).i32(3).i32(0).i32(0).i32(12).bytes;
  ASSERT_EQ(Test_c::FAILED_STREAM, establish(unknownMode));
  logger.graphClosedByUser();
  windowSends(stream(Test_c::LISTEN_TO_TEST, ""));
  ASSERT_EQ(Test_c::LISTEN_TO_TEST, nextCommand());
  logger.graphClosedByUser();
  // The number is 1 and not 2: the refused stream was not counted as a Start.
  EXPECT_EQ(Wire().i32(Test_c::HIDE_GRAPH).i32(1).bytes, windowHears());
  EXPECT_EQ("(none)", windowHears(300));
}

// The end of a test this logger killed comes after the next test was sent;
// it is not the end of that one.
TEST_F(LoggerRelay, TheEndOfAKilledTestIsNotTheEndOfTheNextOne) {
  ASSERT_EQ(1, establish(stream(Test_c::INITIATE_TEST, twoWordBlock())));
  // Kill and next Start go out in one write, so the logger may have sent the second test before
  // the daemon reports the end of the first.
  windowSends(Wire().i32(5).bytes + stream(Test_c::INITIATE_TEST, twoWordBlock()));
  ASSERT_EQ(Test_c::KILL_TEST, nextCommand());
  ASSERT_EQ(Test_c::INITIATE_TEST, nextCommand());
  // No daemonReceives came before this, so the client may not be accepted yet, and a message to
  // all clients would then reach nobody.
  ASSERT_NE(daemonClient(), nullptr);
  daemonTells(Test_c::TEST_ENDED, "The test was killed.");
  // The first end is matched with the kill and passed over; the second, with no kill left to
  // account for it, is told as the end of Start 2.
  EXPECT_EQ("(none)", windowHears(300));
  EXPECT_EQ(1, logger.isTestAlive());
  daemonTells(Test_c::TEST_ENDED, "The test stopped by itself (exit status 1).");
  EXPECT_EQ(over(2), windowHears());
}

TEST_F(LoggerRelay, AWindowThatClosesEndsTheLoggersPolling) {
  ASSERT_EQ(1, establish(stream(Test_c::LISTEN_TO_TEST, "")));
  windowLink.reset();
  EXPECT_EQ(Test_c::WINDOW_CLOSED, nextCommand());
}

TEST_F(LoggerRelay, MalformedStreamsAreRefusedWithoutReadingPastThem) {
  // The graph state 3 and the type 12 stay fixed and valid, so a refusal comes from the field the
  // case spoils or from the missing bytes.
  auto head = [](int mode, int host, int params, int title, int path, int log) {
    return Wire().i32(mode).i32(host).i32(params).i32(3).i32(title).i32(path).i32(log).i32(12).bytes;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"negative title length", head(1, 10, 0, -1, 0, 0)},
      {"huge title length", head(1, 10, 0, INT_MAX, 0, 0)},
      {"no host", head(1, 0, 0, 3, 0, 0)},
      {"negative parameter size", head(1, 10, -5, 3, 0, 0)},
      {"oversized parameter size", head(1, 10, Test_c::MAX_PARAM_SIZE + 1, 3, 0, 0)},
      {"oversized path", head(1, 10, 0, 3, Test_c::MAX_STREAM_TEXT + 1, 0)},
      {"negative log-file length", head(1, 10, 0, 3, 0, -7)},
      {"unknown test mode", head(7, 10, 0, 3, 0, 0)},
      {"texts cut short", head(1, 10, 0, 3, 0, 0) + "T1"},
      {"header cut short", std::string("\0\0\0\1\0\0", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    LoggerSide fresh;
    std::thread windowSide([&] {
      // The link belongs to the thread and closes when it ends. For the cut streams this makes the
      // logger meet the end of the data, such as after 2 of the 13 announced text bytes, instead
      // of waiting for more.
      std::unique_ptr<TESSRAnet_tcpClient_c> link(window.checkForNewConnections(10));
      if (link) link->write(c.second.data(), static_cast<int>(c.second.size()), TESSRAnet_tcpClient_c::BLOCKING);
    });
    char name[] = "Fixed";
    EXPECT_EQ(Test_c::FAILED_STREAM, fresh.establishControl(window.getPort(), name));
    windowSide.join();
    EXPECT_EQ(0, fresh.isTestAlive());
  }
  // The same checks guard a further stream.
  ASSERT_EQ(1, establish(stream(Test_c::LISTEN_TO_TEST, "")));
  windowSends(head(1, 10, -1, 3, 0, 0));
  // A bad length leaves no way to tell where the next command begins, so the logger treats the
  // window as gone instead of reading on.
  EXPECT_EQ(Test_c::WINDOW_CLOSED, nextCommand());
}

// ---- the daemon-side parsers ----

TEST(DaemonMessages, EveryTruncationOfAValidMessageIsRefused) {
  const std::vector<char> test = Test_c::packTestMessage(Test_c::NOT_A_SCRIPT, "Fixed");
  int type = 0;
  std::string name;
  ASSERT_TRUE(Test_c::unpackTestMessage(test.data(), static_cast<int>(test.size()), type, name));
  EXPECT_EQ(Test_c::NOT_A_SCRIPT, type);
  EXPECT_EQ("Fixed", name);
  const std::string block = twoWordBlock();
  std::vector<std::string> words;
  ASSERT_TRUE(Test_c::unpackParameterBlock(block.data(), static_cast<int>(block.size()), words));
  EXPECT_EQ((std::vector<std::string>{"ab", "c"}), words);
  // The whole message is 4 + 4 + 6 = 14 bytes, so the lengths 0 to 13 are tried. Each cut must be
  // noticed from the size passed in, since the rest of the bytes still lies in the buffer.
  for (size_t n = 0; n < test.size(); ++n)
    EXPECT_FALSE(Test_c::unpackTestMessage(test.data(), static_cast<int>(n), type, name)) << n;
  for (size_t n = 0; n < block.size(); ++n)
    EXPECT_FALSE(Test_c::unpackParameterBlock(block.data(), static_cast<int>(n), words)) << n;
  const std::vector<char> window = Test_c::packWindowMessage("hosta_tpmeter_test_1");
  std::string path;
  ASSERT_TRUE(Test_c::unpackWindowMessage(window.data(), static_cast<int>(window.size()), path));
  EXPECT_EQ("hosta_tpmeter_test_1", path);
  for (size_t n = 0; n < window.size(); ++n)
    EXPECT_FALSE(Test_c::unpackWindowMessage(window.data(), static_cast<int>(n), path)) << n;
}

TEST(DaemonMessages, MalformedMessagesAreRefused) {
  // Most cases spoil one thing and keep the rest consistent. With the NUL inside the name, the
  // length 6 fits the bytes and the last one is a NUL, so only a check of the bytes between can
  // refuse it.
  const std::pair<const char*, std::string> tests[] = {
      {"a kill", Wire().i32(5).bytes},
      {"name length beyond the message", Wire().i32(12).i32(40).nulText("Fixed").bytes},
      {"negative name length", Wire().i32(12).i32(-6).nulText("Fixed").bytes},
      {"name without its NUL", Wire().i32(12).i32(5).raw("Fixed").bytes},
      {"NUL inside the name", Wire().i32(12).i32(6).raw(std::string("Fi\0ed", 5)).raw(std::string(1, '\0')).bytes},
      {"unknown program type", Wire().i32(99).i32(6).nulText("Fixed").bytes},
      {"bytes after the name", Wire().i32(12).i32(6).nulText("Fixed").raw("x").bytes},
      {"name of 43 characters", Wire().i32(12).i32(44).nulText(std::string(43, 'a')).bytes},
  };
  for (const auto& c : tests) {
    int type = 0;
    std::string name;
    EXPECT_FALSE(Test_c::unpackTestMessage(c.second.data(), static_cast<int>(c.second.size()), type, name))
        << c.first;
  }
  const int window = Test_c::LOGGER_OF_WINDOW;
  // The limit counts the NUL, so the longest path has one character less. That path is accepted
  // below, and one character more is refused.
  const int longest = Test_c::MAX_STREAM_TEXT - 1;
  const std::pair<const char*, std::string> windows[] = {
      {"another code", Wire().i32(window + 1).nulText("p_1").bytes},
      {"empty path", Wire().i32(window).nulText("").bytes},
      {"path without its NUL", Wire().i32(window).raw("p_1").bytes},
      {"NUL inside the path", Wire().i32(window).raw(std::string("p\0_1", 4)).nulText("").bytes},
      {"path longer than a stream text", Wire().i32(window).nulText(std::string(longest + 1, 'p')).bytes},
  };
  for (const auto& c : windows) {
    std::string path = "kept";
    EXPECT_FALSE(Test_c::unpackWindowMessage(c.second.data(), static_cast<int>(c.second.size()), path)) << c.first;
  }
  std::string path;
  const std::string atTheLimit = Wire().i32(window).nulText(std::string(longest, 'p')).bytes;
  EXPECT_TRUE(Test_c::unpackWindowMessage(atTheLimit.data(), static_cast<int>(atTheLimit.size()), path));
  // A count or length has to be compared with the bytes that are really there before it is used:
  // here a count of 1000000000 comes in a message of 4 bytes.
  const std::pair<const char*, std::string> blocks[] = {
      {"huge count", Wire().i32(1000000000).bytes},
      {"negative count", Wire().i32(-1).bytes},
      {"count beyond the words", Wire().i32(3).i32(1).raw("a").bytes},
      {"negative word length", Wire().i32(1).i32(-4).raw("abcd").bytes},
      {"word length beyond the block", Wire().i32(1).i32(100).raw("abcd").bytes},
      {"bytes after the words", Wire().i32(1).i32(1).raw("ab").bytes},
  };
  for (const auto& c : blocks) {
    std::vector<std::string> words;
    EXPECT_FALSE(Test_c::unpackParameterBlock(c.second.data(), static_cast<int>(c.second.size()), words))
        << c.first;
    // In the case with three announced words, "a" can be read before the block runs out; a refusal
    // must not leave such a partial list with the caller.
    EXPECT_TRUE(words.empty());
  }
}

TEST(TestBase, DefaultsOfANewObject) {
  Test_c test;
  EXPECT_STREQ("Norv Test", test.getTitle());
  EXPECT_EQ(nullptr, test.getPathName());
  EXPECT_EQ(Test_c::SHOW_GRAPH, test.getGraphStatus());
  EXPECT_EQ(Test_c::INITIATE_TEST, test.getTestingMode());
  EXPECT_EQ(Test_c::DEFAULT_RUNSCRIBE_PORT, test.getPortToLog());
  // An unset start time is NaN, which is not equal even to itself, so it can only be recognized
  // with isnan and not by a comparison.
  EXPECT_TRUE(std::isnan(test.getStartTime()));
  test.setThePath(nullptr);
  EXPECT_EQ(nullptr, test.getPathName());
  int mode = Test_c::LISTEN_TO_TEST;
  test.setControlHandle(mode);
  // Changing the variable after the call shows that the object keeps the value it was given and
  // not a reference to the caller's variable.
  mode = Test_c::INITIATE_TEST;
  EXPECT_EQ(Test_c::LISTEN_TO_TEST, test.getTestingMode());
}

}  // namespace
