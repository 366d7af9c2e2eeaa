// TCP_STREAM and UDP_STREAM against the tpserver stand-in on loopback, the
// buffer ring, and the client's failures against scripted peers.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "norv_test_paths.h"
#include "tplib.h"
#include "tpsh.h"
#include "tptest_sock.h"

namespace {

using enginetest::Argv;
using enginetest::Frame;
using enginetest::frameOf;
using enginetest::readExactly;
using enginetest::ScriptedPeer;
using enginetest::Tpserver;
using enginetest::writeAll;

// Runs the client side of the engine in the test process, against a live tpserver and against
// peers that break off, and checks the report text and the result globals. run builds a vector for
// runParsed, which parses it, opens the control connection, sends the stream that test_name
// selects and shuts control down, in that order. Output stream, send hook and fill file name are
// globals, so a test that replaces one puts it back. Runs that end the process happen in
// death-test children, and the ring tests call the allocator without a server.
class EngineStream : public ::testing::Test {
protected:
    void SetUp() override {
        enginetest::resetEngine();
        ASSERT_TRUE(server_.running());
    }
    // Runs one test as the bandwidth test object does; returns the report.
    std::string run(const std::vector<std::string>& options, bool capture = true) {
        std::vector<std::string> words = {"tpmeter", "-H", "127.0.0.1", "-p", server_.port()};
        words.insert(words.end(), options.begin(), options.end());
        // Held until the fixture goes, so a pointer into argv that outlives the run still has its
        // words behind it.
        args_.emplace_back(new Argv(words));
        return runParsed(*args_.back(), capture);
    }
    std::string runParsed(Argv& args, bool capture = true) {
        scan_cmd_line(args.argc(), args.argv());
        char* text = nullptr;
        size_t size = 0;
        // Without capture the output stays on the current `where`; the death tests need that, as
        // they match what reaches the process's own streams.
        if (capture) where = open_memstream(&text, &size);
        establish_control(host_name, test_port);
        if (strcmp(test_name, "UDP_STREAM") == 0) send_udp_stream(host_name);
        else send_tcp_stream(host_name);
        shutdown_control();
        if (!capture) return "";
        // Closing settles text and size. The buffer belongs to the caller, so it is copied into
        // the report and then freed.
        fclose(where);
        where = stdout;
        std::string report(text, size);
        free(text);
        return report;
    }
    bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    // Built with the fixture, before SetUp runs, so the assertion there can tell whether it
    // started.
    Tpserver server_;
    std::vector<std::unique_ptr<Argv>> args_;
};

TEST_F(EngineStream, TcpByteCountReportsWhatTheTpserverReceived) {
    // The negative length is a byte budget that is met in whole sends: two would give 8192, so a
    // third goes out and the total is 12288, printed as 1.229e+04.
    const std::string report = run({"-l", "-10000", "-v", "2", "-t", "TCP_STREAM", "--", "-m", "4096"});
    EXPECT_TRUE(contains(report, "TCP STREAM TEST to 127.0.0.1\n")) << report;
    EXPECT_FALSE(contains(report, "conf.")) << "one iteration: no confidence in the banner";
    EXPECT_FALSE(contains(report, "WARNING"));
    EXPECT_TRUE(contains(report, "10^6bits/sec")) << report;
    // Three full sends of 4096 bytes for a budget of 10000.
    EXPECT_TRUE(contains(report, "1.229e+04  4096.00         3")) << report;
    EXPECT_TRUE(contains(report, "Maximum\nSegment\nSize (bytes)\n")) << report;
    EXPECT_GT(thruput, 0.0);
    EXPECT_EQ(return_inst_bandwidth(), thruput);
    EXPECT_EQ(send_size, 4096);
    // With no -W the ring gets one buffer more than fit in the granted socket buffer, and at least
    // two. A grant of 16384 gives 16384 / 4096 + 1 = 5; a grant of 2048 gives 1, which is raised
    // to 2.
    const int expectedWidth = lss_granted / 4096 + 1;
    EXPECT_EQ(send_width, expectedWidth < 2 ? 2 : expectedWidth);
}

TEST_F(EngineStream, RepeatedRunsRequestTheSameSocketSizes) {
    // One Argv serves both cycles, so the second runs on the settings the first left behind. Equal
    // limits in -i 3,3 fix the number of iterations at three.
    Argv args({"tpmeter", "-H", "127.0.0.1", "-p", server_.port(), "-l", "-100000", "-i", "3,3", "-P", "0", "-v", "1",
               "--", "-m", "8192", "-s", "32768", "-S", "32768"});
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        const std::string report = runParsed(args);
        // The counter ends one past the last iteration.
        EXPECT_EQ(confidence_iteration, 4) << "three runs";
        // What the user asked for is asked again; the kernel's doubled figure is only reported.
        EXPECT_EQ(lss_size, 32768);
        EXPECT_EQ(lsr_size, 32768);
        EXPECT_EQ(rss_size, 32768);
        EXPECT_EQ(rsr_size, 32768);
        EXPECT_GE(lss_granted, 32768);
        EXPECT_GE(rsr_granted, 32768);
        char sizes[64];
        // Repeats the column widths of the report line, with the receive size before the send
        // size.
        snprintf(sizes, sizeof sizes, "%6d %6d   8192", rsr_granted, lss_granted);
        EXPECT_TRUE(contains(report, sizes)) << "granted sizes are reported\n" << report;
        EXPECT_GT(thruput, 0.0);
    }
}

TEST_F(EngineStream, TcpTimedRunEndsByTheTimer) {
    // The 10 in -I 95,10 is the full width of the interval in percent, which the banner shows as
    // half of it to each side, +/-5.0%.
    const std::string report = run({"-l", "1", "-i", "2,2", "-I", "95,10", "-t", "TCP_STREAM", "--", "-m", "16K"});
    EXPECT_TRUE(contains(report, "TCP STREAM TEST to 127.0.0.1 : +/-5.0% @ 95% conf.\n")) << report;
    EXPECT_EQ(confidence_iteration, 3);
    EXPECT_GE(measured_mean_local_time, 0.99);
    EXPECT_LT(measured_mean_local_time, 5.0);
    // alarm(0) returns the seconds left on a pending alarm, so 0 means none was set.
    EXPECT_EQ(alarm(0), 0u) << "no alarm is left after the run";
    EXPECT_GT(thruput, 0.0);
}

TEST_F(EngineStream, UdpStreamGivesBothRates) {
    // No -m: the message size is capped at the largest datagram.
    const std::string report = run({"-l", "1", "-t", "UDP_STREAM"});
    EXPECT_TRUE(contains(report, "UDP UNIDIRECTIONAL SEND TEST to 127.0.0.1\n")) << report;
    EXPECT_TRUE(contains(report, "Okay Errors   Throughput")) << report;
    // The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
    EXPECT_LE(send_size, 65507);
    EXPECT_EQ(send_width, 32);
    EXPECT_GT(thruput, 0.0) << report;
    EXPECT_GE(local_bandwidth, thruput) << "nothing arrives that was not sent";
    EXPECT_EQ(return_local_bandwidth(), local_bandwidth);
    EXPECT_EQ(return_inst_bandwidth(), thruput);
}

// Data sends as the tests see them: the first few refused or cut short.
struct SendScript {
    int refuseFirst = 0;   // answered ENOBUFS without sending
    int shortAtCall = 0;   // this call sends one byte less and reports it
    int calls = 0;
    std::vector<const void*> buffers;
};
// Global because scriptedSend has the signature of send and no argument to carry state. Each test
// assigns a fresh script before it installs the hook.
SendScript sendScript;

// Calls are numbered from 1, so refuseFirst = 3 refuses calls 1 to 3, and the default shortAtCall
// = 0 matches no call.
ssize_t scriptedSend(int fd, const void* buffer, size_t length, int flags) {
    ++sendScript.calls;
    // Only the first few addresses are compared, so the list stays short however many sends a
    // timed run makes.
    if (sendScript.buffers.size() < 16) sendScript.buffers.push_back(buffer);
    if (sendScript.calls <= sendScript.refuseFirst) {
        errno = ENOBUFS;
        return -1;
    }
    // Really sends one byte less, so the peer's count agrees with the value returned here.
    if (sendScript.calls == sendScript.shortAtCall) return send(fd, buffer, length - 1, flags);
    return send(fd, buffer, length, flags);
}

TEST_F(EngineStream, RefusedDatagramsAreCountedAndOfferedAgain) {
    sendScript = SendScript();
    sendScript.refuseFirst = 3;
    tp_send_hook = scriptedSend;
    const std::string report = run({"-l", "1", "-t", "UDP_STREAM", "--", "-m", "1000"});
    // Put back before the checks: a failed ASSERT returns at once and would leave the hook in
    // place for later tests.
    tp_send_hook = send;
    // The sending side's line: socket size, message size, time, sent, refused.
    EXPECT_TRUE(std::regex_search(report, std::regex("\\n *[0-9]+ +1000 +[0-9.]+ +[0-9]+ +3 +[0-9.]+\\n"))) << report;
    // Guards the indexing below. Calls 0 to 2 are refused and call 3 succeeds, all with the same
    // buffer; call 4 is the first to use the next one.
    ASSERT_GE(sendScript.buffers.size(), 5u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(sendScript.buffers[i], sendScript.buffers[0]) << "offered again: " << i;
    EXPECT_NE(sendScript.buffers[4], sendScript.buffers[3]) << "the ring steps after a datagram went";
}

TEST_F(EngineStream, ShortSendEndsTheRunEarly) {
    sendScript = SendScript();
    // The third call goes out with 4095 bytes, so the total is 2 * 4096 + 4095 = 12287. The report
    // divides it by the two full sends, which gives 6143.50.
    sendScript.shortAtCall = 3;
    tp_send_hook = scriptedSend;
    const std::string report = run({"-l", "5", "-v", "2", "--", "-m", "4096"});
    tp_send_hook = send;
    // Two full sends and 4095 bytes: the throughput comes from what the tpserver counted.
    EXPECT_TRUE(contains(report, "1.229e+04  6143.50         2")) << report;
    EXPECT_LT(measured_mean_local_time, 4.0) << "ended before the timer";
    EXPECT_EQ(alarm(0), 0u) << "the timer is cancelled when the run ends early";
}

TEST_F(EngineStream, TpserverRefusalsEndTheClient) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* message;
    };
    const Case cases[] = {
        {"untimed UDP", {"-l", "0", "-t", "UDP_STREAM"}, "Sorry, UDP_STREAM tests must be timed."},
        {"remote alignment not a power of two", {"-l", "-1000", "-A", "3"}, "tpmeter: remote error 22.*Invalid argument"},
        {"UDP datagram too large", {"-l", "1", "-t", "UDP_STREAM", "--", "-m", "70000"},
         "send_udp_stream: error on remote: Invalid argument"},
        {"local ring too large", {"-l", "-1000", "-W", "5000"}, "cannot make 5000 buffers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each client fails in its own child process, while all of them talk to the one server of
        // the fixture.
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                run(c.options, false);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
    // The tpserver still serves after its clients failed.
    enginetest::resetEngine();
    // Runs in the parent, whose settings the children could not change, so only the server's state
    // carries over from the failed clients.
    run({"-l", "-1000"});
    EXPECT_GT(thruput, 0.0);
}

// The zeroed address asks for port 0, so the kernel picks a free one and getsockname can read it
// only after bind. Since listen has been called on return, a client can connect before accept
// runs.
int listenOnLoopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    listen(fd, 1);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Answers the TCP_STREAM request with a data port, then runs `data` on it.
ScriptedPeer::Script streamPeer(int (*data)(int listener), bool openPort) {
    // Captures by copy, because the script runs after streamPeer has returned. The codes 1 to 3
    // tell at which step the exchange on the control connection broke.
    return [data, openPort](int fd) {
        if (enginetest::answerCheck(fd) != 0) return 1;
        Frame request;
        if (!readExactly(fd, request.data(), request.size())) return 2;
        // Starts with a port nobody listens on; listenOnLoopback overwrites it when openPort is
        // set. The listener exists before the answer is written, so the client cannot connect too
        // early.
        int port = enginetest::closedPort();
        int listener = openPort ? listenOnLoopback(port) : -1;
        Frame answer = frameOf({TCP_STREAM_ANSWER, 0, 0, 0, 0, 0, 0, 0, static_cast<uint32_t>(port)});
        if (!writeAll(fd, answer.data(), answer.size())) return 3;
        return listener >= 0 ? data(listener) : 0;
    };
}

int closeAfterSomeBytes(int listener) {
    int fd = accept(listener, nullptr, nullptr);
    char buffer[1000];
    readExactly(fd, buffer, sizeof buffer);
    // Closing a TCP socket with received data still unread makes Linux send a reset rather than an
    // orderly end.
    close(fd);
    close(listener);
    // Keeps the script from returning while the client, set to send for 5 seconds, runs into the
    // reset. The failure then comes from the data socket and not from a lost control connection.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return 0;
}

TEST_F(EngineStream, DataConnectionFailures) {
    struct Case {
        const char* what;
        ScriptedPeer::Script script;
        const char* message;
    };
    const Case cases[] = {
        {"data port closed", streamPeer(nullptr, false), "data socket connect failed: Connection refused.* port: "},
        // Ends with status 1 and a message, not silently by SIGPIPE. Where the
        // reset lands decides which call sees it: a failing send, or a short
        // send followed by a shutdown of a socket that is no longer connected.
        {"peer closes mid-stream", streamPeer(closeAfterSomeBytes, true),
         "tpmeter: (data send error|cannot shutdown tcp stream socket)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new peer per row, made before the child starts so that the child can read its port.
        ScriptedPeer peer(c.script);
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                Argv args({"t", "-H", "127.0.0.1", "-p", std::to_string(peer.port()), "-l", "5"});
                scan_cmd_line(args.argc(), args.argv());
                establish_control(host_name, test_port);
                send_tcp_stream(host_name);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

TEST(EngineRing, ShapesAndOrder) {
    struct Case {
        int width, size, alignment, offset;
    };
    // Besides a plain ring, these cover a ring of one that links to itself, an offset that leaves
    // the pointer odd, one-byte buffers, and an alignment and offset larger than a usual page.
    const Case cases[] = {{3, 4096, 8, 0}, {1, 100, 4096, 17}, {5, 1, 1, 0}, {2, 65536, 65536, 65536}};
    for (const auto& c : cases) {
        ring_elt* ring = allocate_buffer_ring(c.width, c.size, c.alignment, c.offset);
        std::vector<ring_elt*> order;
        ring_elt* element = ring;
        // The size limit stops the walk after width + 1 elements, so a ring that never returns to
        // its start fails the count below instead of looping forever.
        do {
            order.push_back(element);
            // The offset is added after aligning, so it is taken off before the checks: with
            // alignment 4096 and offset 17, the pointer less 17 is a multiple of 4096.
            const uintptr_t data = reinterpret_cast<uintptr_t>(element->buffer_ptr) - c.offset;
            EXPECT_EQ(data % c.alignment, 0u);
            // Copies to and from socket memory are slow on some processors unless page-aligned.
            EXPECT_EQ(data % static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)), 0u) << "blocks start on a page";
            EXPECT_GE(element->buffer_ptr, element->buffer_base + c.offset);
            EXPECT_LE(element->buffer_ptr + c.size, element->buffer_base + c.size + c.alignment + c.offset);
            EXPECT_EQ(element->buffer_ptr[0], 0) << "buffers start zeroed";
            element = element->next;
        } while (element != ring && order.size() <= static_cast<size_t>(c.width));
        EXPECT_EQ(order.size(), static_cast<size_t>(c.width)) << "a cycle of the ring's width";
        free_buffer_ring(ring);
    }
}

TEST(EngineRing, FillFileRepeatsAcrossBuffers) {
    char path[] = "/tmp/norv_fillXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    ASSERT_LT(strlen(path), sizeof fill_file);
    strcpy(fill_file, path);
    ring_elt* first = allocate_buffer_ring(3, 4096, 8, 0);
    // The file is needed only while the ring is made; a name left in this global would be seen by
    // later tests in the same process.
    fill_file[0] = '\0';
    unlink(path);
    // Made first, then second, then third; walked first, third, second.
    ring_elt* third = first->next;
    ring_elt* second = third->next;
    EXPECT_EQ(second->next, first);
    EXPECT_EQ(std::string(first->buffer_ptr, 12), "012345678901");
    // The 10-byte file is read round and round. 4096 bytes leave a remainder of 6, so the second
    // buffer starts at '6'; 8192 leave 2, so the third starts at '2'.
    EXPECT_EQ(std::string(second->buffer_ptr, 4), "6789") << "continues where the first buffer stopped";
    EXPECT_EQ(std::string(third->buffer_ptr, 4), "2345");
    free_buffer_ring(first);
}

TEST(EngineRing, RefusedShapesAndFillFiles) {
    struct Case {
        const char* what;
        int width, size, alignment, offset;
        const char* fill;
        const char* message;
    };
    // /dev/null opens but yields no byte, so starting it over could never fill a buffer; it needs
    // its own message, apart from a file that cannot be opened.
    const Case cases[] = {
        {"alignment 3", 1, 100, 3, 0, "", "cannot make 1 buffers"},
        {"alignment 0", 1, 100, 0, 0, "", "cannot make"},
        {"negative offset", 1, 100, 8, -1, "", "cannot make"},
        {"negative size", 1, -5, 8, 0, "", "cannot make"},
        {"missing fill file", 1, 100, 8, 0, "/nonexistent/fill", "Could not open requested fill file"},
        {"empty fill file", 1, 100, 8, 0, "/dev/null", "fill file /dev/null holds no data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                strcpy(fill_file, c.fill);
                allocate_buffer_ring(c.width, c.size, c.alignment, c.offset);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

}  // namespace
