// Owner and viewer on two hosts: two network namespaces joined by a veth
// pair, each with its own host name, per-host keyhub and X display; the
// session keyhub runs on the owner's host. The windows use the real ports.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <spawn.h>
#include <string>
#include <thread>
#include <vector>

#include "driven_program.h"
#include "norv_test_paths.h"

extern char** environ;

namespace {

const char kIp[] = "/usr/sbin/ip";
const char kUnshare[] = "/usr/bin/unshare";

// Runs a command to its end; true when it succeeded.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Two namespaces "hosts" A and B with 10.x.y.1 and 10.x.y.2.
class TwoHosts {
 public:
  TwoHosts() {
    const int id = getpid();
    tag = std::to_string(id);
    subnet = "10.213." + std::to_string(id % 250) + ".";
    nsA = "norvA" + tag;
    nsB = "norvB" + tag;
    vethA = "nva" + tag;
    vethB = "nvb" + tag;
  }
  bool create() {
    created = run({kIp, "netns", "add", nsA}) && run({kIp, "netns", "add", nsB});
    return created && run({kIp, "link", "add", vethA, "type", "veth", "peer", "name", vethB}) &&
           run({kIp, "link", "set", vethA, "netns", nsA}) && run({kIp, "link", "set", vethB, "netns", nsB}) &&
           configure(nsA, vethA, addressA()) && configure(nsB, vethB, subnet + "2");
  }
  ~TwoHosts() {
    run({kIp, "netns", "del", nsA});
    run({kIp, "netns", "del", nsB});
  }
  std::string addressA() const { return subnet + "1"; }
  // argv that runs `command` inside a namespace.
  std::vector<std::string> in(const std::string& ns, std::vector<std::string> command) const {
    std::vector<std::string> argv = {kIp, "netns", "exec", ns};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }
  // ... and on its own UTS namespace and X display, as a window host.
  std::vector<std::string> window(const std::string& ns, std::vector<std::string> command) const {
    std::vector<std::string> argv = {kUnshare, "--uts", "--", norvtest::sourceDir() + "/tests/harness/with-xvfb.sh",
                                     "--abstract-only"};
    argv.insert(argv.end(), command.begin(), command.end());
    return in(ns, argv);
  }
  std::string nsA, nsB;

 private:
  bool configure(const std::string& ns, const std::string& dev, const std::string& address) {
    return run({kIp, "netns", "exec", ns, kIp, "link", "set", "lo", "up"}) &&
           run({kIp, "netns", "exec", ns, kIp, "addr", "add", address + "/24", "dev", dev}) &&
           run({kIp, "netns", "exec", ns, kIp, "link", "set", dev, "up"});
  }
  std::string tag, subnet, vethA, vethB;
  bool created = false;
};

bool startKeyhub(DrivenProgram& hub, const TwoHosts& hosts, const std::string& ns, const std::string& port,
                 const std::string& bind) {
  return hub.start(hosts.in(ns, {norvtest::program("keyhub"), "--port", port, "--bind", bind})) &&
         !hub.waitFor("listening on", 5000).empty();
}

TEST(TwoHosts, OwnerOnOneHostViewerOnAnother) {
  if (geteuid() != 0 || access(kIp, X_OK) != 0 || access(kUnshare, X_OK) != 0) GTEST_SKIP() << "needs root, ip and unshare";
  TwoHosts hosts;
  if (!hosts.create()) GTEST_SKIP() << "network namespaces are not available here";

  DrivenProgram perHostA, perHostB, session;
  ASSERT_TRUE(startKeyhub(perHostA, hosts, hosts.nsA, "13727", "127.0.0.1"));
  ASSERT_TRUE(startKeyhub(perHostB, hosts, hosts.nsB, "13727", "127.0.0.1"));
  ASSERT_TRUE(startKeyhub(session, hosts, hosts.nsA, "8778", hosts.addressA()));

  DrivenProgram owner;
  ASSERT_TRUE(owner.start(hosts.window(hosts.nsA, {COLLAB_TESTWIN, "--utsname", "hosta", "--role", "owner"})));
  ASSERT_FALSE(owner.waitFor("@@READY", 15000).empty()) << owner.log();
  std::string o = stateWhen(owner, [](const std::string& s) { return field(s, "path") == "hosta_testwin_0"; });
  ASSERT_EQ(field(o, "path"), "hosta_testwin_0");
  owner.command("type1 from host a");
  owner.command("choice 3");

  for (const std::string& ns : {hosts.nsA, hosts.nsB}) {
    DrivenProgram announce;
    ASSERT_TRUE(announce.start(hosts.in(ns, {COLLAB_TESTWIN, "--announce", hosts.addressA(), "8778"})));
    EXPECT_FALSE(announce.waitFor("@@ANNOUNCED", 10000).empty());
    EXPECT_EQ(announce.finish(5000), 0);
  }
  o = stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
  ASSERT_EQ(field(owner.command("share"), "share"), "5");

  DrivenProgram viewer;
  ASSERT_TRUE(viewer.start(hosts.window(
      hosts.nsB, {COLLAB_TESTWIN, "--utsname", "hostb", "--role", "viewer", "--path", "hosta_testwin_0"})));
  ASSERT_FALSE(viewer.waitFor("@@READY", 15000).empty()) << viewer.log();
  std::string v = stateWhen(viewer, [](const std::string& s) { return field(s, "first") == "from host a"; });
  EXPECT_EQ(field(v, "first"), "from host a");
  EXPECT_EQ(field(v, "choice"), "3");
  EXPECT_EQ(field(v, "server"), hosts.addressA());

  owner.command("type2 live edit");
  owner.command("doself");
  v = stateWhen(viewer, [](const std::string& s) { return field(s, "doself") == "1"; });
  EXPECT_EQ(field(v, "second"), "live edit");
  EXPECT_EQ(field(v, "doself"), "1");
  EXPECT_EQ(field(owner.command("state"), "doself"), "1");

  owner.send("quit");
  viewer.send("quit");
  EXPECT_EQ(owner.finish(10000), 0);
  EXPECT_EQ(viewer.finish(10000), 0);
}

}  // namespace
