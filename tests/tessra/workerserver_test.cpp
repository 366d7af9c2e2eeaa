// The fair-share rule of the toolkit's servers, and the worker server behind
// the remote-call manager with bounds lowered so that a test reaches them.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TESSRA.h"
#include "TESSRAnet_fairShare_c.h"
#include "norv_callers.h"
#include "norv_child_process.h"
#include "norv_wire.h"

namespace {

using Share = TESSRAnet_fairShare_c;

Share::Caller caller(const std::string& address, long long arrivedMs, long long progressMs,
                     long long messageSinceMs = 0, bool held = false) {
    Share::Caller c;
    c.address = address;
    c.arrivedMs = arrivedMs;
    c.progressMs = progressMs;
    c.messageSinceMs = messageSinceMs;
    c.held = held;
    return c;
}

// Who gives way to a newcomer, on tables of callers: "a" and "b" are
// addresses; each caller is (address, arrived, progress, unfinished since,
// held).
TEST(FairShare, TheCallerThatGivesWay) {
    const struct {
        const char* name;
        std::vector<Share::Caller> callers;
        std::string newcomer;
        bool ownOnly;
        int expected;
    } cases[] = {
        {"an address with more places gives way, its least progress first",
         {caller("a", 1, 50), caller("b", 2, 40), caller("b", 3, 30), caller("b", 4, 0)}, "a", false, 3},
        {"a caller of its own that never sent a whole message",
         {caller("a", 1, 50), caller("a", 2, 0), caller("b", 3, 0)}, "a", false, 1},
        {"a caller of its own in the middle of a message, the earlier progress first",
         {caller("a", 1, 50, 60), caller("a", 2, 40, 70)}, "a", false, 1},
        {"a caller of its own that is done and idle does not",
         {caller("a", 1, 50), caller("b", 2, 0)}, "a", false, -1},
        {"an address with as many places as the newcomer's does not",
         {caller("a", 1, 50), caller("c", 2, 50), caller("b", 3, 0)}, "c", false, -1},
        {"of two addresses, the one with the most places",
         {caller("a", 1, 0), caller("a", 2, 0), caller("b", 3, 0), caller("b", 4, 0), caller("b", 5, 10)}, "c",
         false, 2},
        {"ties on places and progress: the earliest comer",
         {caller("a", 5, 0), caller("b", 3, 0)}, "c", false, 1},
        {"a held caller never gives way",
         {caller("b", 1, 0, 0, true), caller("b", 2, 9, 0, true)}, "c", false, -1},
        {"at its share, only its own",
         {caller("a", 1, 0), caller("b", 2, 0), caller("b", 3, 0)}, "a", true, 0},
        {"free places (null) are not callers", {}, "a", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const Share::Caller*> view;
        for (const Share::Caller& one : c.callers) view.push_back(&one);
        view.insert(view.begin(), nullptr);
        const int chosen = Share::giveWay(view, c.newcomer, c.ownOnly);
        EXPECT_EQ(chosen, c.expected < 0 ? -1 : c.expected + 1);
    }
}

// A caller whose whole request (came whole at cameWholeMs) asks for work of
// the share key `key`.
Share::Caller asking(const std::string& address, const std::string& key, long long cameWholeMs) {
    Share::Caller c = caller(address, cameWholeMs, cameWholeMs);
    c.shareKey = key;
    return c;
}

// Which waiting request a free worker goes to: "a".."d" are addresses, "x"
// and "y" share keys ("" none); a null caller is a worker that is leaving,
// or a request that is not whole yet.
TEST(FairShare, TheRequestAFreeWorkerGoesTo) {
    const Share::Caller none;  // stands for null
    const struct {
        const char* name;
        int maxWorkers;
        std::vector<Share::Caller> running, waiting;
        int expected;
    } cases[] = {
        {"the address that runs the fewest workers", 4, {asking("a", "", 1)},
         {asking("a", "", 2), asking("b", "", 3), asking("b", "", 4)}, 1},
        {"of one address, the one that came whole first", 4, {}, {asking("a", "", 5), asking("a", "", 3)}, 1},
        {"a key at its share (half the workers) waits, with workers free", 4,
         {asking("a", "x", 1), asking("b", "x", 1)}, {asking("c", "x", 2)}, -1},
        {"and a request of another key goes first", 4, {asking("a", "x", 1), asking("b", "x", 1)},
         {asking("c", "x", 2), asking("d", "y", 3)}, 1},
        {"the key that runs the fewest workers before the address", 4, {asking("a", "x", 1)},
         {asking("b", "x", 2), asking("a", "y", 3)}, 1},
        {"a request without key is never held back", 4, {asking("a", "x", 1), asking("a", "x", 1)},
         {asking("a", "", 2)}, 0},
        {"requests without key are not one key", 4, {asking("a", "", 1), asking("b", "", 1)}, {asking("c", "", 2)}, 0},
        {"leaving workers and unfinished requests count for nothing", 2, {none, none}, {none, asking("a", "x", 2)}, 1},
        {"with one worker, one key may have it", 1, {}, {asking("a", "x", 1)}, 0},
    };
    auto view = [&](const std::vector<Share::Caller>& callers) {
        std::vector<const Share::Caller*> out;
        for (const Share::Caller& c : callers) out.push_back(c.address.empty() ? nullptr : &c);
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Share::nextToRun(view(c.running), view(c.waiting), c.maxWorkers), c.expected);
    }
}

// A message's deadline runs from its first byte and starts again with each
// whole message that leaves part of the next behind.
TEST(FairShare, TheDeadlineOfAnUnfinishedMessage) {
    Share::Caller c = caller("a", 100, 0);
    EXPECT_EQ(c.deadline(2000), 0) << "silent: no deadline";
    EXPECT_EQ(c.deadline(2000, 5000), 5100) << "unless the first byte has one";
    c.noteInput(200, false, true);
    c.noteInput(900, false, true);
    EXPECT_EQ(c.deadline(2000), 2200) << "from the first byte, not the latest";
    c.noteInput(1000, true, true);
    EXPECT_EQ(c.deadline(2000), 3000) << "a whole message, and the next begun";
    c.noteInput(1100, true, false);
    EXPECT_EQ(c.deadline(2000, 5000), 0) << "nothing left over";
    EXPECT_FALSE(c.late(99999, 2000, 5000));
}

// A call's share key is what its name's share key makes of its arguments,
// kept apart from another name's; none for a malformed request, a name not
// served or one without share key.
TEST(Rpc, TheShareKeyOfACall) {
    TESSRAnet_rpcManager_c manager;
    const TESSRAnet_rpcHandler_t handler = [](char*, int, char**, int*) { return 0; };
    const TESSRAnet_rpcShareKey_t asIs = [](const char* args, int argLen) { return std::string(args, (size_t)argLen); };
    ASSERT_EQ(manager.manage("ASK", handler, asIs), TESSRAnet_rpcManager_c::OK);
    ASSERT_EQ(manager.manage("ALSO", handler, asIs), TESSRAnet_rpcManager_c::OK);
    ASSERT_EQ(manager.manage("PLAIN", handler), TESSRAnet_rpcManager_c::OK);
    using norvtest::Wire;
    const struct {
        const char* name;
        std::string request;
        std::string key;
    } cases[] = {
        {"a name with a share key", Wire().lengthText("ASK").lengthText("x").bytes, std::string("ASK\0x", 5)},
        {"another name, the same arguments", Wire().lengthText("ALSO").lengthText("x").bytes,
         std::string("ALSO\0x", 6)},
        {"an empty key", Wire().lengthText("ASK").lengthText("").bytes, ""},
        {"a name without share key", Wire().lengthText("PLAIN").lengthText("x").bytes, ""},
        {"a name not served", Wire().lengthText("NONE").lengthText("x").bytes, ""},
        {"arguments shorter than they say", Wire().lengthText("ASK").i32(5).raw("x").bytes, ""},
        {"bytes after the arguments", Wire().lengthText("ASK").lengthText("x").raw("y").bytes, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager.shareKeyOf(c.request.data(), (int)c.request.size()), c.key);
    }
}

// A remote-call manager on a free port, serving from a thread of this
// process with the given bounds; a handler that sleeps as long as it is told.
class Manager : public ::testing::Test {
protected:
    void start(const TESSRAnet_workerServer_c::Limits& limits) {
        ASSERT_EQ(manager.init(TESSRAnet_rpcManager_c::DEFAULT_RPCS, 0), TESSRAnet_rpcManager_c::OK);
        ASSERT_EQ(manager.manage("SLEEP", sleepHandler), TESSRAnet_rpcManager_c::OK);
        manager.setLimits(limits);
        serving = std::thread([this] { manager.waitForCalls(); });
    }
    void TearDown() override {
        manager.stop();
        if (serving.joinable()) serving.join();
    }
    static int sleepHandler(char* args, int, char** out, int* outLen) {
        ::usleep((useconds_t)std::atoi(args) * 1000);
        *out = nullptr;
        *outLen = 0;
        return 0;
    }
    TESSRAnet_rpcManager_c manager;
    std::thread serving;
};

// With its waiting places lowered to 2, three connections that say nothing:
// the third takes the place of the first, which is closed, and the other
// two wait on.
TEST_F(Manager, AFullWaitingListMakesItsEarliestSilentConnectionGiveWay) {
    TESSRAnet_workerServer_c::Limits limits = manager.getLimits();
    limits.maxPending = 2;
    start(limits);
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(norvtest::connectFrom("127.0.0.1", "127.0.0.1", manager.getPort()));
        ASSERT_GE(silent.back(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // taken in one by one
    }
    EXPECT_EQ(norvtest::stillOpenAfter({silent[0]}, 1000), 0) << "the first gave way";
    EXPECT_EQ(norvtest::stillOpenAfter({silent[1], silent[2]}, 500), 2) << "the others wait";
    for (int fd : silent) ::close(fd);
}

// A handler that runs past the worker time limit has its worker killed:
// its caller sees the connection closed soon after the limit, unanswered.
TEST_F(Manager, AWorkerPastItsTimeLimitIsKilled) {
    TESSRAnet_workerServer_c::Limits limits = manager.getLimits();
    limits.workerMs = 500;
    start(limits);
    TESSRAnet_rpcCaller_c caller;
    caller.init("SLEEP", "127.0.0.1", manager.getPort());
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(caller.call("10000", 5, nullptr, nullptr), TESSRAnet_rpcCaller_c::FAILED);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_EQ(caller.call("0", 1, nullptr, nullptr), TESSRAnet_rpcCaller_c::OK) << "a quick call is answered";
}

}  // namespace
