/*
 * Packs ints, doubles, chars and raw bytes into a buffer and reads them back, keeping a pointer to
 * the caller's buffer rather than a copy. initPack or initUnpack sets the cursor pos to 0; fields
 * must then be read in the order they were packed, since no types are stored. A call that does not
 * fit returns FAILED and leaves pos unmoved.
 */
#include "TESSRAnet_datapack_c.h"

#include <cstdint>
#include <cstring>

#include "tessra_internal.h"

TESSRAnet_datapack_c::TESSRAnet_datapack_c() : wbuf(nullptr), rbuf(nullptr), size(0), pos(0) {}

int TESSRAnet_datapack_c::initPack(char* buf, int n) {
    // A rejected buffer also drops the earlier one, so later calls fail instead of using it.
    if (n < 0 || (!buf && n > 0)) {
        wbuf = nullptr;
        rbuf = nullptr;
        size = pos = 0;
        return FAILED;
    }
    wbuf = buf;
    rbuf = buf;
    size = n;
    pos = 0;
    return OK;
}

int TESSRAnet_datapack_c::initUnpack(const char* buf, int n) {
    // With wbuf null the pack methods fail, so a const buffer is never written.
    wbuf = nullptr;
    if (n < 0 || (!buf && n > 0)) {
        rbuf = nullptr;
        size = pos = 0;
        return FAILED;
    }
    rbuf = buf;
    size = n;
    pos = 0;
    return OK;
}

int TESSRAnet_datapack_c::packInt(int value) {
    if (!wbuf || size - pos < 4) return FAILED;
    tessra::putBE32(wbuf + pos, (uint32_t)value);
    pos += 4;
    return OK;
}

// The low 32 bits travel: with a 64-bit long, 4294967301 (2^32 + 5) is read back as 5.
int TESSRAnet_datapack_c::packLong(long value) { return packInt((int)(uint32_t)(unsigned long)value); }

int TESSRAnet_datapack_c::packDouble(double value) {
    if (!wbuf || size - pos < 8) return FAILED;
    uint64_t u;
    std::memcpy(&u, &value, 8);
    // High half first: 1.0 is 0x3FF0000000000000, so 0x3FF00000 goes at pos and 0 at pos + 4.
    tessra::putBE32(wbuf + pos, (uint32_t)(u >> 32));
    tessra::putBE32(wbuf + pos + 4, (uint32_t)u);
    pos += 8;
    return OK;
}

int TESSRAnet_datapack_c::packChar(char value) {
    if (!wbuf || size - pos < 1) return FAILED;
    wbuf[pos++] = value;
    return OK;
}

int TESSRAnet_datapack_c::pack(const void* bytes, int n) {
    if (n < 0 || !wbuf || size - pos < n || (!bytes && n > 0)) return FAILED;
    if (n > 0) std::memcpy(wbuf + pos, bytes, (size_t)n);
    pos += n;
    return OK;
}

int TESSRAnet_datapack_c::unpackInt(int* value) {
    // A failed read sets the output to 0; a null output skips the field.
    if (!rbuf || size - pos < 4) {
        if (value) *value = 0;
        return FAILED;
    }
    uint32_t u = tessra::getBE32(rbuf + pos);
    pos += 4;
    if (value) *value = (int)(int32_t)u;
    return OK;
}

int TESSRAnet_datapack_c::unpackLong(long* value) {
    int v;
    int r = unpackInt(&v);
    if (value) *value = r == OK ? (long)v : 0;  // sign-extends
    return r;
}

int TESSRAnet_datapack_c::unpackDouble(double* value) {
    if (!rbuf || size - pos < 8) {
        if (value) *value = 0;
        return FAILED;
    }
    uint64_t u = ((uint64_t)tessra::getBE32(rbuf + pos) << 32) | tessra::getBE32(rbuf + pos + 4);
    pos += 8;
    if (value) std::memcpy(value, &u, 8);
    return OK;
}

int TESSRAnet_datapack_c::unpackChar(char* value) {
    if (!rbuf || size - pos < 1) {
        if (value) *value = 0;
        return FAILED;
    }
    char c = rbuf[pos++];
    if (value) *value = c;
    return OK;
}

int TESSRAnet_datapack_c::unpack(void* bytes, int n) {
    // Unlike the typed reads, a failed unpack leaves the output untouched.
    if (n < 0 || !rbuf || size - pos < n || (!bytes && n > 0)) return FAILED;
    if (n > 0) std::memcpy(bytes, rbuf + pos, (size_t)n);
    pos += n;
    return OK;
}
