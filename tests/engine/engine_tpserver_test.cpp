// The tpserver stand-in against clients that connect and say little or
// nothing, and a remote CPU measurement that must calibrate first.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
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

// Request frames: type, a dummy word, then the test's words.
// TCP_STREAM: send and receive buffers, receive size, alignment, offset,
// no-delay, CPU, rate, length.
Frame tcpStreamRequest(uint32_t length) { return frameOf({TCP_STREAM_REQUEST, 0, 0, 0, 0, 8, 0, 0, 0, 0, length}); }
// Transaction tests: receive and send buffers, receive alignment and offset,
// send alignment and offset, request and response sizes, no-delay, CPU,
// rate, length (negative: a transaction count).
Frame transactionRequest(uint32_t type, int32_t length) {
    return frameOf({type, 0, 0, 0, 8, 0, 8, 0, 1, 1, 0, 0, 0, static_cast<uint32_t>(length)});
}

// The tpserver's data port in its answer to a TCP_STREAM request, and to a
// transaction request.
constexpr int kStreamDataPortWord = 8;
constexpr int kTransactionDataPortWord = 7;

// A request, then its answer (accepted) on the control connection fd; the
// answer's data port, or -1.
int requestAccepted(int fd, const Frame& request, uint32_t answerType, int portWord) {
    if (!enginetest::writeAll(fd, request.data(), request.size())) return -1;
    Frame answer;
    if (!nextAnswer(fd, 10000, answer)) return -1;
    EXPECT_EQ(enginetest::wordAt(answer, 0), answerType);
    EXPECT_EQ(enginetest::wordAt(answer, 1), 0u) << "refused";
    return static_cast<int>(enginetest::wordAt(answer, portWord));
}

// A client that closes its control connection in the middle of a test (it
// was killed, or kept only its data connection) leaves no worker behind:
// whatever its receiver waits for (datagrams with most of the test length to
// go, a data connection, the next request on a data connection still open),
// it would otherwise wait out a minute or more, and sixteen such clients
// would keep every other client out.
TEST_F(TpserverBounds, AClientGoneMidTestLeavesNoWorker) {
    const struct {
        const char* what;
        Frame request;
        uint32_t answer;
        int portWord;
        bool connectData;  // the client opens its data connection and keeps it
    } cases[] = {
        {"UDP_STREAM receiver", frameOf({UDP_STREAM_REQUEST, 0, 0, 1024, 8, 0, 0, 0, 0, 60}), UDP_STREAM_ANSWER, 0,
         false},
        {"TCP_STREAM receiver awaiting its data connection", tcpStreamRequest(60), TCP_STREAM_ANSWER,
         kStreamDataPortWord, false},
        {"UDP_RR receiver", transactionRequest(UDP_RR_REQUEST, 60), UDP_RR_ANSWER, kTransactionDataPortWord, false},
        {"counted UDP_RR receiver", transactionRequest(UDP_RR_REQUEST, -1000), UDP_RR_ANSWER,
         kTransactionDataPortWord, false},
        {"TCP_RR receiver awaiting a request", transactionRequest(TCP_RR_REQUEST, 60), TCP_RR_ANSWER,
         kTransactionDataPortWord, true},
        {"TCP_CRR receiver awaiting a request", transactionRequest(TCP_CRR_REQUEST, 60), TCP_CRR_ANSWER,
         kTransactionDataPortWord, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tpserver own;  // its own, so that a worker left behind shows in its case alone
        ASSERT_TRUE(own.running());
        const int fd = connectTo(own.portNumber());
        ASSERT_GE(fd, 0);
        const int dataPort = requestAccepted(fd, c.request, c.answer, c.portWord);
        ASSERT_GT(dataPort, 0);
        const int data = c.connectData ? connectTo(dataPort) : -1;
        if (c.connectData) {
            ASSERT_GE(data, 0);
        }
        ASSERT_EQ(childCount(own.pid()), 1);
        close(fd);
        const long long end = norvtest::monotonicMs() + 10000;
        while (childCount(own.pid()) > 0 && norvtest::monotonicMs() < end) usleep(20 * 1000);
        EXPECT_EQ(childCount(own.pid()), 0);
        if (data >= 0) close(data);
    }
}

// Sixteen UDP_RR clients killed mid-test take every place only until their
// control connections close: a good client is then served at once, not after
// the test length.
TEST_F(TpserverBounds, KilledTransactionClientsKeepNobodyOut) {
    std::vector<int> gone;
    for (int i = 0; i < kMaxConnections; ++i) {
        const int fd = connectTo(server.portNumber());
        ASSERT_GE(fd, 0);
        ASSERT_GT(requestAccepted(fd, transactionRequest(UDP_RR_REQUEST, 60), UDP_RR_ANSWER, kTransactionDataPortWord),
                  0)
            << i;
        gone.push_back(fd);
    }
    ASSERT_EQ(childCount(server.pid()), kMaxConnections);
    closeAll(gone);
    const int good = connectTo(server.portNumber());
    ASSERT_GE(good, 0);
    const Frame check = frameOf({CHECK_DEBUG_OFF});
    ASSERT_TRUE(enginetest::writeAll(good, check.data(), check.size()));
    EXPECT_TRUE(answered(good, 15000)) << "the test length is 60 s; the places were freed well before";
    close(good);
}

// A client that asks for a test and then never opens its data connection,
// keeping its control connection open, holds its receiver only until the
// data wait's deadline: in a connect test, a counted run has no timer to
// end the wait. The receiving routine runs in a child with a one-second
// deadline on a real control connection.
TEST(TpserverDataWait, AClientThatNeverConnectsIsGivenUpAtTheDeadline) {
    const struct {
        const char* what;
        Frame request;
        uint32_t answer;
        int portWord;
        void (*receive)();
    } cases[] = {
        {"TCP_STREAM", tcpStreamRequest(60), TCP_STREAM_ANSWER, kStreamDataPortWord, recv_tcp_stream},
        {"TCP_RR", transactionRequest(TCP_RR_REQUEST, 60), TCP_RR_ANSWER, kTransactionDataPortWord, recv_tcp_rr},
        {"counted TCP_CRR", transactionRequest(TCP_CRR_REQUEST, -1000), TCP_CRR_ANSWER, kTransactionDataPortWord,
         recv_tcp_conn_rr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int listener_port = 0;
        const int listener = enginetest::listenLoopback(listener_port);
        ASSERT_GE(listener, 0);
        const int client = connectTo(listener_port);
        ASSERT_GE(client, 0);
        const int control = accept(listener, nullptr, nullptr);
        ASSERT_GE(control, 0);
        close(listener);
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(client);
            enginetest::resetEngine();
            tp_response_timeout = 1;
            server_sock = control;
            tp_take_request(c.request.data());
            c.receive();
            _exit(0);
        }
        close(control);
        ASSERT_GT(child, 0);
        Frame answer;
        ASSERT_TRUE(nextAnswer(client, 10000, answer));
        EXPECT_EQ(enginetest::wordAt(answer, 0), c.answer);
        EXPECT_EQ(enginetest::wordAt(answer, 1), 0u) << "refused";
        int raw = 0;
        pid_t ended = 0;
        const long long end = norvtest::monotonicMs() + 20000;
        while ((ended = waitpid(child, &raw, WNOHANG)) == 0 && norvtest::monotonicMs() < end) usleep(20 * 1000);
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &raw, 0);
        }
        EXPECT_EQ(ended, child) << "the receiver still waits for a data connection";
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
        close(client);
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
