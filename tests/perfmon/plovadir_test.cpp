// The stand-in visualiser as a program: it reads the configuration file
// the window writes, reports every setting, and refuses anything else.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "norv_child_process.h"
#include "perfmon_env.h"

namespace {

using namespace perfmontest;

// What one run left: its exit status and its output, line by line.
struct PlovadirRun {
  int status;
  std::vector<std::string> out;
};

// Runs the program with the given arguments and reads its output to the end before taking the exit
// status. If it cannot be started, the status stays -1, which no test expects, so the failure
// shows in the caller.
PlovadirRun runPlovadir(const std::vector<std::string>& args) {
  norvtest::ChildProcess child;
  std::vector<std::string> argv = {PLOVADIR};
  argv.insert(argv.end(), args.begin(), args.end());
  PlovadirRun r{-1, {}};
  if (!child.start(argv)) return r;
  std::string line;
  while (child.readLine(&line, 5000)) r.out.push_back(line);
  r.status = child.wait(5000);
  return r;
}

class PlovadirTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tree.make()); }
  // Writes the text to one fixed path and returns it. A second call overwrites the first file, so
  // each file must be run before the next is made.
  std::string file(const std::string& content) {
    const std::string path = tree.work + "/norv.config";
    writeFile(path, content);
    return path;
  }
  Tree tree;
};

TEST_F(PlovadirTest, ReadsTheWindowsConfigurationFileAndReportsEverySetting) {
  PlovadirRun r = runPlovadir({file(kInitialConfig)});
  EXPECT_EQ(r.status, 0);
  // The report keeps the order of the file and turns the first blank into "=", leaving the later
  // blanks of a descriptor as they are.
  EXPECT_EQ(r.out, (std::vector<std::string>{"PERF_DAEMON_IP=perf-host", "LOG_FILE=Norv.log", "LOG_QUEUE_SIZE=100",
                                              "LOG_QUEUE_POS=0", "LOG_MAX_GRAPHS=10",
                                              "LOG_CONFIG_X=TIME Time(sec) 10 5",
                                              "LOG_CONFIG_Y=AVG_RBW Bandwidth 8 5",
                                              "LOG_CONFIG_Z=STREAM_INFO StreamInfo 12 7",
                                              "LOG_CONFIG_C=JITTER Jitter 1 1",
                                              "LOG_CONFIG_W=AVG_LAT Latency 1 1", "LOG_CONFIG_T=COMMENT Tag 1 1"}));
  // Empty host and log fields are written as the key and a blank.
  r = runPlovadir({file(configFor("", "", "5", "TIME Time(sec) 10 5", "TIME Time(sec) 10 5",
                                  "TIME Time(sec) 10 5", "TIME Time(sec) 10 5"))});
  EXPECT_EQ(r.status, 0);
  // Stops the test before the two lines are indexed if the output is too short.
  ASSERT_GE(r.out.size(), 2u);
  EXPECT_EQ(r.out[0], "PERF_DAEMON_IP=");
  EXPECT_EQ(r.out[1], "LOG_FILE=");
}

TEST_F(PlovadirTest, RefusesFilesThatAreNotAValidConfiguration) {
  const std::string good = kInitialConfig;
  // Returns the valid file with one piece exchanged, so each case differs from it in a single
  // place. The piece must occur in the file: otherwise find() gives npos and replace() throws.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // A blank after the key is enough for the host and the log, as the test before shows, but not
  // for a count.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"missing key", replaced("LOG_MAX_GRAPHS 10\n", "")},
      {"key twice", good + "LOG_QUEUE_POS 0\n"},
      {"unknown key", good + "LOG_FILTER x\n"},
      {"line without a value", good + "LOG_QUEUE_POS\n"},
      {"not a count", replaced("LOG_QUEUE_SIZE 100", "LOG_QUEUE_SIZE ten")},
      {"empty count", replaced("LOG_QUEUE_SIZE 100", "LOG_QUEUE_SIZE ")},
      {"short descriptor", replaced("JITTER Jitter 1 1", "JITTER Jitter 1")},
      {"descriptor with a word for a count", replaced("JITTER Jitter 1 1", "JITTER Jitter one 1")},
      {"carriage return", replaced("LOG_FILE Norv.log", "LOG_FILE Norv.log\r")},
      {"empty file", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.first);
    PlovadirRun r = runPlovadir({file(k.second)});
    EXPECT_EQ(r.status, 1);
    // Nothing may be reported before the whole file has been accepted. The doubled key stands at
    // the very end, after every valid setting, and still no line comes out.
    EXPECT_TRUE(r.out.empty());
  }
  // A file that cannot be read ends with 1 like a bad one; 2 is kept for a wrong command line.
  EXPECT_EQ(runPlovadir({tree.work + "/absent.config"}).status, 1);
}

TEST_F(PlovadirTest, CommandLine) {
  PlovadirRun r = runPlovadir({"--help"});
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out[0], "usage: plovadir <configFile>");
  EXPECT_EQ(runPlovadir({}).status, 2);
  // The number of arguments decides: even with a valid file first, a second argument is refused.
  EXPECT_EQ(runPlovadir({file(kInitialConfig), "extra"}).status, 2);
}

}  // namespace
