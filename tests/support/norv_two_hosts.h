#ifndef NORV_TWO_HOSTS_H
#define NORV_TWO_HOSTS_H

// Two hosts for a test: network namespaces A and B joined by a veth pair,
// with the addresses 10.213.x.1 and 10.213.x.2. Programs run on a host
// through `in`, window programs also on a host name and an X display of
// their own through `window`. Needs root, ip and unshare; the namespaces go
// with the object.

#include <string>
#include <vector>

namespace norvtest {

class TwoHosts {
 public:
  TwoHosts();
  ~TwoHosts();
  TwoHosts(const TwoHosts&) = delete;
  TwoHosts& operator=(const TwoHosts&) = delete;

  // Whether this machine can make them (root, ip, unshare).
  static bool possible();
  // Makes the namespaces and the link; false when that failed.
  bool create();

  std::string addressA() const { return subnet + "1"; }
  std::string addressB() const { return subnet + "2"; }
  // argv that runs `command` inside namespace ns.
  std::vector<std::string> in(const std::string& ns, std::vector<std::string> command) const;
  // ... on its own UTS namespace and X display too, as a window host.
  std::vector<std::string> window(const std::string& ns, std::vector<std::string> command) const;

  std::string nsA, nsB;

 private:
  bool configure(const std::string& ns, const std::string& dev, const std::string& address);
  std::string tag, subnet, vethA, vethB;
};

// Runs a command to its end; true when it succeeded.
bool runToEnd(const std::vector<std::string>& argv);

}  // namespace norvtest

#endif
