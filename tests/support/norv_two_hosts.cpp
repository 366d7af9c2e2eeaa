/*
 * Builds two network namespaces joined by a veth pair by running ip as a child process, and
 * removes them in the destructor. The constructor only chooses names and a subnet; create() does
 * the work and must succeed before commands or threads can enter a namespace. in() and window()
 * merely return an argv for the caller to start, while runIn() enters a namespace inside this
 * process.
 */
#include "norv_two_hosts.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "norv_test_paths.h"

extern char** environ;

namespace norvtest {

namespace {
const char kIp[] = "/usr/sbin/ip";
const char kUnshare[] = "/usr/bin/unshare";
// Where ip netns exec finds the files it puts in place of those of /etc.
const char kNetnsEtc[] = "/etc/netns/";

// Runs a command to its end; true when it succeeded.
bool run(const std::vector<std::string>& argv) {
    // args holds pointers into argv's strings, which outlive the spawn. No PATH search is made, so
    // argv[0] must be a full path.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

TwoHosts::TwoHosts() {
    static std::atomic<int> made{0};
    const int id = getpid();
    // The process id separates concurrent test processes and the counter separates objects within
    // one: process 4321 makes "4321x0", then "4321x1".
    tag = std::to_string(id) + "x" + std::to_string(made++);
    // The remainder keeps the third number within 0 to 249: process 4321 gets "10.213.71.".
    subnet = "10.213." + std::to_string(id % 250) + ".";
    nsA = "norvA" + tag;
    nsB = "norvB" + tag;
    // Linux allows interface names of 15 characters; "nva4194304x0" has 12, so a longer prefix
    // leaves little room.
    vethA = "nva" + tag;
    vethB = "nvb" + tag;
}

TwoHosts::~TwoHosts() {
    // Results are ignored because create() may have stopped before a namespace existed.
    run({kIp, "netns", "del", nsA});
    run({kIp, "netns", "del", nsB});
    std::error_code ignored;
    for (const std::string& ns : {nsA, nsB}) std::filesystem::remove_all(std::string(kNetnsEtc) + ns, ignored);
}

bool TwoHosts::nameHosts(const std::string& nameA, const std::string& nameB) {
    const std::string hosts = "127.0.0.1 localhost\n::1 localhost\n" + addressA() + " " + nameA + "\n" +
                              addressB() + " " + nameB + "\n";
    for (const std::string& ns : {nsA, nsB}) {
        std::error_code error;
        std::filesystem::create_directories(std::string(kNetnsEtc) + ns, error);
        std::ofstream file(std::string(kNetnsEtc) + ns + "/hosts");
        file << hosts;
        // A failed open also shows up here, since the stream stays in its failed state.
        if (error || !file.flush()) return false;
    }
    return true;
}

bool TwoHosts::possible() { return geteuid() == 0 && access(kIp, X_OK) == 0 && access(kUnshare, X_OK) == 0; }

bool TwoHosts::create() {
    // The first failure ends the chain. Addresses are set after the move, because an interface
    // loses them when it changes namespace.
    return run({kIp, "netns", "add", nsA}) && run({kIp, "netns", "add", nsB}) &&
           run({kIp, "link", "add", vethA, "type", "veth", "peer", "name", vethB}) &&
           run({kIp, "link", "set", vethA, "netns", nsA}) && run({kIp, "link", "set", vethB, "netns", nsB}) &&
           configure(nsA, vethA, addressA()) && configure(nsB, vethB, addressB());
}

std::vector<std::string> TwoHosts::in(const std::string& ns, std::vector<std::string> command) const {
    std::vector<std::string> argv = {kIp, "netns", "exec", ns};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::vector<std::string> TwoHosts::window(const std::string& ns, std::vector<std::string> command) const {
    std::vector<std::string> argv = {kUnshare, "--uts", "--", sourceDir() + "/tests/harness/with-xvfb.sh",
                                     "--abstract-only"};
    argv.insert(argv.end(), command.begin(), command.end());
    return in(ns, argv);
}

bool TwoHosts::runIn(const std::string& ns, const std::function<void()>& f) const {
    bool entered = false;
    // setns changes the calling thread only, so a short-lived thread enters and the caller stays
    // in its own namespace. Joining it keeps the captured references valid.
    std::thread t([&] {
        int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) close(fd);
        if (entered) f();
    });
    t.join();
    return entered;
}

bool TwoHosts::addAddress(const std::string& ns, const std::string& address) {
    const std::string& dev = ns == nsA ? vethA : vethB;
    // The outer ip enters the namespace and the inner one changes the device there.
    return run({kIp, "netns", "exec", ns, kIp, "addr", "add", address + "/24", "dev", dev});
}

bool TwoHosts::configure(const std::string& ns, const std::string& dev, const std::string& address) {
    return run({kIp, "netns", "exec", ns, kIp, "link", "set", "lo", "up"}) &&
           run({kIp, "netns", "exec", ns, kIp, "addr", "add", address + "/24", "dev", dev}) &&
           run({kIp, "netns", "exec", ns, kIp, "link", "set", dev, "up"});
}

}  // namespace norvtest
