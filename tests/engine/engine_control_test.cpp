// The control connection against a scripted loopback peer.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "norv_child_process.h"
#include "tplib.h"
#include "tpsh.h"

namespace {

using enginetest::answerCheck;
using enginetest::Frame;
using enginetest::frameOf;
using enginetest::readExactly;
using enginetest::ScriptedPeer;
using enginetest::wordAt;
using enginetest::writeAll;

// Plays the remote end of the engine's control connection with small scripts, so that frames,
// timeouts and error exits can be checked over loopback. A script gets the connected socket and
// returns 0 or a number telling which step failed, which peer.wait() hands to the test. The usual
// path is establish_control, whose check request the script must answer first, then send_request
// and recv_response on the global frames, then shutdown_control, which ends in the script's
// closeAfterEof. Paths that end the process run inside EXPECT_EXIT, in a child, so the test
// program survives them.
class EngineControl : public ::testing::Test {
protected:
    void SetUp() override { enginetest::resetEngine(); }
};

// Waits for the client's half-close and closes, as a tpserver ends a run.
int closeAfterEof(int fd) {
    char byte;
    // Only an orderly end of the stream makes recv return 0. A stray byte or an error gives 20, a
    // number apart from the small step codes of the scripts.
    return recv(fd, &byte, 1, 0) == 0 ? 0 : 20;
}

// Expected wire bytes of the 1.0, 1.0f and 10 that the frame test stores, most significant byte
// first.
const uint8_t kDoubleOne[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
const uint8_t kFloatOne[4] = {0x3F, 0x80, 0, 0};
const uint8_t kIntTen[4] = {0, 0, 0, 0x0A};

TEST_F(EngineControl, FramesCarryBigEndianWordsAndDoubles) {
    ScriptedPeer peer([](int fd) {
        if (answerCheck(fd) != 0) return 1;
        Frame request;
        if (!readExactly(fd, request.data(), request.size())) return 2;
        if (wordAt(request, 0) != TCP_STREAM_REQUEST) return 3;
        // The test data starts at byte 8, after two words. Its index 0 is therefore byte 8, index
        // 2 is byte 16 and index 3 is byte 20.
        if (memcmp(&request[8], kDoubleOne, 8) != 0) return 4;
        if (memcmp(&request[16], kFloatOne, 4) != 0) return 5;
        if (memcmp(&request[20], kIntTen, 4) != 0) return 6;
        Frame answer = frameOf({TCP_STREAM_ANSWER, 0});
        memcpy(&answer[8], kDoubleOne, 8);
        memcpy(&answer[16], kFloatOne, 4);
        memcpy(&answer[20], kIntTen, 4);
        if (!writeAll(fd, answer.data(), answer.size())) return 7;
        return closeAfterEof(fd);
    });
    establish_control("127.0.0.1", peer.port());
    tpmeter_request.request_type = TCP_STREAM_REQUEST;
    // A double fills two words, 0 and 1, so the float goes to index 2 and the integer to index 3.
    tp_put_double(tpmeter_request.test_specific_data, 0, 1.0);
    tp_put_float(tpmeter_request.test_specific_data, 2, 1.0f);
    tpmeter_request.test_specific_data[3] = 10;
    send_request();
    recv_response();
    EXPECT_EQ(tpmeter_response.response_type, TCP_STREAM_ANSWER);
    EXPECT_EQ(tpmeter_response.serv_errno, 0);
    EXPECT_EQ(tp_get_double(tpmeter_response.test_specific_data, 0), 1.0);
    EXPECT_EQ(tp_get_float(tpmeter_response.test_specific_data, 2), 1.0f);
    EXPECT_EQ(tpmeter_response.test_specific_data[3], 10);
    shutdown_control();
    // The value -1 marks the connection as gone.
    EXPECT_EQ(tplib_control, -1) << "the socket is closed after the shutdown";
    EXPECT_EQ(peer.wait(), 0);

    // htond puts the high half of the bit pattern into the first word.
    double placed = htond(-2.5);
    uint32_t words[2];
    // The bits are copied out rather than read as a number, because the reordered value is no
    // longer a meaningful double. -2.5 has the pattern C004000000000000, so the first word is
    // C0040000 and the second is 0.
    memcpy(words, &placed, sizeof words);
    EXPECT_EQ(words[0], 0xC0040000u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(ntohd(placed), -2.5);
}

TEST_F(EngineControl, CheckRequestFollowsTheDebugLevel) {
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        // Levels 1 and 2 both ask the server for debugging; they differ only in what the client
        // prints, as the checks after the run show.
        const uint32_t expected = level > 0 ? CHECK_DEBUG_ON : CHECK_DEBUG_OFF;
        ScriptedPeer peer([expected](int fd) {
            Frame request;
            if (!readExactly(fd, request.data(), request.size())) return 1;
            if (wordAt(request, 0) != expected) return 2;
            Frame answer = frameOf({CHECK_ANSWER});
            if (!writeAll(fd, answer.data(), answer.size())) return 3;
            return closeAfterEof(fd);
        });
        // The level must be set before establish_control, since the check request is sent from
        // there.
        debug = level;
        char* text = nullptr;
        size_t size = 0;
        where = open_memstream(&text, &size);
        establish_control("localhost", peer.port());
        shutdown_control();
        // Closing the memory stream makes text valid for the searches that follow.
        fclose(where);
        where = stdout;
        debug = 0;
        EXPECT_EQ(peer.wait(), 0);
        if (level > 0) {
            EXPECT_NE(std::string(text).find("check for connectivity ok"), std::string::npos);
        }
        if (level > 1) {
            EXPECT_NE(std::string(text).find("request contents:\n0:\t"), std::string::npos);
        }
        free(text);
    }
}

TEST_F(EngineControl, ResponseInPiecesIsAssembled) {
    ScriptedPeer peer([](int fd) {
        if (answerCheck(fd) != 0) return 1;
        Frame request;
        if (!readExactly(fd, request.data(), request.size())) return 2;
        Frame answer = frameOf({UDP_STREAM_RESULTS, 0, 7, 8});
        size_t at = 0;
        // The pieces add up to 10 + 100 + 146 = 256 bytes. The pause before each one makes it
        // likely that the reader sees them separately, so a single recv would not be enough.
        for (size_t piece : {10, 100, 146}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!writeAll(fd, &answer[at], piece)) return 3;
            at += piece;
        }
        return closeAfterEof(fd);
    });
    establish_control("127.0.0.1", peer.port());
    tpmeter_request.request_type = UDP_STREAM_REQUEST;
    send_request();
    recv_response();
    EXPECT_EQ(tpmeter_response.response_type, UDP_STREAM_RESULTS);
    // Words 0 and 1 of the answer are its type and error number, so the 7 and 8 in words 2 and 3
    // arrive as data 0 and 1.
    EXPECT_EQ(tpmeter_response.test_specific_data[0], 7);
    EXPECT_EQ(tpmeter_response.test_specific_data[1], 8);
    shutdown_control();
    EXPECT_EQ(peer.wait(), 0);
}

TEST_F(EngineControl, LeftoverAlarmDoesNotBreakTheWait) {
    ScriptedPeer peer([](int fd) {
        // Answering after 1.5 seconds leaves room for the one-second alarm to go off during the
        // wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (answerCheck(fd) != 0) return 1;
        return closeAfterEof(fd);
    });
    start_timer(1);  // fires while establish_control waits for the answer
    establish_control("127.0.0.1", peer.port());
    // Shows that the alarm did fire, so the wait was really interrupted and had to be resumed.
    EXPECT_EQ(times_up, 1);
    shutdown_control();
    EXPECT_EQ(peer.wait(), 0);
}

// A select() descriptor set holds only numbers below 1024, so a wait built on it could not handle
// this socket. Moving the socket to 1500 checks that the engine's wait has no such bound.
TEST_F(EngineControl, ControlSocketAboveDescriptor1024) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    constexpr int kHigh = 1500;
    if (limit.rlim_max <= static_cast<rlim_t>(kHigh)) GTEST_SKIP() << "descriptor limit too low";
    const struct rlimit saved = limit;
    // The limit is one more than the highest usable number, so descriptor 1500 needs a limit of
    // 1501.
    if (limit.rlim_cur <= static_cast<rlim_t>(kHigh)) limit.rlim_cur = kHigh + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    ScriptedPeer peer([](int fd) {
        if (answerCheck(fd) != 0) return 1;
        Frame request;
        if (!readExactly(fd, request.data(), request.size())) return 2;
        Frame answer = frameOf({TCP_STREAM_ANSWER, 0, 42});
        if (!writeAll(fd, answer.data(), answer.size())) return 3;
        return closeAfterEof(fd);
    });
    establish_control("127.0.0.1", peer.port());
    ASSERT_EQ(dup3(tplib_control, kHigh, O_CLOEXEC), kHigh);
    // The duplicate keeps the connection open, so closing the first number sends nothing to the
    // peer. The engine finds its socket through tplib_control, which must therefore be pointed at
    // the new number.
    close(tplib_control);
    tplib_control = kHigh;
    tpmeter_request.request_type = TCP_STREAM_REQUEST;
    send_request();
    recv_response();
    EXPECT_EQ(tpmeter_response.test_specific_data[0], 42);
    shutdown_control();
    // F_GETFD fails on a number that is not open, which shows that the moved descriptor itself was
    // closed.
    EXPECT_EQ(fcntl(kHigh, F_GETFD), -1) << "closed after the shutdown";
    EXPECT_EQ(peer.wait(), 0);
    setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(EngineControl, NoDescriptorIsLeftPerRun) {
    constexpr int kRuns = 20;
    ScriptedPeer peer(
        [](int fd) {
            if (answerCheck(fd) != 0) return 1;
            return closeAfterEof(fd);
        },
        kRuns);
    // Counted once the peer exists, so that its own descriptors are part of both counts. One
    // descriptor lost per run would show as 20 more.
    const int before = norvtest::openDescriptorCount();
    for (int i = 0; i < kRuns; ++i) {
        establish_control("127.0.0.1", peer.port());
        shutdown_control();
    }
    EXPECT_EQ(norvtest::openDescriptorCount(), before);
    EXPECT_EQ(peer.wait(), 0);
}

TEST_F(EngineControl, RemoteCalibrationReadsTheRate) {
    struct Case {
        int32_t serv_errno;
        float expected;
    };
    // The second case sends the same rate with error number 5 and expects 0.0: a rate that comes
    // with an error must not be used.
    for (const Case& c : {Case{0, 1234.5f}, Case{5, 0.0f}}) {
        ScriptedPeer peer([c](int fd) {
            if (answerCheck(fd) != 0) return 1;
            Frame request;
            if (!readExactly(fd, request.data(), request.size())) return 2;
            if (wordAt(request, 0) != CPU_CALIBRATE_REQUEST) return 3;
            uint32_t rate;
            float value = 1234.5f;
            // The float's bits travel as one 32-bit word, so they are copied into an integer and
            // not converted to one.
            memcpy(&rate, &value, 4);
            Frame answer = frameOf({CPU_CALIBRATE_REQUEST, static_cast<uint32_t>(c.serv_errno), rate});
            if (!writeAll(fd, answer.data(), answer.size())) return 4;
            return closeAfterEof(fd);
        });
        int requested = -1;
        // The hook lambda captures nothing, so it reaches the local variable through this static
        // pointer, which is set anew in each round.
        static int* record;
        record = &requested;
        tp_sleep_hook = [](int seconds) { *record = seconds; };
        tp_remote_calibrate_time = 3;
        establish_control("127.0.0.1", peer.port());
        EXPECT_EQ(calibrate_remote_cpu(), c.expected);
        EXPECT_EQ(requested, 3) << "the wait before the answer is read";
        shutdown_control();
        EXPECT_EQ(peer.wait(), 0);
    }
}

// Peers that fail the engine in different ways; each ends the process with
// status 1 and its message.
struct FailureCase {
    const char* what;
    ScriptedPeer::Script script;
    const char* message;
};

// Keeps the socket open and silent for 4 seconds, beyond the one-second response timeout of the
// test using it. The client's shutdown then times out instead of seeing the peer close.
int stallAfterCheck(int fd) {
    if (answerCheck(fd) != 0) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(4));
    return 0;
}

TEST_F(EngineControl, PeerFailuresEndTheProcess) {
    const std::vector<FailureCase> cases = {
        {"wrong check answer", [](int fd) { return answerCheck(fd, 4); }, "Unknown response to debug check"},
        {"close after 100 bytes",
         [](int fd) {
             Frame request;
             readExactly(fd, request.data(), request.size());
             Frame answer = frameOf({CHECK_ANSWER});
             // The frame stops after 100 bytes and returning ends the script, so the client meets
             // the end of the stream inside a frame.
             writeAll(fd, answer.data(), 100);
             return 0;
         },
         "recv_response: partial response received: 100 bytes"},
        {"no answer", [](int fd) {
             Frame request;
             readExactly(fd, request.data(), request.size());
             std::this_thread::sleep_for(std::chrono::seconds(4));
             return 0;
         },
         "tpmeter: receive_response: no response received. errno 0 counter 0"},
        {"stall after one byte", [](int fd) {
             Frame request;
             readExactly(fd, request.data(), request.size());
             // One byte, then silence: the timeout has to cover the rest of a frame too, not just
             // its start.
             writeAll(fd, "\0", 1);
             std::this_thread::sleep_for(std::chrono::seconds(4));
             return 0;
         },
         "partial response received: 1 bytes"},
        {"no last word", stallAfterCheck, "shutdown_control: no response received"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(c.script);
        // EXPECT_EXIT matches the message against standard error only, so the child first points
        // standard output there. The timeout of 1 second is also set in the child and does not
        // reach the parent's engine state.
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                tp_response_timeout = 1;
                establish_control("127.0.0.1", peer.port());
                shutdown_control();
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(EngineControl, RemoteErrorNumberIsReported) {
    ScriptedPeer peer([](int fd) {
        if (answerCheck(fd) != 0) return 1;
        Frame request;
        readExactly(fd, request.data(), request.size());
        // The second word is the remote error number, which the client turns into the system's
        // text for it, here "Connection refused".
        Frame answer = frameOf({NODE_ID_REQUEST, ECONNREFUSED});
        writeAll(fd, answer.data(), answer.size());
        return 0;
    });
    EXPECT_EXIT(
        {
            establish_control("127.0.0.1", peer.port());
            identify_remote();
        },
        ::testing::ExitedWithCode(1), "identify_remote: on remote: Connection refused");
}

TEST_F(EngineControl, SendToClosedPeerFailsWithItsMessage) {
    ScriptedPeer peer([](int fd) { return answerCheck(fd); });
    EXPECT_EXIT(
        {
            establish_control("127.0.0.1", peer.port());
            for (int i = 0; i < 50; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                send_request();
            }
        },
        ::testing::ExitedWithCode(1), "send_request: send call failure");
}

TEST_F(EngineControl, ConnectFailures) {
    const int port = enginetest::closedPort();
    // The text is a regular expression, hence the escaped question mark; the .* skips whatever
    // stands between the two messages.
    const std::string hint = "control socket connect failed.*Are you sure there is a tpserver running on 127.0.0.1 at port " +
                             std::to_string(port) + "\\?";
    EXPECT_EXIT(establish_control("127.0.0.1", port), ::testing::ExitedWithCode(1), hint);
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            establish_control("no-such-host.invalid", port);
        },
        ::testing::ExitedWithCode(1), "establish_control: could not resolve the destination no-such-host.invalid");
}

// An end of stream between requests is a normal end with status 0, while one inside a request is
// an error. A socket pair stands in for the client: the 3 bytes written before the close can still
// be read, and the end of the stream comes after them.
TEST_F(EngineControl, ServerSideEndsCleanlyWhenTheClientCloses) {
    struct Case {
        const char* sent;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"abc", 1, "recv_request: partial request received of 3 bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                int pair[2];
                socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
                server_sock = pair[0];
                writeAll(pair[1], c.sent, strlen(c.sent));
                close(pair[1]);
                recv_request();
            },
            ::testing::ExitedWithCode(c.status), c.message);
    }
}

}  // namespace
