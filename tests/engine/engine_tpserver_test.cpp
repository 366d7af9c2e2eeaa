// The tpserver stand-in against clients that connect and say little or
// nothing, and a remote CPU measurement that must calibrate first.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "norv_child_process.h"
#include "tplib.h"
#include "tpsh.h"
#include "tptest_sock.h"

namespace {

using Clock = std::chrono::steady_clock;
using enginetest::Argv;
using enginetest::Frame;
using enginetest::frameOf;
using enginetest::Tpserver;

// Mirrors the tpserver's bounds (its own constants).
constexpr int kMaxConnections = 16;
constexpr int kFirstRequestMs = 5000;
constexpr int kRequestMs = 2000;

int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

int childCount(pid_t parent) { return static_cast<int>(norvtest::childrenOf(parent).size()); }

// The next answer on fd; false when none came whole within timeoutMs.
bool nextAnswer(int fd, int timeoutMs, Frame& answer) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 && enginetest::readExactly(fd, answer.data(), answer.size());
}

bool answered(int fd, int timeoutMs) {
    Frame answer;
    return nextAnswer(fd, timeoutMs, answer) && enginetest::wordAt(answer, 0) == CHECK_ANSWER;
}

void closeAll(std::vector<int>& fds) {
    for (int fd : fds) close(fd);
    fds.clear();
}

class TpserverBounds : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.running()); }
    Tpserver server;
};

// 300 connections that send nothing (and 100 that send half a request)
// start no process and are dropped after their deadlines; a check sent
// meanwhile is answered at once.
TEST_F(TpserverBounds, IdleAndHalfSentConnectionsAreHeldWithoutProcessesAndDropped) {
    struct Case {
        const char* what;
        int connections;
        size_t bytes;
        int deadlineMs;
    };
    for (const Case& c : {Case{"idle", 300, 0, kFirstRequestMs}, Case{"half a request", 100, 128, kRequestMs}}) {
        SCOPED_TRACE(c.what);
        std::vector<int> held;
        const Frame check = frameOf({CHECK_DEBUG_OFF});
        for (int i = 0; i < c.connections; ++i) {
            const int fd = connectTo(server.portNumber());
            ASSERT_GE(fd, 0);
            held.push_back(fd);
            if (c.bytes > 0) {
                ASSERT_TRUE(enginetest::writeAll(fd, check.data(), c.bytes));
            }
        }
        EXPECT_EQ(childCount(server.pid()), 0);
        const int good = connectTo(server.portNumber());
        ASSERT_GE(good, 0);
        ASSERT_TRUE(enginetest::writeAll(good, check.data(), check.size()));
        EXPECT_TRUE(answered(good, 2000));
        EXPECT_LE(childCount(server.pid()), kMaxConnections);
        close(good);
        EXPECT_EQ(norvtest::stillOpenAfter(held, c.deadlineMs + 3000), 0);
        closeAll(held);
    }
}

// Clients that pass the check and then hold their connection take at most
// the cap of processes; one more waits, with its check, for a free place.
TEST_F(TpserverBounds, ConnectionsBeyondTheCapWaitForAFreePlace) {
    const Frame check = frameOf({CHECK_DEBUG_OFF});
    std::vector<int> served;
    for (int i = 0; i < kMaxConnections; ++i) {
        const int fd = connectTo(server.portNumber());
        ASSERT_GE(fd, 0);
        served.push_back(fd);
        ASSERT_TRUE(enginetest::writeAll(fd, check.data(), check.size()));
        ASSERT_TRUE(answered(fd, 5000)) << i;
    }
    const int waiting = connectTo(server.portNumber());
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(enginetest::writeAll(waiting, check.data(), check.size()));
    EXPECT_FALSE(answered(waiting, 500));
    EXPECT_EQ(childCount(server.pid()), kMaxConnections);
    close(served.back());
    served.pop_back();
    EXPECT_TRUE(answered(waiting, 5000));
    EXPECT_LE(childCount(server.pid()), kMaxConnections);
    close(waiting);
    closeAll(served);
}

// A client that closes its control connection in the middle of a test (it
// was killed) leaves no worker behind: neither a UDP receiver with most of
// its test length to go nor a TCP receiver still waiting for its data
// connection, each of which would otherwise wait out a minute.
TEST_F(TpserverBounds, AClientGoneMidTestLeavesNoWorker) {
    const struct {
        const char* what;
        Frame request;
        uint32_t answer;
    } cases[] = {
        // type, dummy, receive buffer, message size, alignment, offset, checksum, CPU, rate, length
        {"UDP receiver", frameOf({UDP_STREAM_REQUEST, 0, 0, 1024, 8, 0, 0, 0, 0, 60}), UDP_STREAM_ANSWER},
        // type, dummy, send and receive buffers, receive size, alignment, offset, no-delay, CPU, rate, length
        {"TCP receiver awaiting its data connection", frameOf({TCP_STREAM_REQUEST, 0, 0, 0, 0, 8, 0, 0, 0, 0, 60}),
         TCP_STREAM_ANSWER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connectTo(server.portNumber());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(enginetest::writeAll(fd, c.request.data(), c.request.size()));
        Frame answer;
        ASSERT_TRUE(nextAnswer(fd, 10000, answer));
        ASSERT_EQ(enginetest::wordAt(answer, 0), c.answer);
        ASSERT_EQ(enginetest::wordAt(answer, 1), 0u) << "refused";
        ASSERT_EQ(childCount(server.pid()), 1);
        close(fd);
        const long long end = norvtest::monotonicMs() + 5000;
        while (childCount(server.pid()) > 0 && norvtest::monotonicMs() < end) usleep(20 * 1000);
        EXPECT_EQ(childCount(server.pid()), 0);
    }
}

// Runs `run` in a child process with a fresh engine whose report goes to
// the text returned (the engine ends its process on a failure). `run`
// prints the figures the test wants after "figures: ". `status`: the
// child's exit status.
std::string engineRunInChild(const std::function<void()>& run, int& status) {
    int out[2];
    if (pipe(out) != 0) return "";
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        enginetest::resetEngine();
        where = fdopen(out[1], "w");
        run();
        fflush(where);
        _exit(0);
    }
    close(out[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int raw = 0;
    waitpid(child, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return report;
}

// Remote CPU figures without a known rate: the tpserver calibrates before it
// answers the test request, and must do so within the client's response
// wait. Two iterations: the second sends the rate the first one got.
TEST_F(TpserverBounds, RemoteCpuMeasurementWithoutARateCompletes) {
    int status = -1;
    const std::string report = engineRunInChild(
        [&] {
            Argv args({"tpmeter", "-H", "127.0.0.1", "-p", server.port(), "-C", "-l", "1", "-i", "2,2", "-t",
                       "TCP_STREAM"});
            scan_cmd_line(args.argc(), args.argv());
            establish_control(host_name, test_port);
            send_tcp_stream(host_name);
            shutdown_control();
            fprintf(where, "figures: %g %g %d\n", measured_mean_remote_cpu, static_cast<double>(remote_cpu_rate),
                    confidence_iteration);
        },
        status);
    ASSERT_EQ(status, 0) << "the client failed\n" << report;
    const size_t at = report.find("figures: ");
    ASSERT_NE(at, std::string::npos) << report;
    double util = NAN, rate = NAN;
    int iteration = 0;
    ASSERT_EQ(sscanf(report.c_str() + at, "figures: %lg %lg %d", &util, &rate, &iteration), 3) << report;
    EXPECT_EQ(iteration, 3) << "two runs";
    EXPECT_GT(rate, 0.0) << "the tpserver's idle rate came back";
    EXPECT_TRUE(std::isfinite(util));
    // The loopers count only time that nobody else wants, so a processor
    // that the rest of the host left more idle during the run than during
    // the calibration (other tests coming and going) reads as idle: 0 %.
    EXPECT_GE(util, 0.0) << report;
    EXPECT_LE(util, 100.0) << report;
}

// A CPU rate given on the command line (-c RATE -C RATE, the rates of an
// earlier calibration) that is below what the loopers count now makes the
// idle host look busier than idle: the figures stop at 0 % and the service
// demands at 0, in the report and in the engine's means.
TEST_F(TpserverBounds, CpuFiguresWithAGivenRateNeverFallBelowZero) {
    const struct {
        const char* test;
        void (*send)(char*);
    } tests[] = {{"TCP_STREAM", send_tcp_stream}, {"TCP_RR", send_tcp_rr}, {"TCP_CRR", send_tcp_conn_rr},
                 {"UDP_RR", send_udp_rr}};
    for (const auto& t : tests) {
        SCOPED_TRACE(t.test);
        int status = -1;
        const std::string report = engineRunInChild(
            [&] {
                // Idle rates from "an earlier calibration" far below what
                // the loopers count on this host now.
                tp_looper_settle_time = 1;
                Argv args({"tpmeter", "-H", "127.0.0.1", "-p", server.port(), "-c", "1000", "-C", "1000", "-l", "1",
                           "-t", t.test});
                scan_cmd_line(args.argc(), args.argv());
                establish_control(host_name, test_port);
                t.send(host_name);
                shutdown_control();
                fprintf(where, "figures: %g %g %g %g\n", measured_mean_local_cpu, measured_mean_remote_cpu,
                        measured_mean_local_service_demand, measured_mean_remote_service_demand);
            },
            status);
        EXPECT_EQ(status, 0) << report;
        const size_t at = report.find("figures: ");
        ASSERT_NE(at, std::string::npos) << report;
        double local = NAN, remote = NAN, localDemand = NAN, remoteDemand = NAN;
        ASSERT_EQ(sscanf(report.c_str() + at, "figures: %lg %lg %lg %lg", &local, &remote, &localDemand, &remoteDemand),
                  4)
            << report;
        for (double util : {local, remote}) {
            EXPECT_GE(util, 0.0) << report;
            EXPECT_LE(util, 100.0) << report;
        }
        EXPECT_GE(localDemand, 0.0) << report;
        EXPECT_GE(remoteDemand, 0.0) << report;
        // No figure of the printed report is negative or not a number.
        const std::string printed = report.substr(0, at);
        for (size_t minus = printed.find('-'); minus != std::string::npos; minus = printed.find('-', minus + 1))
            EXPECT_FALSE(minus + 1 < printed.size() && isdigit(static_cast<unsigned char>(printed[minus + 1])))
                << printed;
        EXPECT_EQ(printed.find("nan"), std::string::npos) << printed;
    }
}

}  // namespace
