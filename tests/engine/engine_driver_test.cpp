// The benchmark driver against the tpserver stand-in: the engine run from an
// argument vector in a fresh process, in the bandwidth test object's order.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "engine_test_util.h"

// Spawns the tpdrive program once per table row against a live tpserver on loopback and checks how
// it exits and what it prints. runDriver joins the child's two output streams into one pipe, reads
// that pipe to its end and then collects the exit status. The test picks the rates out of the
// joined text with a regular expression.
extern char** environ;

namespace {

struct Outcome {
    int status = -1;  // exit status, -1 when the driver did not exit normally
    std::string output;  // standard output and standard error together
};

Outcome runDriver(const std::vector<std::string>& words) {
    Outcome outcome;
    int out[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the child; the copies that adddup2 puts on
    // 1 and 2 lose the flag and survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0) return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    enginetest::Argv args(words);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, TPDRIVE_PATH, &actions, nullptr, args.argv(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // Must come before the read loop: while the parent holds a write end, read never reports end
    // of file.
    close(out[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    // Reaped only after the pipe is drained, since a child blocked on a full pipe would never
    // exit. Death by a signal leaves status at -1.
    if (spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    return outcome;
}

TEST(EngineDriver, RunsEachStreamTestAndReportsItsRates) {
    enginetest::Tpserver server;
    ASSERT_TRUE(server.running());
    struct Case {
        std::vector<std::string> options;
        const char* banner;
        const char* result;  // the driver's line; thruput must be positive
        int status;
    };
    const Case cases[] = {
        {{"-l", "-200000", "-t", "TCP_STREAM", "--", "-m", "16K"}, "TCP STREAM TEST to 127.0.0.1\n",
         "\nresult TCP_STREAM thruput=([0-9.]+) local_bandwidth=0\\.000000 unit=10\\^6bits\n$", 0},
        {{"-l", "1", "-t", "UDP_STREAM", "--", "-m", "1472"}, "UDP UNIDIRECTIONAL SEND TEST to 127.0.0.1\n",
         "\nresult UDP_STREAM thruput=([0-9.]+) local_bandwidth=([0-9.]+) unit=10\\^6bits\n$", 0},
        {{"-t", "TCP_RR"}, "", "tpdrive: runs TCP_STREAM or UDP_STREAM, not 'TCP_RR'\n", 2},
    };
    for (const auto& c : cases) {
        // Labels the row by its test name: word 3 in the long rows, word 1 in the two-word TCP_RR
        // row.
        SCOPED_TRACE(c.options[c.options.size() > 3 ? 3 : 1]);
        std::vector<std::string> words = {"tpdrive", "-H", "127.0.0.1", "-p", server.port()};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const Outcome outcome = runDriver(words);
        EXPECT_EQ(outcome.status, c.status) << outcome.output;
        EXPECT_NE(outcome.output.find(c.banner), std::string::npos) << outcome.output;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(outcome.output, match, std::regex(c.result))) << outcome.output;
        // The usage-error pattern has no capture group, so there is no rate to read.
        if (c.status != 0) continue;
        const double thruput = atof(match[1].str().c_str());
        EXPECT_GT(thruput, 0.0);
        // Nothing arrives that was not sent.
        if (match.size() > 2 && match[2].matched) {
            EXPECT_GE(atof(match[2].str().c_str()), thruput);
        }
    }
}

}  // namespace
