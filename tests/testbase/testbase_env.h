#ifndef TESTBASE_ENV_H
#define TESTBASE_ENV_H

#include <functional>
#include <string>
#include <vector>

#include "norv_child_process.h"
#include "norv_files.h"
#include "norv_poll.h"

namespace testbase {

// A private installation tree: CONFIG/, DSO/ (with the Fixed test plug-in)
// and, on request, a runscribe. Removed with the object. norvSetHome points
// at it while it lives.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::string& path() const { return dir_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  // runscribe is the capture stub.
  void useCaptureLogger() const;
  // runscribe is the real logger, reaching the test daemon on daemonPort,
  // recording its points in points-<port>.txt and its output in
  // logger-<port>.txt.
  void useRealLogger(int daemonPort) const;
  // runscribe is `target`.
  void linkRunscribe(const std::string& target) const;

 private:
  std::string dir_;
};

// Every counter port (13329..13349) listens on a free port instead.
void mapCounterPortsToFreePorts();

bool fileExists(const std::string& path);

// Everything the real loggers of `home` have printed.
std::string loggerOutput(const TempHome& home);

// The files of `dir` whose names begin with `prefix` that the capture
// logger has finished: it writes under a ".part" name first and renames
// the file when whole.
std::vector<std::string> capturesIn(const std::string& dir, const std::string& prefix);

// Starts build-home/benchdaemon with `args` and --home, and waits for its
// "Test daemon listening on port N" line. Returns N, or 0.
int startBenchdaemon(norvtest::ChildProcess& child, const TempHome& home, const std::vector<std::string>& args);

// A bandwidth test machine in `home`: the real bandwidth test plug-in, a
// benchdaemon on a free port serving it and the real logger reaching that
// daemon. Returns the daemon's port, or 0.
int startBandwidthDaemon(norvtest::ChildProcess& child, const TempHome& home);

// Ends a child with SIGTERM on every way out of a scope (benchdaemon then
// also ends the daemon it runs).
struct TerminateOnExit {
  norvtest::ChildProcess& child;
  ~TerminateOnExit() { child.terminate(); }
};

}  // namespace testbase

#endif
