// Subject/observer, the record store, the clock, the host name, UDP and init.
#include <gtest/gtest.h>

#include <cstring>
#include <cerrno>
#include <ctime>
#include <unistd.h>
#include <string>
#include <vector>

#include "TESSRA.h"

namespace {

// Checks the smaller pieces of the toolkit one at a time, with each test building its own objects.
// Recorder appends its name to a log that several observers share, which makes the order of
// notification visible, while Detacher changes the list from inside a notification. The store test
// works through handles that the caller deletes, while the records behind them stay in the store.
// The UDP test sends one datagram between two loopback sockets and polls for it.
struct Recorder : TESSRAmisc_observer_c {
    Recorder(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    void update(TESSRAmisc_subject_c*) override { log->push_back(name); }
    std::vector<std::string>* log;
    std::string name;
};

struct Detacher : TESSRAmisc_observer_c {
    TESSRAmisc_observer_c* victim = nullptr;
    int calls = 0;
    void update(TESSRAmisc_subject_c* s) override {
        ++calls;
        if (victim) s->detach(victim);
    }
};

TEST(Subject, NotifiesInAttachOrderWithoutDuplicateCheck) {
    std::vector<std::string> log;
    Recorder a(&log, "a"), b(&log, "b");
    TESSRAmisc_subject_c s;
    EXPECT_EQ(s.attach(&a), TESSRAmisc_subject_c::OK);
    EXPECT_EQ(s.attach(&b), TESSRAmisc_subject_c::OK);
    // A second attach of the same observer adds a second entry, so it is called twice in each
    // round.
    EXPECT_EQ(s.attach(&a), TESSRAmisc_subject_c::OK);
    EXPECT_EQ(s.attach(nullptr), TESSRAmisc_subject_c::FAILED);
    s.notify();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a"}));
    log.clear();
    // The list a, b, a becomes b, a. Removing the last entry instead would leave a, b.
    EXPECT_EQ(s.detach(&a), TESSRAmisc_subject_c::OK);  // the first occurrence
    s.notify();
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(s.detach(&b), TESSRAmisc_subject_c::OK);
    EXPECT_EQ(s.detach(&b), TESSRAmisc_subject_c::FAILED);
}

TEST(Subject, ObserverDetachedDuringNotifyIsSkipped) {
    std::vector<std::string> log;
    Recorder victim(&log, "victim");
    Detacher d;
    d.victim = &victim;
    TESSRAmisc_subject_c s;
    s.attach(&d);
    s.attach(&victim);
    // d was attached first, so its update removes victim before victim's turn comes. The walk over
    // the list must therefore cope with entries that vanish under it.
    s.notify();
    EXPECT_EQ(d.calls, 1);
    EXPECT_TRUE(log.empty());
}

TEST(RecordStore, HandlesWriteTheStoreAndStoresAreSeparate) {
    molVaskManager_c store("Norv_DB"), other("Norv_DB");
    int status = -99;
    molVaskKey_c* k = store.getKey("path", "key", &status);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(status, molVaskManager_c::OK);
    EXPECT_EQ(k->getDataSize(), 0) << "absent = empty record";
    EXPECT_STREQ(k->getData(), "");
    // alloc sets the record's size, and getData then gives the memory to fill. The 6 counts the
    // terminator of "hello".
    ASSERT_EQ(k->alloc(6), molVaskKey_c::OK);
    std::memcpy(k->getData(), "hello", 6);
    delete k;  // the record stays
    molVaskKey_c* again = store.getKey("path", "key", nullptr);
    EXPECT_EQ(again->getDataSize(), 6);
    EXPECT_STREQ(again->getData(), "hello");
    // Shrinking keeps the first bytes and puts a 0 after the new end, so the data can still be
    // read as a C string.
    ASSERT_EQ(again->alloc(3), molVaskKey_c::OK);
    EXPECT_EQ(std::string(again->getData(), 3), "hel");
    EXPECT_EQ(again->getData()[3], 0);
    // Size 0 makes the record look the same as one that was never written.
    ASSERT_EQ(again->alloc(0), molVaskKey_c::OK);
    EXPECT_EQ(again->getDataSize(), 0);
    delete again;
    molVaskKey_c* o = other.getKey("path", "key", nullptr);
    EXPECT_EQ(o->getDataSize(), 0) << "same name, separate records";
    delete o;
    EXPECT_EQ(store.getKey("path", nullptr, &status), nullptr);
    EXPECT_EQ(status, molVaskManager_c::FAILED);
    molVaskKey_c* nullPath = store.getKey(nullptr, "k", nullptr);
    molVaskKey_c* emptyPath = store.getKey("", "k", nullptr);
    // The size is set through one handle and read through the other, which shows that both refer
    // to one record.
    nullPath->alloc(1);
    EXPECT_EQ(emptyPath->getDataSize(), 1) << "a null path is the path \"\"";
    delete nullPath;
    delete emptyPath;
    // A handle outlives its store safely.
    molVaskKey_c* orphan;
    {
        molVaskManager_c tmp("tmp");
        // The manager is destroyed at the end of this block while the handle lives on, so the
        // record's memory must not depend on the manager.
        orphan = tmp.getKey("p", "k", nullptr);
    }
    EXPECT_EQ(orphan->alloc(4), molVaskKey_c::OK);
    delete orphan;
}

TEST(Socketbase, ClockAndHostName) {
    double t = TESSRAnet_socketbase_c::getTimeInSecs();
    // time() counts whole seconds, so the two readings can differ by almost a second even on the
    // same clock.
    EXPECT_NEAR(t, (double)time(nullptr), 2.0) << "the realtime clock, shared by every process";
    double t2 = TESSRAnet_socketbase_c::getTimeInSecs();
    EXPECT_GE(t2, t);
    char buf[256];
    EXPECT_EQ(TESSRAnet_socketbase_c::getHostName(buf, sizeof buf), 0);
    char real[256] = {0};
    // gethostname need not terminate a name it cuts short; the zeroed last byte, which it is not
    // given, does that.
    gethostname(real, sizeof real - 1);
    EXPECT_STREQ(buf, real);
    EXPECT_EQ(TESSRAnet_socketbase_c::getHostName(buf, 0), TESSRAnet_socketbase_c::FAILED);
}

TEST(Init, MayRunAgain) {
    EXPECT_EQ(TESSRAinit(), 0);
    EXPECT_EQ(TESSRAinit(), 0);
}

TEST(Udp, InitSendAddressAndNonBlockingReceive) {
    TESSRAnet_udp_c a, b;
    ASSERT_EQ(a.init(0), TESSRAnet_udp_c::OK);
    ASSERT_EQ(b.init(0), TESSRAnet_udp_c::OK);
    EXPECT_GT(b.getLocalPort(), 0);
    EXPECT_EQ(a.setSendAddress("127.0.0.1", b.getLocalPort()), TESSRAnet_udp_c::OK);
    // The send further down must still reach b, so a failed lookup has to leave the earlier
    // address in place.
    EXPECT_EQ(a.setSendAddress("no-such-host.invalid", 1), TESSRAnet_udp_c::FAILED);
    a.enableInstrumentation();
    EXPECT_EQ(b.makeNonBlocking(), TESSRAnet_udp_c::OK);
    b.enableInstrumentation();
    char buf[16];
    EXPECT_EQ(b.receive(buf, sizeof buf), TESSRAnet_udp_c::NON_BLOCKING_HAS_NO_DATA);
    EXPECT_EQ(a.send("ping", 4), TESSRAnet_udp_c::OK);
    int n = TESSRAnet_udp_c::NON_BLOCKING_HAS_NO_DATA;
    // Delivery is not immediate even on loopback. 200 tries with 5 ms pauses wait about a second
    // before giving up.
    for (int i = 0; i < 200 && n == TESSRAnet_udp_c::NON_BLOCKING_HAS_NO_DATA; ++i) {
        n = b.receive(buf, sizeof buf);
        if (n == TESSRAnet_udp_c::NON_BLOCKING_HAS_NO_DATA) usleep(5000);
    }
    EXPECT_EQ(n, 4);
    EXPECT_EQ(a.getPacketsSent(), 1);
    // The polls that found nothing are not counted.
    EXPECT_EQ(b.getPacketsReceived(), 1);
}

TEST(Mutex, LockUnlock) {
    TESSRAts_mutex_c m;
    EXPECT_EQ(m.lock(), 0);
    // EBUSY for the thread that holds the lock also shows that the mutex is not recursive; a
    // recursive one would let it in again.
    EXPECT_EQ(pthread_mutex_trylock(m.getMutex()), EBUSY);
    EXPECT_EQ(m.unlock(), 0);
}

}  // namespace
