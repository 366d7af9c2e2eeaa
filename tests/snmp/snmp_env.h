#ifndef SNMP_ENV_H
#define SNMP_ENV_H

#include <string>
#include <vector>

#include "Norv_manage_queryMIB_c.h"
#include "norv_child_process.h"

namespace snmptest {

// A query client that a test owns and deletes: the class has virtual
// functions but no virtual destructor, so it is deleted as this final type.
struct OwnedQueryClient final : Norv_snmpQueryClient_c {};

// The community of the test agents; unusual, so that a test can look for it
// in everything the daemon prints.
extern const char kCommunity[];
// A counter and a string that the agent's pass script answers with.
extern const char kPassCounterOid[];
extern const char kPassStringOid[];
extern const char kPassLongStringOid[];  // 1500 characters
extern const char kPassSentenceOid[];    // kPassSentence
extern const char kPassSentence[];       // many words, some 200 characters
constexpr unsigned kPassCounterValue = 4294967000u;

// A private installation tree with CONFIG/; norvSetHome points at it while
// it lives. Removed with the object.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::string& path() const { return dir_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  // Writes CONFIG/<name>.
  void writeConfig(const std::string& name, const std::string& content) const;

 private:
  std::string dir_;
};

// Debian's own snmpd on a free UDP port of 127.0.0.1, with a generated
// configuration, a private persistent directory and a pass script.
class Agent {
 public:
  // False (with a message on standard error) when it cannot be started.
  bool start(const TempHome& home);
  // "127.0.0.1:<port>"
  std::string address() const;
  int port() const { return port_; }

 private:
  norvtest::ChildProcess child_;
  int port_ = 0;
};

// A UDP port on 127.0.0.1 on which nothing listens right now.
int freeUdpPort();
// A TCP port on 127.0.0.1 on which nothing listens right now: a connection
// to it is refused.
int closedTcpPort();

// The library settings of the daemon (its child, or this process through
// useClientSettings): no MIB modules, a 1 s
// time-out and no retries, and a private persistent directory.
void writeClientSettings(const TempHome& home);
// The same with another time-out (seconds) and number of retries; a daemon
// already running takes them with its next GET.
void writeClientSettings(const TempHome& home, int timeoutSeconds, int retries);
void useClientSettings(const TempHome& home);

// mibdaemon with its standard output and error on one pipe, serving on a
// free port (extra arguments appended). Returns the port, or 0.
int startMibdaemon(norvtest::ChildProcess& child, const TempHome& home, const std::vector<std::string>& args = {});

// Every line the child still prints until it ends (it is terminated first).
std::string drainOutput(norvtest::ChildProcess& child);

}  // namespace snmptest

#endif
