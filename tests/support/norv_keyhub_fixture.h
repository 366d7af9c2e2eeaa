#ifndef NORV_KEYHUB_FIXTURE_H
#define NORV_KEYHUB_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norv_child_process.h"

namespace norvtest {

// A keyhub (the key/value server host of the toolkit stand-in) run as a real
// child process of the test, on a free loopback port by default.
class KeyhubProcess {
public:
    KeyhubProcess() = default;
    ~KeyhubProcess() { kill(); }

    // Starts build-home/keyhub with --port port --bind bind (+ extra
    // arguments) and waits up to timeoutMs for its "keyhub: listening on
    // ADDR:PORT" line. False (see error()) if it did not come.
    bool start(int port = 0, const std::string& bind = "127.0.0.1",
               const std::vector<std::string>& extra = {}, int timeoutMs = 5000);
    // Makes start() run keyhub through this command prefix (for example
    // "ip netns exec NS", which becomes keyhub itself).
    void setLauncher(const std::vector<std::string>& prefix) { launcher_ = prefix; }
    // The port and address it listens on (valid after start()).
    int port() const { return port_; }
    const std::string& host() const { return host_; }
    // SIGTERM and wait (SIGKILL after timeoutMs); the exit status as
    // ChildProcess::wait reports it (0 = clean exit).
    int stop(int timeoutMs = 5000) { return child_.terminate(timeoutMs); }
    // SIGKILL and reap (a crashed server).
    int kill() { return child_.kill(); }
    bool running() { return child_.running(); }
    ChildProcess& child() { return child_; }
    const std::string& error() const { return error_; }

private:
    ChildProcess child_;
    std::vector<std::string> launcher_;
    int port_ = 0;
    std::string host_;
    std::string error_;
};

// GoogleTest fixture: one keyhub per test, started in SetUp.
class KeyhubTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hub.start()) << hub.error(); }
    void TearDown() override { hub.stop(); }
    KeyhubProcess hub;
};

// Parses "keyhub: listening on ADDR:PORT"; false if the line is not that.
bool parseKeyhubListeningLine(const std::string& line, std::string* addr, int* port);

}  // namespace norvtest

#endif
