// Private helpers of the toolkit stand-in (not installed, not public).
#ifndef TESSRA_INTERNAL_H
#define TESSRA_INTERNAL_H

#include <cstdint>
#include <string>

namespace tessra {

inline void putBE32(char* p, uint32_t v) {
    p[0] = (char)(v >> 24);
    p[1] = (char)(v >> 16);
    p[2] = (char)(v >> 8);
    p[3] = (char)v;
}
inline uint32_t getBE32(const char* p) {
    const unsigned char* u = (const unsigned char*)p;
    return ((uint32_t)u[0] << 24) | ((uint32_t)u[1] << 16) | ((uint32_t)u[2] << 8) | (uint32_t)u[3];
}

// Milliseconds on a monotonic clock.
long long nowMs();

// Sends all len bytes (MSG_NOSIGNAL), waiting for writability; gives up
// when no byte moves for stallMs. 0 OK, -1 error, -2 peer gone (EPIPE/ECONNRESET).
int sendAll(int fd, const char* buf, size_t len, int stallMs);

// Appends the message frame header for len to out.
void appendFrame(std::string& out, const char* body, int len);

// Sets O_NONBLOCK on or off.
int setNonBlocking(int fd, bool on);

// Resolves host (IPv4). Returns 0 and fills *addr (network order) or -1.
int resolveIPv4(const char* host, uint32_t* addr);

}  // namespace tessra

#endif

#ifndef TESSRA_INTERNAL_PATHKEY
#define TESSRA_INTERNAL_PATHKEY
namespace tessra {

// A (path, key) pair inside a keyhub message: int32 pathLen, path (ending in
// NUL when pathLen > 0), int32 keyLen (>= 1), key (ending in NUL). A name
// with a NUL before its end is malformed: stored under its text up to the
// NUL but passed on whole, two different names would meet in one entry.
struct PathKey {
    const char* path;  // "" when pathLen is 0
    int pathLen;       // as on the wire (counts the NUL)
    const char* key;
    int keyLen;
    const char* raw;   // start of the encoded pair
    int rawLen;        // its size on the wire
};

// True when name[0..length) ends in its only NUL.
inline bool isNulEnded(const char* name, int length) {
    return length >= 1 && std::char_traits<char>::find(name, (size_t)length, '\0') == name + length - 1;
}

// Parses a pair at buf[*off..len); advances *off. False when malformed.
inline bool parsePathKey(const char* buf, int len, int* off, PathKey* pk) {
    int o = *off;
    if (len - o < 4) return false;
    int pl = (int)(int32_t)getBE32(buf + o);
    o += 4;
    if (pl < 0 || pl > len - o) return false;
    if (pl > 0 && !isNulEnded(buf + o, pl)) return false;
    pk->path = pl > 0 ? buf + o : "";
    pk->pathLen = pl;
    o += pl;
    if (len - o < 4) return false;
    int kl = (int)(int32_t)getBE32(buf + o);
    o += 4;
    if (kl < 1 || kl > len - o || !isNulEnded(buf + o, kl)) return false;
    pk->key = buf + o;
    pk->keyLen = kl;
    o += kl;
    pk->raw = buf + *off;
    pk->rawLen = o - *off;
    *off = o;
    return true;
}

// Appends an encoded pair (path may be null: pathLen 0).
inline void appendPathKey(std::string& out, const char* path, const char* key) {
    char b[4];
    int pl = path ? (int)std::char_traits<char>::length(path) + 1 : 0;
    putBE32(b, (uint32_t)pl);
    out.append(b, 4);
    if (pl) out.append(path, (size_t)pl);
    int kl = (int)std::char_traits<char>::length(key) + 1;
    putBE32(b, (uint32_t)kl);
    out.append(b, 4);
    out.append(key, (size_t)kl);
}

inline void appendBE32(std::string& out, int v) {
    char b[4];
    putBE32(b, (uint32_t)v);
    out.append(b, 4);
}

}  // namespace tessra
#endif
