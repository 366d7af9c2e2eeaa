#ifndef NORV_TWO_HOSTS_H
#define NORV_TWO_HOSTS_H

#include <functional>
#include <string>
#include <vector>

namespace norvtest {

// Two "hosts" A and B: network namespaces joined by a veth pair, with
// 10.213.x.1 and 10.213.x.2 on a /24. Needs root and ip(8); the destructor
// removes both namespaces.
class TwoHosts {
public:
    TwoHosts();
    ~TwoHosts();
    TwoHosts(const TwoHosts&) = delete;
    TwoHosts& operator=(const TwoHosts&) = delete;

    // True when this machine lets a test build namespaces (root, ip, unshare).
    static bool possible();
    // Builds both; false when the namespaces cannot be made.
    bool create();
    // Names the hosts: in each namespace, nameA and nameB resolve to the
    // addresses of A and B (a hosts file of its own, which ip netns exec
    // puts in place of /etc/hosts for the programs started after this).
    bool nameHosts(const std::string& nameA, const std::string& nameB);

    std::string addressA() const { return subnet + "1"; }
    std::string addressB() const { return subnet + "2"; }
    // An address of the same /24 that no host has, with its last number.
    std::string addressInSubnet(int last) const { return subnet + std::to_string(last); }
    // Gives host ns (nsA or nsB) one more address of the /24, such as
    // addressInSubnet(10). False when it cannot.
    bool addAddress(const std::string& ns, const std::string& address);
    // argv that runs `command` inside a namespace.
    std::vector<std::string> in(const std::string& ns, std::vector<std::string> command) const;
    // ... and on its own UTS namespace and X display, as a window host.
    std::vector<std::string> window(const std::string& ns, std::vector<std::string> command) const;
    // Runs f on a thread of this process that has entered namespace ns, so
    // that the sockets f opens belong to that host. False if it could not enter.
    bool runIn(const std::string& ns, const std::function<void()>& f) const;

    std::string nsA, nsB;

private:
    bool configure(const std::string& ns, const std::string& dev, const std::string& address);
    std::string tag, subnet, vethA, vethB;
};

}  // namespace norvtest

#endif
