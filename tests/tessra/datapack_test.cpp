// The packer: one byte order (big-endian), exact sizes, bounds-checked unpack.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TESSRAnet_datapack_c.h"

namespace {

using P = TESSRAnet_datapack_c;

// Runs the packer through a table of values and through a few hand-written edge cases. Each row
// ties a pack call to an unpack check and to the exact bytes expected between them, and cases()
// builds the rows afresh for each caller. One test gives the rows a buffer of exactly the right
// size, another gives them one byte less. The remaining tests cover short or refused input and a
// record of mixed types. A packer works on a buffer owned by the test, which initPack or
// initUnpack must set before values go in or out.
struct Case {
    const char* name;
    std::function<int(P&)> pack;
    std::function<bool(P&)> unpackAndCheck;  // true when the value came back
    std::vector<unsigned char> bytes;         // the exact encoding
};

// The byte lists are worked out by hand, not taken from the packer. For -1234.0625 the sign and
// the exponent 1023 + 10 give c09, and the fraction bits give 3484, hence c0 93 48 40. The length
// of a list also sets the buffer size in both loops, so a row with a wrong length fails.
std::vector<Case> cases() {
    return {
        {"int", [](P& p) { return p.packInt(0x01020304); },
         [](P& p) { int v = 0; return p.unpackInt(&v) == P::OK && v == 0x01020304; },
         {1, 2, 3, 4}},
        {"negative int", [](P& p) { return p.packInt(-2); },
         [](P& p) { int v = 0; return p.unpackInt(&v) == P::OK && v == -2; },
         {0xff, 0xff, 0xff, 0xfe}},
        {"int min", [](P& p) { return p.packInt(INT_MIN); },
         [](P& p) { int v = 0; return p.unpackInt(&v) == P::OK && v == INT_MIN; },
         {0x80, 0, 0, 0}},
        {"long", [](P& p) { return p.packLong(123456789L); },
         [](P& p) { long v = 0; return p.unpackLong(&v) == P::OK && v == 123456789L; },
         {0x07, 0x5b, 0xcd, 0x15}},
        // A Counter32 above 2^31 comes back sign-extended (documented).
        {"long sign-extends", [](P& p) { return p.packLong(0xFFFFFFF0L); },
         [](P& p) { long v = 0; return p.unpackLong(&v) == P::OK && v == -16 && (uint32_t)v == 0xFFFFFFF0u; },
         {0xff, 0xff, 0xff, 0xf0}},
        {"double", [](P& p) { return p.packDouble(1.5); },
         [](P& p) { double v = 0; return p.unpackDouble(&v) == P::OK && v == 1.5; },
         {0x3f, 0xf8, 0, 0, 0, 0, 0, 0}},
        {"negative double", [](P& p) { return p.packDouble(-1234.0625); },
         [](P& p) { double v = 0; return p.unpackDouble(&v) == P::OK && v == -1234.0625; },
         {0xc0, 0x93, 0x48, 0x40, 0, 0, 0, 0}},
        {"char", [](P& p) { return p.packChar('\xA5'); },
         [](P& p) { char v = 0; return p.unpackChar(&v) == P::OK && v == '\xA5'; },
         {0xa5}},
        {"raw bytes", [](P& p) { return p.pack("a\0b", 3); },
         [](P& p) { char v[3] = {1, 1, 1}; return p.unpack(v, 3) == P::OK && std::memcmp(v, "a\0b", 3) == 0; },
         {'a', 0, 'b'}},
        {"zero raw bytes", [](P& p) { return p.pack("", 0); },
         [](P& p) { char v = 7; return p.unpack(&v, 0) == P::OK && v == 7; },
         {}},
    };
}

TEST(Datapack, RoundTripOfEveryTypeWithExactBytes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The longest encoding has 8 bytes, so the guard byte at index bytes.size() still lies
        // inside the array.
        char buf[16];
        // No row's encoding contains 0x55, so a byte that still holds it was not written.
        std::memset(buf, 0x55, sizeof buf);
        P p;
        ASSERT_EQ(p.initPack(buf, (int)c.bytes.size()), P::OK);
        ASSERT_EQ(c.pack(p), P::OK);
        EXPECT_EQ(p.getPosition(), (int)c.bytes.size());
        if (!c.bytes.empty()) {
            EXPECT_EQ(std::memcmp(buf, c.bytes.data(), c.bytes.size()), 0);
        }
        EXPECT_EQ((unsigned char)buf[c.bytes.size()], 0x55) << "wrote past the end";
        // A second object reads the bytes back, so no position or mode left from packing can help
        // it.
        P u;
        ASSERT_EQ(u.initUnpack(buf, (int)c.bytes.size()), P::OK);
        EXPECT_TRUE(c.unpackAndCheck(u));
        EXPECT_EQ(u.getRemaining(), 0);
    }
}

TEST(Datapack, PackPastTheEndFailsAndWritesNothing) {
    for (const Case& c : cases()) {
        // An empty encoding has no size one byte short of it; the capacity below would become -1.
        if (c.bytes.empty()) continue;
        SCOPED_TRACE(c.name);
        // The buffer is two bytes larger than the capacity the packer is told. A 4-byte int gets
        // capacity 3 in a 5-byte block, so a stray write shows up as a changed byte inside owned
        // memory.
        std::vector<char> buf(c.bytes.size() + 1, 0x55);
        P p;
        ASSERT_EQ(p.initPack(buf.data(), (int)c.bytes.size() - 1), P::OK);
        EXPECT_EQ(c.pack(p), P::FAILED);
        EXPECT_EQ(p.getPosition(), 0);
        for (char b : buf) EXPECT_EQ((unsigned char)b, 0x55);
    }
}

// Unpacking from a buffer one byte short fails, leaves the output at 0 and
// never reads beyond the buffer (the buffer is an exactly sized heap block,
// so AddressSanitizer catches any over-read).
TEST(Datapack, UnpackPastTheEndFailsWithoutReadingPastTheBuffer) {
    const int sizes[] = {1, 4, 8};
    for (int full : sizes) {
        for (int have = 0; have < full; ++have) {
            SCOPED_TRACE(std::to_string(full) + " bytes wanted, " + std::to_string(have) + " there");
            std::unique_ptr<char[]> buf(new char[(size_t)have]);  // exactly sized (new char[0] is valid)
            // The filler is nonzero, so a value put together from the bytes that are there could
            // not pass for the expected 0.
            std::memset(buf.get(), 0x7f, (size_t)have);
            P u;
            ASSERT_EQ(u.initUnpack(buf.get(), have), P::OK);
            if (full == 1) {
                char c = 9;
                EXPECT_EQ(u.unpackChar(&c), P::FAILED);
                EXPECT_EQ(c, 0);
            } else if (full == 4) {
                // Starting at 9 shows that the 0 seen after the failure was stored by the call.
                int i = 9;
                long l = 9;
                EXPECT_EQ(u.unpackInt(&i), P::FAILED);
                EXPECT_EQ(i, 0);
                // This also depends on the failed unpackInt having left the position alone, as
                // both calls start at byte 0.
                EXPECT_EQ(u.unpackLong(&l), P::FAILED);
                EXPECT_EQ(l, 0);
            } else {
                double d = 9;
                EXPECT_EQ(u.unpackDouble(&d), P::FAILED);
                EXPECT_EQ(d, 0);
            }
            char raw[8];
            EXPECT_EQ(u.unpack(raw, have + 1), P::FAILED);
            EXPECT_EQ(u.getPosition(), 0);
        }
    }
    P u;
    char b[4] = {0, 0, 0, 1};
    u.initUnpack(b, 4);
    char raw[4];
    EXPECT_EQ(u.unpack(raw, -1), P::FAILED);
    // The object still had four readable bytes from the earlier init. The failed one must drop
    // them, or the next unpackInt would succeed with 1.
    EXPECT_EQ(u.initUnpack(nullptr, 4), P::FAILED);
    int v = 5;
    EXPECT_EQ(u.unpackInt(&v), P::FAILED) << "a failed init leaves nothing to unpack";
}

TEST(Datapack, MixedRecordAndSizes) {
    EXPECT_EQ(P::sizeof_int(3), 12);
    // A long takes four bytes when packed, whatever sizeof(long) is on the platform.
    EXPECT_EQ(P::sizeof_long(3), 12);
    EXPECT_EQ(P::sizeof_double(3), 24);
    EXPECT_EQ(P::sizeof_char(3), 3);
    // The event record of Part 1.107: double, int32 n, n bytes.
    const char* text = "link down";
    // The terminator travels with the text: 9 characters give n = 10 and a record of 8 + 4 + 10 =
    // 22 bytes.
    int n = (int)std::strlen(text) + 1;
    int size = P::sizeof_double(1) + P::sizeof_int(1) + P::sizeof_char(n);
    std::vector<char> buf((size_t)size);
    P p;
    p.initPack(buf.data(), size);
    ASSERT_EQ(p.packDouble(1700000000.25), P::OK);
    ASSERT_EQ(p.packInt(n), P::OK);
    ASSERT_EQ(p.pack(text, n), P::OK);
    EXPECT_EQ(p.getRemaining(), 0);
    P u;
    u.initUnpack(buf.data(), size);
    double t;
    int m;
    char out[32];
    ASSERT_EQ(u.unpackDouble(&t), P::OK);
    ASSERT_EQ(u.unpackInt(&m), P::OK);
    // The length read from the record must be checked before it sizes the copy into out.
    ASSERT_EQ(m, n);
    ASSERT_EQ(u.unpack(out, m), P::OK);
    EXPECT_EQ(t, 1700000000.25);
    EXPECT_STREQ(out, text);
}

}  // namespace
