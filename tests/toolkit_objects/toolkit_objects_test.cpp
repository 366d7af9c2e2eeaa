/*
 * Checks two low-level building blocks: the hash function mixsum and the condition variable
 * wrapper waitgate. The hash tests compare results with fixed numbers or with a second
 * computation, covering signed bytes, embedded zeros, empty sizes and the repeating shift. The
 * waitgate tests let threads wait for a ticket count guarded by a TESSRAts_mutex_c and hand out
 * tickets under the same mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TESSRAts_mutex_c.h"
#include "mixsum.h"
#include "waitgate.h"

namespace {

struct HashCase {
    std::string bytes;
    int expected;
};

int hashOf(std::string bytes) { return mixsum(bytes.data(), static_cast<int>(bytes.size())); }

TEST(Mixsum, KnownValues) {
    const std::vector<HashCase> cases = {
        {"", 12345},
        {"abc", 1109765619},
    };
    for (const auto& c : cases) EXPECT_EQ(hashOf(c.bytes), c.expected) << "key '" << c.bytes << "'";
}

TEST(Mixsum, HighBytesCountAsNegative) {
    // 0xFF adds -1: value = 1*0x238F13AF - 1, masked, then the final step.
    const uint32_t value = (0x238F13AFu - 1u) & 0x7FFFFFFFu;
    const int expected = static_cast<int>((value * 0x41C64E6Bu + 12345u) & 0x7FFFFFFFu);
    EXPECT_EQ(hashOf(std::string(1, '\xff')), expected);
}

TEST(Mixsum, ReadsExactlyKsizeBytesIncludingZeros) {
    char withZero[] = {'a', '\0', 'b'};
    EXPECT_NE(mixsum(withZero, 3), mixsum(withZero, 1));
    EXPECT_EQ(mixsum(withZero, 3), hashOf(std::string("a\0b", 3)));
    // With no byte read the value is 0, and the final step 0 * 0x41C64E6B + 12345 leaves 12345.
    EXPECT_EQ(mixsum(withZero, 0), 12345);
    EXPECT_EQ(mixsum(withZero, -4), mixsum(nullptr, -4));  // reads no byte
    EXPECT_EQ(mixsum(nullptr, 0), 12345);
}

TEST(Mixsum, ShiftsRepeatEvery24Bytes) {
    // Byte i is shifted by (5 i) mod 24; a long key stays within 31 bits.
    std::string longKey(1000, 'z');
    const int h = hashOf(longKey);
    EXPECT_GE(h, 0);
    // One byte 'a' at position 24 is shifted by 0 like position 0 would be.
    std::string a(25, '\0');
    std::string b(25, '\0');
    // 5 * 24 = 120 is a multiple of 24, so the shift is 0 again. Both strings have 25 bytes
    // because the length also enters the value.
    a[0] = 1;
    b[24] = 1;
    EXPECT_EQ(hashOf(a), hashOf(b));
}

TEST(Waitgate, SignalWakesOneAndBroadcastWakesAll) {
    TESSRAts_mutex_c mutex;
    waitgate gate;
    int tickets = 0;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    std::atomic<int> waiting{0};
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            mutex.lock();
            // Counted while holding the mutex, which is released only inside wait: once the main
            // thread sees 3 and gets the lock, all three are waiting.
            ++waiting;
            while (tickets == 0) EXPECT_EQ(gate.wait(&mutex), 0);
            --tickets;
            ++woken;
            mutex.unlock();
        });
    }
    while (waiting.load() < 3) std::this_thread::yield();

    mutex.lock();
    tickets = 1;
    EXPECT_EQ(gate.signal(), 0);
    mutex.unlock();
    while (woken.load() < 1) std::this_thread::yield();

    mutex.lock();
    // Two tickets for the two remaining waiters; if one stayed asleep, join would hang.
    tickets = 2;
    EXPECT_EQ(gate.broadcastSignal(), 0);
    mutex.unlock();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(tickets, 0);
}

TEST(Waitgate, BroadcastWithoutWaitersChangesNothing) {
    waitgate gate;
    EXPECT_EQ(gate.broadcastSignal(), 0);
    EXPECT_EQ(gate.signal(), 0);
    EXPECT_NE(gate.getCondition(), nullptr);
}

}  // namespace
