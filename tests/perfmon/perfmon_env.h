#ifndef NORV_PERFMON_ENV_H
#define NORV_PERFMON_ENV_H

// Shared pieces of the performance-monitor tests: a per-host keyhub, a
// private installation tree whose visualiser records its arguments, a
// private working directory, a dialog recorder, and the configuration file
// the window must write.

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Norv_installation.h"
#include "Norv_internalControl_c.h"
#include "Norv_perfMonitor_c.h"
#include "Norv_process.h"
#include "TESSRAtest_hooks.h"
#include "collab_env.h"
#include "norv_files.h"

namespace perfmontest {

namespace fs = std::filesystem;
using P = Norv_perfMonitor_c;

constexpr char kHostName[] = "perfmon-test-host";

// The configuration file for these field texts and axis descriptors.
inline std::string configFor(const std::string& host, const std::string& log, const std::string& size,
                             const std::string& x, const std::string& y, const std::string& z,
                             const std::string& c) {
  return "\n#Config file automatically created by Norv\n\nPERF_DAEMON_IP " + host + "\n\nLOG_FILE " + log +
         "\n\nLOG_QUEUE_SIZE " + size + "\n\nLOG_QUEUE_POS 0\n\nLOG_MAX_GRAPHS 10\n\nLOG_CONFIG_X " + x +
         "\nLOG_CONFIG_Y " + y + "\nLOG_CONFIG_Z " + z + "\nLOG_CONFIG_C " + c +
         "\nLOG_CONFIG_W AVG_LAT Latency 1 1\nLOG_CONFIG_T COMMENT Tag 1 1\n";
}

// What Visualize writes for fields as the window opens (daemon host
// "perf-host").
constexpr char kInitialConfig[] =
    "\n#Config file automatically created by Norv\n"
    "\nPERF_DAEMON_IP perf-host\n"
    "\nLOG_FILE Norv.log\n"
    "\nLOG_QUEUE_SIZE 100\n"
    "\nLOG_QUEUE_POS 0\n"
    "\nLOG_MAX_GRAPHS 10\n"
    "\nLOG_CONFIG_X TIME Time(sec) 10 5\n"
    "LOG_CONFIG_Y AVG_RBW Bandwidth 8 5\n"
    "LOG_CONFIG_Z STREAM_INFO StreamInfo 12 7\n"
    "LOG_CONFIG_C JITTER Jitter 1 1\n"
    "LOG_CONFIG_W AVG_LAT Latency 1 1\n"
    "LOG_CONFIG_T COMMENT Tag 1 1\n";

// A file's bytes; "<absent>" for a file that is not there, so that a test
// tells a missing file from an empty one.
inline std::string readFile(const std::string& path) {
  return fs::exists(path) ? norvtest::readFile(path) : "<absent>";
}

using norvtest::writeFile;

// The arguments (after argv[0]) of every visualiser run recorded under
// `home`, once every started program has ended.
inline std::vector<std::vector<std::string>> visualiserRuns(const std::string& home) {
  EXPECT_TRUE(pumpUntil([] { return norvReapChildren() == 0; }));
  std::vector<std::vector<std::string>> out;
  for (const auto& entry : fs::directory_iterator(home + "/plovadir/runs")) {
    if (entry.path().extension() == ".partial") continue;
    std::vector<std::string> args;
    std::string arg;
    for (char ch : readFile(entry.path().string())) {
      if (ch == '\0') {
        args.push_back(arg);
        arg.clear();
      } else {
        arg += ch;
      }
    }
    out.push_back(args);
  }
  return out;
}

// A private installation tree (home/plovadir/plovadir records its runs)
// and working directory under one temporary root.
struct Tree {
  std::string root, home, work;
  bool make() {
    char pattern[] = "/tmp/norv-perfmon-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    root = pattern;
    home = root + "/home";
    work = root + "/work";
    fs::create_directories(home + "/plovadir/runs");
    fs::create_directories(work);
    fs::copy_file(FAKE_VIEWER, home + "/plovadir/plovadir");
    return true;
  }
  // The visualiser is the real plovadir; each run leaves its output and
  // exit status in plovadir/runs/<pid>.txt once it has ended.
  void useRealVisualiser() const {
    const std::string program = home + "/plovadir/plovadir";
    fs::remove(program);
    std::ofstream script(program);
    script << "#!/bin/sh\nout=\"$(dirname \"$0\")/runs/$$\"\n'" << PLOVADIR
           << "' \"$@\" >\"$out.partial\" 2>&1\necho \"status=$?\" >>\"$out.partial\"\nmv \"$out.partial\" \"$out.txt\"\n";
    script.close();
    fs::permissions(program, fs::perms::owner_all);
  }
  // What the real visualiser printed in each finished run.
  std::vector<std::string> visualiserOutputs() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(home + "/plovadir/runs"))
      if (entry.path().extension() == ".txt") out.push_back(readFile(entry.path().string()));
    return out;
  }
  ~Tree() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

// Per test: the per-host server, the tree (the working directory is its
// work/), the dialog recorder.
class PerfmonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSRAtest_setLocalHostName(kHostName);
    ASSERT_TRUE(perHost.start());
    TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, perHost.port);
    ASSERT_TRUE(tree.make());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd = cwd;
    ASSERT_EQ(chdir(tree.work.c_str()), 0);
    norvSetHome(tree.home.c_str());
  }

  void TearDown() override {
    pumpUntil([] { return norvReapChildren() == 0; });
    windows.clear();
    norvFlushDialogs();
    norvSetHome(nullptr);
    TESSRAtest_clearAll();
    if (!oldCwd.empty()) {
      EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    }
  }

  // A built and shown window of the role.
  P* open(int role = P::IN_CONTROL) {
    windows.push_back(std::make_unique<P>(role));
    P* w = windows.back().get();
    w->drawWindow();
    type(w->perfDaemonIP, "perf-host");
    return w;
  }

  // What a user does: edits and confirms a field, picks an item, presses.
  static void type(Fl_Input* input, const std::string& text) {
    input->value(text.c_str());
    input->do_callback();
  }
  static void pick(Fl_Choice* choice, int item) { choice->picked(choice->menu() + item); }
  void visualize(P* w) {
    P::monitorCallback(w->monitor, w);
    norvFlushDialogs();
  }

  std::string work(const std::string& name) const { return tree.work + "/" + name; }
  std::string config() const { return readFile(work(P::CONFIG_FILE)); }
  std::vector<std::vector<std::string>> runs() const { return visualiserRuns(tree.home); }

  // The window's own store's value of a key at its path, or "<absent>".
  static std::string stored(P* w, const char* key) {
    int size = 0;
    std::unique_ptr<char[]> v(w->eventClient->get(w->pathName, key, &size));
    return v ? std::string(v.get(), static_cast<size_t>(size)) : "<absent>";
  }

  KeyServer perHost;
  Tree tree;
  std::string oldCwd;
  DialogRecorder dialogs;
  std::vector<std::unique_ptr<P>> windows;
};

}  // namespace perfmontest

#endif
