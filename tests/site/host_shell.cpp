/*
 * Drives a host through one long-lived bash: each request is sent as text with an echoed marker,
 * and the answer is cut from the line that holds it. Directory, variables and sourced functions
 * carry over between run calls, so start comes first and startSite builds on both run and value.
 */
#include "host_shell.h"

#include "norv_test_paths.h"

namespace sitetest {

bool HostShell::start(const norvtest::TwoHosts& hosts, const std::string& ns, const std::string& hostName) {
  // The host name arrives as $0, so bash never parses it as code.
  if (!shell_.start(hosts.window(ns, {"/bin/bash", "-c", "hostname \"$0\" && exec /bin/bash -s", hostName})))
    return false;
  return run("source '" + norvtest::sourceDir() + "/tests/harness/xdrive.sh'") == 0 &&
         run("export XD_XSELECTION='" + norvtest::binaryDir() + "/tests/norv_xselection'") == 0;
}

int HostShell::run(const std::string& line, int timeoutMs) {
  shell_.send(line + "\necho \"@@DONE $?\"");
  const std::string done = shell_.waitFor("@@DONE ", timeoutMs);
  // The marker is 7 characters long, so "@@DONE 3" yields 3.
  return done.empty() ? -1 : std::stoi(done.substr(done.find("@@DONE ") + 7));
}

std::string HostShell::value(const std::string& expression, int timeoutMs) {
  shell_.send("echo \"@@VALUE $(" + expression + ")\"");
  const std::string line = shell_.waitFor("@@VALUE ", timeoutMs);
  return line.empty() ? "" : line.substr(line.find("@@VALUE ") + 8);
}

std::string runShLine(const std::string& runDir, const std::string& more) {
  return "bash '" + norvtest::sourceDir() + "/scripts/run.sh' " + more + " --run-dir '" + runDir + "'";
}

std::string startSite(HostShell& host, const std::string& runDir, const std::string& options) {
  host.run("mkdir -p '" + runDir + "' && cd '" + runDir + "'");
  // The trailing & makes run return without waiting for the job, so a job that fails shows only as
  // a missing window below.
  host.run(runShLine(runDir, "--home '" + norvtest::buildHome() + "' " + options) + " >job.out 2>&1 &");
  const std::string launcher = host.value("xd_window '^Norv$' 60");
  if (!launcher.empty()) host.run("xdotool windowmove " + launcher + " 1140 0");
  return launcher;
}

}  // namespace sitetest
