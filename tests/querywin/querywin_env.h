#ifndef NORV_QUERYWIN_ENV_H
#define NORV_QUERYWIN_ENV_H

// Shared pieces of the SNMP query window tests: a per-host keyhub, a private
// installation tree (variable list, MIB table, daemon host and a graph
// program that records what it is given), the counter ports on free ports,
// and the window driven as a user drives it.

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Select_Browser.H>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Norv_collab_eventDB_c.h"
#include "Norv_collab_test_c.h"
#include "Norv_internalControl_c.h"
#include "Norv_manage_GUI_c.h"
#include "Norv_process.h"
#include "TESSRAnet_rpcManager_c.h"
#include "TESSRAtest_hooks.h"
#include "collab_env.h"
#include "driver_io.h"
#include "norv_poll.h"
#include "snmp_env.h"

namespace querytest {

namespace fs = std::filesystem;
using Q = Norv_manage_GUI_c;

constexpr char kHostName[] = "query-test-host";
constexpr char kDaemonHost[] = "daemon-host.test";

struct Record {
  std::string name, oid, syntax, description;
};

inline std::string dataFile(const std::vector<Record>& records) {
  std::string out = "Records " + std::to_string(records.size()) + "\n";
  for (const Record& r : records)
    out += "----\n" + r.name + "\n" + r.oid + "\nhier\nread-only\n" + r.syntax + "\nmandatory\n" + r.description + "\n";
  return out;
}

inline std::string lines(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + "\n";
  return out;
}

// The graph program of `home` records its runs in home/graphs.
inline void installFakeGraph(const snmptest::TempHome& home) {
  fs::create_directories(home.file("graphs"));
  fs::copy_file(FAKE_MIBGRAPH, home.file("mibgraph"), fs::copy_options::overwrite_existing);
}

// Every counter port listens on a free port instead (this process only).
inline void mapCounterPortsToFreePorts() {
  for (int p = Norv_collab_test_c::DEFAULT_RUNSCRIBE_PORT; p <= Norv_collab_test_c::LAST_RUNSCRIBE_PORT; ++p)
    TESSRAtest_mapListenPort(p, 0);
}

// One graph program run: its "name=value" lines, and the bare ones
// ("kill", "closed").
struct GraphRun {
  std::map<std::string, std::string> fields;
  std::vector<std::string> events;
  bool killed() const {
    for (const std::string& e : events)
      if (e == "kill") return true;
    return false;
  }
};

inline std::vector<GraphRun> graphRuns(const std::string& home) {
  std::vector<GraphRun> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home + "/graphs", ec)) {
    std::ifstream in(entry.path());
    GraphRun run;
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos)
        run.events.push_back(line);
      else
        run.fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    out.push_back(run);
  }
  return out;
}

// Runs whose hand-over has arrived whole.
inline int handedOver(const std::string& home) {
  int n = 0;
  for (const GraphRun& r : graphRuns(home)) n += r.fields.count("var") ? 1 : 0;
  return n;
}

// Variables of the runs that have their hand-over and have neither been
// killed nor lost their window, sorted: the graph programs that poll.
inline std::vector<std::string> pollingGraphs(const std::string& home) {
  std::vector<std::string> out;
  for (const GraphRun& r : graphRuns(home)) {
    bool ended = false;
    for (const std::string& e : r.events) ended = ended || e == "kill" || e == "closed";
    if (r.fields.count("var") && !ended) out.push_back(r.fields.at("var"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline int killed(const std::string& home) {
  int n = 0;
  for (const GraphRun& r : graphRuns(home)) n += r.killed() ? 1 : 0;
  return n;
}

// How long a test waits for what another process does.
constexpr int kWaitMs = 20000;

// What a user does in a window.
inline void typeInto(Fl_Input* input, const std::string& text) {
  input->value(text.c_str());
  input->do_callback();
}

inline void pick(Q* w, int entry) {
  w->MIBbrowser->deselect();
  w->MIBbrowser->select(entry);
  Q::selectCallback(w->MIBbrowser, w);
}

// The entries a list shows picked: "2,5," ("" for none).
inline std::string selectedEntries(Fl_Browser* list) { return driver::selectedLines(*list); }

inline void setMonitor(Q* w, int on) {
  w->monitor->value(on);
  Q::monitorCallback(w->monitor, w);
}

// The window's own store's value of a key at its path, or "<absent>".
inline std::string stored(Q* w, const char* key) {
  int size = 0;
  std::unique_ptr<char[]> v(w->eventClient->get(w->pathName, key, &size));
  return v ? std::string(v.get(), static_cast<size_t>(size)) : "<absent>";
}

// Per test: the per-host server, the installation tree, the dialog
// recorder; the windows opened are destroyed first.
class QueryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSRAtest_setLocalHostName(kHostName);
    ASSERT_TRUE(perHost.start());
    TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, perHost.port);
    mapCounterPortsToFreePorts();
    installFakeGraph(home);
    home.writeConfig(".snmpdaemon", std::string(kDaemonHost) + "\n");
  }

  void TearDown() override {
    // Closing a window closes its graph programs' connections, which ends
    // the recording ones.
    windows.clear();
    EXPECT_TRUE(pumpUntil([] { return norvReapChildren() == 0; }));
    norvFlushDialogs();
    TESSRAtest_clearAll();
  }

  Q* open(int role = Q::IN_CONTROL) {
    windows.push_back(std::make_unique<Q>(role));
    Q* w = windows.back().get();
    w->drawWindow();
    return w;
  }

  DialogRecorder dialogs;
  snmptest::TempHome home;
  KeyServer perHost;
  std::vector<std::unique_ptr<Q>> windows;
};

}  // namespace querytest

#endif
