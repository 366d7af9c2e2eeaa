#ifndef NORV_SITE_HOST_SHELL_H
#define NORV_SITE_HOST_SHELL_H

// Hosts of a session made of network namespaces (norv_two_hosts.h): a shell
// on each, with its own host name and X display, that runs what the test
// sends, with the window steps of tests/harness/xdrive.sh at hand.

#include <string>

#include "driven_program.h"
#include "norv_two_hosts.h"
#include "site_env.h"

namespace sitetest {

class HostShell {
 public:
  bool start(const norvtest::TwoHosts& hosts, const std::string& ns, const std::string& hostName);
  ~HostShell() { shell_.kill(); }

  // The exit status of a command line, -1 when it did not end in time.
  int run(const std::string& line, int timeoutMs = kWaitMs);
  // What a shell expression prints (one line), "" when it failed.
  std::string value(const std::string& expression, int timeoutMs = kWaitMs);
  int finish() { return shell_.finish(kWaitMs); }
  const std::string& log() const { return shell_.log(); }

 private:
  DrivenProgram shell_;
};

// The main job's command line (for a host's shell) with its run directory.
std::string runShLine(const std::string& runDir, const std::string& more);

// Starts the main job on a host and waits for its launcher, which it moves
// to the right; the job's output goes to runDir/job.out. The launcher's
// window, or "" when none came.
std::string startSite(HostShell& host, const std::string& runDir, const std::string& options);

}  // namespace sitetest

#endif
