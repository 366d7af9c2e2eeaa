// runscribe: the test logger started by a test window.
//
//   runscribe [--home DIR] [--daemon-port N] [--points FILE] <testName> <port>
//
// Connects back to the window on <port> of this host, reads the test, hands
// it to the test daemon named in it and prints every result as a graph
// point "x y" (seconds since the first result, value) on standard output.
// On a display it also plots the points in a window of its own, shown and
// hidden by the test window's Show Graph; a user who closes the plot hides
// it, and the window is told so that its Show Graph follows. It appends the
// points to the log file named in the test window, if any, and to FILE when
// given. Status lines begin with "runscribe:". Ends when the window closes
// its connection.
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Norv_collab_test_c.h"
#include "Norv_installation.h"
#include "Norv_programOptions.h"
#include "Norv_tpmeter_c.h"
#include "Norv_utilities_c.h"
#include "TESSRAtest_hooks.h"
#include "point_log.h"
#include "scribe_plot.h"

namespace {

const char kUsage[] =
    "Usage: runscribe [--home DIR] [--daemon-port N] [--points FILE] <testName> <port>\n"
    "  Test logger: connects back to the test window on <port>, forwards the\n"
    "  test to the test daemon and prints each result as \"x y\"; on a display\n"
    "  it also plots them. The log file named in the window gets them too.\n"
    "  --home DIR       installation directory (test plug-ins in DIR/DSO)\n"
    "  --daemon-port N  reach the test daemon on port N instead of 11907\n"
    "  --points FILE    also append the points to FILE\n";

// How long the loop waits when neither the window nor the daemon had
// anything; the plot's display is served meanwhile.
constexpr double kIdleSeconds = 0.05;

// A plug-in's object cannot be deleted through the base (its destructor is
// not virtual); it lives as long as the process.
Norv_collab_test_c* madeByPlugin = nullptr;

// The base test object, which is enough for a script; owned here, so deleted
// as this final type (the base's destructor is not virtual).
struct BaseTest final : Norv_collab_test_c {};

// The object of the test's own kind when its plug-in can make one (it knows
// how to read its results), else the base.
Norv_collab_test_c* makeTestObject(const std::string& name, std::unique_ptr<BaseTest>& fallback) {
  Norv_collab_test_c* test = nullptr;
  char* error = nullptr;
  std::string copy = name;
  Norv_utilities_c::returnCreatedObject(&copy[0], test, error);
  if (test) return madeByPlugin = test;
  fallback = std::make_unique<BaseTest>();
  return fallback.get();
}

// What the logger does with the test and its results: prints them, logs
// them and plots them.
class Scribe {
 public:
  Scribe(Norv_collab_test_c* test, ScribePlot* plot, PointLog& given) : test_(test), plot_(plot), given_(given) {}

  // A test header has arrived from the window (the first, or a later one).
  void beginTest(bool again) {
    if (again)
      std::printf("runscribe: test \"%s\" again\n", test_->getTitle());
    else
      std::printf("runscribe: test \"%s\" path \"%s\" graph %s\n", test_->getTitle(),
                  test_->getPathName() ? test_->getPathName() : "", graphWord());
    openWindowLog();
    reasonGiven_ = false;
    const std::string each = eachPoint();
    if (!each.empty()) std::printf("runscribe: %s\n", each.c_str());
    if (plot_) {
      const bool bandwidth = dynamic_cast<Norv_tpmeter_c*>(test_) != nullptr;
      plot_->startTest(test_->getTitle(), bandwidth ? "Bandwidth" : "Value", bandwidth ? "Mbit/s" : "");
      plot_->setNote(logNote_);
      plot_->running(each);
      plot_->show(test_->getGraphStatus() == Norv_collab_test_c::SHOW_GRAPH);
    }
    // The daemon named in the test could not be reached: say so where the
    // results would be.
    if (!test_->isDaemonConnected() && *test_->lastDaemonNotice()) notice();
  }

  // Once this logger's test no longer runs (killed, ended, refused, its
  // daemon gone or never reached), the plot stops counting its seconds.
  void followTest() {
    if (plot_ && (!test_->isTestAlive() || !test_->isDaemonConnected())) plot_->ended();
  }

  void showGraph(bool shown) {
    std::printf(shown ? "runscribe: graph shown\n" : "runscribe: graph hidden\n");
    if (plot_) plot_->show(shown);
  }

  // The user closed the plot: it stays hidden, the points are still taken,
  // and the window's Show Graph is told so that one click brings it back.
  // False when it was not closed.
  bool followClosedPlot() {
    if (plot_ == nullptr || !plot_->closedByUser()) return false;
    std::printf("runscribe: graph closed by the user; hidden\n");
    test_->graphClosedByUser();
    return true;
  }

  void result() {
    double x = NAN, y = NAN;
    test_->getNewPoint(x, y);
    if (std::isnan(x)) {
      std::printf("runscribe: result\n");
      return;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%.6f %.6g", x, y);
    std::printf("%s\n", line);
    given_.writeLine(line);
    windowLog_.writeLine(line);
    if (plot_) plot_->addPoint(x, y);
  }

  // What the test daemon said of the test (it ended, or was refused, and
  // why): printed, and shown under the plot.
  void notice() {
    const std::string text = test_->lastDaemonNotice();
    std::printf("runscribe: test daemon: %s\n", text.c_str());
    reasonGiven_ = true;
    if (plot_) plot_->setNote(logNote_ + (logNote_.empty() ? "" : "; ") + text);
  }

  // A link that closes after the test's end was told keeps that reason on
  // the plot: it says why the test ended, the closing does not.
  void daemonClosed() {
    std::printf("runscribe: the test daemon closed the link\n");
    if (plot_ && !reasonGiven_) plot_->setNote(logNote_ + (logNote_.empty() ? "" : "; ") + "the test has ended");
  }

 private:
  // What one point of a bandwidth test takes; a listening logger does not
  // learn the test time.
  std::string eachPoint() const {
    if (dynamic_cast<Norv_tpmeter_c*>(test_) == nullptr) return "";
    const std::string& block = test_->getTestParameters();
    std::vector<std::string> words;
    Norv_collab_test_c::unpackParameterBlock(block.data(), static_cast<int>(block.size()), words);
    return Norv_tpmeter_c::whatAPointTakes(words);
  }

  const char* graphWord() const {
    return test_->getGraphStatus() == Norv_collab_test_c::SHOW_GRAPH ? "shown" : "hidden";
  }

  void openWindowLog() {
    const char* name = test_->getLogFile();
    if (name == nullptr || *name == '\0') {
      windowLog_.close();
      logNote_.clear();
      return;
    }
    if (windowLog_.isOpen() && windowLog_.name() == name) return;
    std::string why;
    if (windowLog_.openNamedByWindow(name, why)) {
      logNote_ = std::string("Points appended to ") + name;
      std::printf("runscribe: appending the points to %s\n", name);
    } else {
      logNote_ = "Not logged: " + why;
      std::printf("runscribe: %s; the points are not logged\n", why.c_str());
    }
  }

  Norv_collab_test_c* test_;
  ScribePlot* plot_;
  PointLog& given_;
  PointLog windowLog_;
  std::string logNote_;
  // The daemon's word on why the current test ended (or could not run) is
  // on the plot.
  bool reasonGiven_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // The window that started the logger, which its plot opens beside.
  const pid_t starter = getppid();
  std::vector<std::string> positional;
  const char* pointsFile = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    int port = 0;
    if (a == "--help") {
      std::printf("%s", kUsage);
      return 0;
    } else if (a == "--daemon-port" && i + 1 < argc) {
      if (!norvReadPortArgument("runscribe", "--daemon-port", argv[++i], port)) return 2;
      TESSRAtest_mapPort(Norv_collab_test_c::TEST_DAEMON_PORT, port);
    } else if (a == "--home" && i + 1 < argc) {
      norvSetHome(argv[++i]);
    } else if (a == "--points" && i + 1 < argc) {
      pointsFile = argv[++i];
    } else if (a.rfind("-", 0) == 0) {
      std::fprintf(stderr, "runscribe: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      positional.push_back(a);
    }
  }
  int port = 0;
  if (positional.size() != 2) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  if (!norvReadPortArgument("runscribe", "<port>", positional[1].c_str(), port)) return 2;
  PointLog given;
  std::string why;
  if (pointsFile && !given.openGiven(pointsFile, why)) std::fprintf(stderr, "runscribe: %s\n", why.c_str());

  std::unique_ptr<BaseTest> fallback;
  Norv_collab_test_c* test = makeTestObject(positional[0], fallback);
  int status = test->establishControl(port, &positional[0][0]);
  if (status == Norv_collab_test_c::FAILED_STREAM) return 1;
  std::unique_ptr<ScribePlot> plot = ScribePlot::open(why, starter);
  if (!plot) std::printf("runscribe: no plot window (%s); the points are printed only\n", why.c_str());
  Scribe scribe(test, plot.get(), given);
  scribe.beginTest(false);
  std::fflush(stdout);

  bool daemonUp = test->isDaemonConnected();
  for (;;) {
    // Before a new header from the window is read: the closing is told
    // about the test whose plot was closed, which a new test's plot does
    // not follow.
    bool busy = scribe.followClosedPlot();
    const int command = test->readUserCommand();
    if (command == Norv_collab_test_c::WINDOW_CLOSED) break;
    if (command != 0) {
      busy = true;
      if (command == Norv_collab_test_c::SHOW_GRAPH) scribe.showGraph(true);
      if (command == Norv_collab_test_c::HIDE_GRAPH) scribe.showGraph(false);
      if (command == Norv_collab_test_c::KILL_TEST) std::printf("runscribe: kill received\n");
      if (command == Norv_collab_test_c::INITIATE_TEST || command == Norv_collab_test_c::LISTEN_TO_TEST) {
        scribe.beginTest(true);
        // A new test may have left the link of the one before for a daemon
        // on another host: that link was closed here, not by its daemon.
        daemonUp = test->isDaemonConnected();
      }
    }
    const int code = test->listenToDaemon();
    if (code != Norv_collab_test_c::EMPTY) {
      busy = true;
      if (code == Norv_collab_test_c::TEST_RESULTS) scribe.result();
      if (code == Norv_collab_test_c::TEST_ENDED || code == Norv_collab_test_c::TEST_REFUSED) scribe.notice();
    }
    if (daemonUp && !test->isDaemonConnected()) scribe.daemonClosed();
    scribe.followTest();
    daemonUp = test->isDaemonConnected();
    std::fflush(stdout);
    if (plot)
      plot->serve(busy ? 0.0 : kIdleSeconds);
    else if (!busy)
      poll(nullptr, 0, static_cast<int>(kIdleSeconds * 1000));
  }
  std::printf("runscribe: the window closed the connection\n");
  return 0;
}
