// The transaction tests (request/response, connect/request/response,
// connect/close) against the tpserver stand-in on loopback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "tplib.h"
#include "tpsh.h"
#include "tptest_sock.h"

namespace {

using enginetest::Argv;
using enginetest::Tpserver;

using TestFunction = void (*)(char*);

// The engine keeps its options, control connection and results in globals, so SetUp resets them
// before each test. gtest builds a new fixture for every TEST_F, which gives each one its own
// tpserver.
class EngineTransactions : public ::testing::Test {
protected:
    void SetUp() override {
        enginetest::resetEngine();
        ASSERT_TRUE(server_.running());
    }
    // Runs one test and keeps the tpserver's results record (host order).
    std::string run(TestFunction test, const std::vector<std::string>& options, bool capture = true) {
        // The control port goes first; the caller's options follow, so a second -p placed after
        // "--" reaches the test itself and leaves this one alone.
        std::vector<std::string> words = {"tpmeter", "-H", "127.0.0.1", "-p", server_.port()};
        words.insert(words.end(), options.begin(), options.end());
        Argv args(words);
        scan_cmd_line(args.argc(), args.argv());
        char* text = nullptr;
        size_t size = 0;
        if (capture) where = open_memstream(&text, &size);
        establish_control(host_name, test_port);
        test(host_name);
        // The response is a global that a later run reuses, so the 32 bytes the tests check are
        // copied out here.
        memcpy(results_, tpmeter_response.test_specific_data, sizeof results_);
        shutdown_control();
        if (!capture) return "";
        // open_memstream guarantees text and size only after a flush or close, so the close comes
        // before the string is built. The engine's stream must then leave the closed file, and the
        // buffer is ours to free.
        fclose(where);
        where = stdout;
        std::string report(text, size);
        free(text);
        return report;
    }

    Tpserver server_;
    int32_t results_[8] = {};
};

struct CountedCase {
    const char* name;
    TestFunction test;
    const char* title;
    int bytesPerTransaction;  // what the tpserver counts for each
};

TEST_F(EngineTransactions, CountedTestsRunExactlyTheirTransactions) {
    const CountedCase cases[] = {
        {"TCP_RR", send_tcp_rr, "TCP REQUEST/RESPONSE TEST to 127.0.0.1", 30},
        {"UDP_RR", send_udp_rr, "UDP REQUEST/RESPONSE TEST to 127.0.0.1", 30},
        {"TCP_CRR", send_tcp_conn_rr, "TCP Connect/Request/Response TEST to 127.0.0.1", 30},
        {"TCP_CC", send_tcp_cc, "TCP Connect/Close TEST to 127.0.0.1", 2},  // no test options for TCP_CC: 1,1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp ran once for the whole loop; without this a case would start with the options and
        // results of the one before it.
        enginetest::resetEngine();
        // A negative -l counts transactions instead of seconds: -50 runs 50 of them. With -r 10,20
        // each moves 10 + 20 = 30 bytes.
        const std::string report = run(c.test, {"-l", "-50", "-t", c.name, "--", "-r", "10,20"});
        EXPECT_NE(report.find(c.title), std::string::npos) << report;
        EXPECT_NE(report.find("Trans."), std::string::npos) << report;
        EXPECT_EQ(results_[2], 50) << "transactions the tpserver served";
        // For example 50 * 30 = 1500 bytes for TCP_RR, but 50 * 2 = 100 for TCP_CC.
        EXPECT_EQ(results_[0], 50 * c.bytesPerTransaction) << "bytes the tpserver counted";
        EXPECT_GT(thruput, 0.0) << "transactions per second";
    }
}

TEST_F(EngineTransactions, TimedRequestResponse) {
    const std::string report = run(send_tcp_rr, {"-l", "1", "-t", "TCP_RR", "-v", "2"});
    EXPECT_GT(results_[2], 0);
    EXPECT_GE(measured_mean_local_time, 0.99);
    // The slack is 1% plus one transaction per second: at a rate of 10000 it is 101.
    EXPECT_NEAR(thruput, results_[2] / measured_mean_local_time, thruput * 0.01 + 1);
    EXPECT_NE(report.find("Alignment      Offset"), std::string::npos) << report;
    // alarm(0) returns the seconds left on a pending alarm, so 0 shows that the timed run left
    // none to fire during a later test.
    EXPECT_EQ(alarm(0), 0u);
}

TEST_F(EngineTransactions, ConnectTestsStayInTheirPortRange) {
    const std::string report = run(send_tcp_conn_rr, {"-d", "-d", "-d", "-d", "-l", "-20", "-t", "TCP_CRR", "--", "-p", "61000,61005"});
    const std::regex line("Transaction [0-9]+ completed on local port ([0-9]+)");
    int seen = 0;
    for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it) {
        const int port = std::stoi((*it)[1]);
        EXPECT_GE(port, 61000);
        // The upper bound is exclusive: 61000 to 61004 are five ports for 20 transactions, so
        // ports must repeat.
        EXPECT_LT(port, 61005);
        ++seen;
    }
    // Without this count a report with no matching line would pass, as the loop would check
    // nothing.
    EXPECT_EQ(seen, 20);
    EXPECT_EQ(results_[2], 20);
}

TEST_F(EngineTransactions, RefusedSettingsEndTheClient) {
    struct Case {
        const char* what;
        TestFunction test;
        std::vector<std::string> options;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"port range upside down", send_tcp_conn_rr, {"-l", "-5", "-t", "TCP_CRR", "--", "-p", "6000,5000"},
         "local port range 6000,5000"},
        {"request beyond the connect tpserver's buffer", send_tcp_conn_rr, {"-l", "-5", "-t", "TCP_CRR", "--", "-r", "100000"},
         "tpmeter: remote error 22.*Invalid argument"},
        {"datagram too large", send_udp_rr, {"-l", "-5", "-t", "UDP_RR", "--", "-r", "70000,1"},
         "tpmeter: remote error 22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The statement runs in a child process, so its exit and changed globals don't touch the
        // next case. EXPECT_EXIT matches the message, a regular expression, against stderr only;
        // hence stdout is joined to it and capture is off.
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                run(c.test, c.options, false);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

}  // namespace
