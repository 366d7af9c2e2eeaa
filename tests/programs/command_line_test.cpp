// Every program of the installation, run as a user runs it: --help prints
// its usage and ends with 0, an unknown option is refused with a message
// and 2, and neither waits for a server or opens a window. A viewer
// program given a path that begins with "-" opens no window.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "norv_child_process.h"
#include "norv_temp_dir.h"
#include "norv_test_paths.h"

namespace {

constexpr int kWaitMs = 10000;

struct Outcome {
  int status = -1;
  std::string out, err;
  std::chrono::milliseconds took{0};
};

// Runs an installed program to its end, its output and error apart.
Outcome run(const std::string& program, const std::vector<std::string>& args) {
  norvtest::TempDir dir("norv-options");
  const std::string errFile = dir.path + "/err";
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERRFILE\"",
                                   norvtest::program(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  setenv("ERRFILE", errFile.c_str(), 1);
  Outcome r;
  norvtest::ChildProcess child;
  const auto begin = std::chrono::steady_clock::now();
  if (!child.start(argv)) return r;
  std::string line;
  while (child.readLine(&line, kWaitMs)) r.out += line + "\n";
  r.status = child.wait(kWaitMs);
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  std::ifstream err(errFile);
  std::ostringstream text;
  text << err.rdbuf();
  r.err = text.str();
  return r;
}

// The programs of an installation directory: the system's and the
// stand-ins beside them.
const char* const kPrograms[] = {"norvdeck", "benchpanel", "mibpeer",  "mibgraph",  "benchpeer", "flowpeer",
                                 "keyhub",   "benchdaemon", "mibdaemon", "runscribe", "tpserver",  "plovadir/plovadir"};

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(CommandLine, EveryProgramAnswersHelpWithItsUsage) {
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const Outcome r = run(program, {"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("sage: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(baseName(program)), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.took, std::chrono::milliseconds(kWaitMs));
  }
}

TEST(CommandLine, EveryProgramRefusesAnUnknownOptionWithAMessage) {
  for (const char* program : kPrograms) {
    for (const char* option : {"--no-such-option", "-q"}) {
      SCOPED_TRACE(std::string(program) + " " + option);
      const Outcome r = run(program, {option});
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_NE(r.err.find(option), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("sage: "), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

// The programs that take "-h" for "--help" as well (the system's own
// programs, which answer through one place, and the key/value server).
TEST(CommandLine, DashHIsHelpWhereTheProgramsTakeIt) {
  for (const char* program :
       {"norvdeck", "benchpanel", "mibpeer", "mibgraph", "benchpeer", "flowpeer", "keyhub", "plovadir/plovadir"}) {
    SCOPED_TRACE(program);
    const Outcome r = run(program, {"-h"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("sage: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// Where each program reads a port, and whether it says that 0 means a free
// port. With helpAfter, "--help" may follow the port: a program that took
// the port then ends with 0 instead of going on.
struct PortPlace {
  const char* program;
  std::vector<std::string> before;
  bool freePort;
  bool helpAfter;
};

const PortPlace kPortPlaces[] = {
    {"benchdaemon", {"--port"}, true, true},       {"mibdaemon", {"--port"}, true, true},
    {"tpserver", {"--port"}, true, true},          {"keyhub", {"--port"}, true, true},
    {"runscribe", {"--daemon-port"}, false, true}, {"runscribe", {"sometest"}, false, false},
    {"mibgraph", {}, false, false},
};

// One reader for every port: the whole text a decimal number from 1 to
// 65535, 0 only where a free port is documented. A refused text is named
// and the program ends with 2 (a text that begins with "-" may be refused
// as an unknown option, which names it as well). Today's copies took
// "+80" and " 80" (keyhub), read the leading digits of "80x" (mibgraph)
// or said only "bad argument '--port'".
TEST(CommandLine, EveryPortIsReadWholeFrom1To65535AndARefusalNamesIt) {
  for (const PortPlace& place : kPortPlaces) {
    for (const std::string text :
         {"", "+80", " 80", "80 ", "80x", "0x50", "8.0", "-1", "65536", "4294967376", "99999999999999999999"}) {
      std::vector<std::string> args = place.before;
      args.push_back(text);
      SCOPED_TRACE(std::string(place.program) + " [" + (args.size() > 1 ? args[0] + " " : "") + text + "]");
      const Outcome r = run(place.program, args);
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_NE(r.err.find("'" + text + "'"), std::string::npos) << r.err;
      if (text[0] != '-') {
        EXPECT_NE(r.err.find("is not a port"), std::string::npos) << r.err;
      }
    }
    for (const std::string text : {"0", "1", "65535"}) {
      const bool taken = text != "0" || place.freePort;
      if (taken && !place.helpAfter) continue;  // it would go on and wait for its window
      std::vector<std::string> args = place.before;
      args.push_back(text);
      if (place.helpAfter) args.push_back("--help");
      SCOPED_TRACE(std::string(place.program) + " " + text);
      const Outcome r = run(place.program, args);
      if (taken) {
        EXPECT_EQ(r.status, 0) << r.err;
      } else {
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("'0' is not a port"), std::string::npos) << r.err;
      }
    }
  }
}

// No per-host server runs for this test: a viewer that went on to build
// its window would wait for one, and show its window once it answered.
TEST(CommandLine, AViewerGivenAPathThatBeginsWithADashOpensNoWindow) {
  ASSERT_NE(getenv("DISPLAY"), nullptr);
  for (const char* viewer : {"mibpeer", "benchpeer", "flowpeer"}) {
    for (const char* path : {"-host_snmp_query_0", "--help-me", "-"}) {
      SCOPED_TRACE(std::string(viewer) + " " + path);
      const Outcome r = run(viewer, {path});
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_NE(r.err.find(std::string("unknown option '") + path + "'"), std::string::npos) << r.err;
    }
  }
  // Options are options wherever they stand; the path before one is not used.
  const Outcome r = run("mibpeer", {"host_snmp_query_0", "--help"});
  EXPECT_EQ(r.status, 0);
}

}  // namespace
