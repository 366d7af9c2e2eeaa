/*
 * Builds a throwaway SNMP setup for a test: a temporary home, an snmpd that answers known values,
 * library settings and a mibdaemon to query it. The TempHome comes first and must outlive the
 * rest, because the configurations, the pass script and the persistent directories are written
 * beneath it. Both servers run as child processes whose captured output is read until a known line
 * shows that they are up. The agent gets its port from a probe beforehand, while mibdaemon reports
 * its own port in that line.
 */
#include "snmp_env.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Norv_installation.h"
#include "norv_files.h"
#include "norv_test_paths.h"

namespace snmptest {

const char kCommunity[] = "s3cretComm";
const char kPassCounterOid[] = ".1.3.6.1.4.1.8072.9999.1";
const char kPassStringOid[] = ".1.3.6.1.4.1.8072.9999.2";
const char kPassLongStringOid[] = ".1.3.6.1.4.1.8072.9999.3";
const char kPassSentenceOid[] = ".1.3.6.1.4.1.8072.9999.4";
const char kPassSentence[] =
    "An answer of many words, as a system description often is, that runs far wider than one row of the box "
    "where the window shows it and so must go on over the rows below";

namespace {

constexpr int kStartAttempts = 3;
// Limits the wait for one line of output, not the whole start: each further line begins a new 10
// seconds.
constexpr int kStartTimeoutMs = 10000;

using norvtest::writeFile;

}  // namespace

TempHome::TempHome() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/norv-snmp-XXXXXX";
  dir_ = mkdtemp(pattern);
  std::filesystem::create_directories(dir_ + "/CONFIG");
  norvSetHome(dir_.c_str());
}

TempHome::~TempHome() {
  // The home is reset before the tree goes, so that it does not name a directory already removed.
  norvSetHome(nullptr);
  std::error_code ignored;
  // The error_code overload reports a failure instead of throwing; an exception leaving a
  // destructor would end the test program.
  std::filesystem::remove_all(dir_, ignored);
}

void TempHome::writeConfig(const std::string& name, const std::string& content) const {
  writeFile(dir_ + "/CONFIG/" + name, content);
}

namespace {

// A port of 127.0.0.1 that the system gave out for a moment and took back.
int unusedLoopbackPort(int type) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  // Zeroing leaves sin_port at 0, which asks the kernel to pick a port; getsockname then tells
  // which one. The result stays 0 if either call fails.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

}  // namespace

int freeUdpPort() { return unusedLoopbackPort(SOCK_DGRAM); }

int closedTcpPort() { return unusedLoopbackPort(SOCK_STREAM); }

bool Agent::start(const TempHome& home) {
  const std::string dir = home.file("agent");
  std::filesystem::create_directories(dir + "/persist");
  // snmpd runs the script as "pass.sh -g OID" for a GET and expects three lines: the OID, the type
  // and the value. Other request kinds exit without output, so walking or setting these OIDs
  // yields nothing. The long string is made of 1500 zero bytes that tr turns into x.
  writeFile(dir + "/pass.sh",
            std::string("#!/bin/sh\n"
                        "[ \"$1\" = -g ] || exit 0\n"
                        "case \"$2\" in\n") +
                kPassCounterOid + ") echo \"$2\"; echo counter; echo " + std::to_string(kPassCounterValue) + ";;\n" +
                kPassStringOid + ") echo \"$2\"; echo string; echo 'hello world';;\n" + kPassLongStringOid +
                ") echo \"$2\"; echo string; head -c 1500 /dev/zero | tr '\\0' x; echo;;\n" + kPassSentenceOid +
                ") echo \"$2\"; echo string; echo '" + kPassSentence + "';;\n" + "esac\n");
  chmod((dir + "/pass.sh").c_str(), 0755);
  // Another process can take the probed port before snmpd binds it, so a new round probes again
  // and rewrites the configuration with the new port.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    port_ = freeUdpPort();
    writeFile(dir + "/snmpd.conf", "agentAddress udp:127.0.0.1:" + std::to_string(port_) + "\n" +
                                       "rocommunity " + kCommunity + " 127.0.0.1\n" + "sysDescr NorvTestAgent\n" +
                                       "pass .1.3.6.1.4.1.8072.9999 " + dir + "/pass.sh\n" +
                                       "[snmp] persistentDir " + dir + "/persist\n");
    // In the foreground (-f), snmpd stays the very process that child_ controls, and -Lo logs to
    // the standard output that is read below. With -C and -c no system-wide configuration is mixed
    // in. A failed spawn ends the loop, since another port would not help.
    if (!child_.start({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", dir + "/snmpd.conf", "-I", "-smux", "-m", ""})) break;
    std::string line;
    while (child_.readLine(&line, kStartTimeoutMs))
      if (line.find("NET-SNMP version") != std::string::npos) return true;
    // Also reaps the child; start() refuses to run again while the earlier one is unreaped.
    child_.kill();
  }
  std::fprintf(stderr, "the test agent (snmpd) could not be started\n");
  return false;
}

std::string Agent::address() const { return "127.0.0.1:" + std::to_string(port_); }

void writeClientSettings(const TempHome& home) { writeClientSettings(home, 1, 0); }

void writeClientSettings(const TempHome& home, int timeoutSeconds, int retries) {
  std::filesystem::create_directories(home.file("client/persist"));
  writeFile(home.file("client/snmp.conf"), "mibs :\ntimeout " + std::to_string(timeoutSeconds) + "\nretries " +
                                               std::to_string(retries) + "\n");
}

void useClientSettings(const TempHome& home) {
  writeClientSettings(home);
  // These change the environment of the whole test process and of children started later. The
  // library reads them while it initialises, so the call belongs before that.
  setenv("SNMPCONFPATH", home.file("client").c_str(), 1);
  setenv("SNMP_PERSISTENT_DIR", home.file("client/persist").c_str(), 1);
}

// Both sh and env replace themselves by the next program, so the child's pid ends up as
// mibdaemon's own and signals reach it directly. Using env keeps the two settings out of the
// test's own environment. After a result of 0 the child may still be running, and its owner has to
// end it.
int startMibdaemon(norvtest::ChildProcess& child, const TempHome& home, const std::vector<std::string>& args) {
  writeClientSettings(home);
  // The shell only joins standard error to the captured output; the
  // arguments reach mibdaemon unchanged through "$@".
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   "exec \"$@\" 2>&1",
                                   "sh",
                                   "/usr/bin/env",
                                   "SNMPCONFPATH=" + home.file("client"),
                                   "SNMP_PERSISTENT_DIR=" + home.file("client/persist"),
                                   norvtest::program("mibdaemon"),
                                   "--port",
                                   "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!child.start(argv)) return 0;
  std::string line;
  const std::string marker = "serving SNMP_GET on port ";
  while (child.readLine(&line, kStartTimeoutMs)) {
    const size_t at = line.find(marker);
    // atoi stops at the first character that is no digit: "serving SNMP_GET on port 40123" gives
    // 40123.
    if (at != std::string::npos) return std::atoi(line.c_str() + at + marker.size());
  }
  return 0;
}

std::string drainOutput(norvtest::ChildProcess& child) {
  // Ending the child leaves the read end of the pipe open, so what it wrote before is still there
  // to read. Lines already taken, such as those startMibdaemon read, are not repeated.
  child.terminate();
  std::string all, line;
  while (child.readLine(&line, 1000)) all += line + "\n";
  return all;
}

}  // namespace snmptest
