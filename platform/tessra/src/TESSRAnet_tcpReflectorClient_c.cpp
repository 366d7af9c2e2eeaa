#include "TESSRAnet_tcpReflectorClient_c.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "TESSRAnet_socketbase_c.h"
#include "tessra_internal.h"

namespace {
const int WRITE_STALL_MS = 30000;
}

TESSRAnet_tcpReflectorClient_c::TESSRAnet_tcpReflectorClient_c()
    : fd(-1), closedByPeer(0), maxMessage(MAX_MESSAGE_SIZE), inpos(0) {}
TESSRAnet_tcpReflectorClient_c::TESSRAnet_tcpReflectorClient_c(int connectedFd)
    : fd(connectedFd), closedByPeer(0), maxMessage(MAX_MESSAGE_SIZE), inpos(0) {}

void TESSRAnet_tcpReflectorClient_c::setMaxMessageSize(int bytes) {
    maxMessage = (bytes >= 0 && bytes < MAX_MESSAGE_SIZE) ? bytes : MAX_MESSAGE_SIZE;
}
TESSRAnet_tcpReflectorClient_c::~TESSRAnet_tcpReflectorClient_c() { close(); }

void TESSRAnet_tcpReflectorClient_c::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    closedByPeer = 0;
    inbuf.clear();
    inpos = 0;
}

int TESSRAnet_tcpReflectorClient_c::connectToServer(const char* host, int port) {
    close();
    fd = TESSRAnet_socketbase_c::connectTcp(host, port);
    return fd >= 0 ? OK : FAILED;
}

int TESSRAnet_tcpReflectorClient_c::write(const char* buf, int* len) {
    if (!len) return FAILED;
    return writeMessage(buf, *len, WRITE_STALL_MS);
}

int TESSRAnet_tcpReflectorClient_c::writeMessage(const char* buf, int len, int stallMs) {
    if (len < 0 || len > MAX_MESSAGE_SIZE) return PROTOCOL_ERROR;
    if (!buf && len > 0) return FAILED;
    if (fd < 0 || closedByPeer) return fd < 0 ? FAILED : CONNECTION_CLOSED;
    int r;
    if (len <= 65536) {
        char tmp[4 + 65536];
        tessra::putBE32(tmp, (uint32_t)len);
        if (len) std::memcpy(tmp + 4, buf, (size_t)len);
        r = tessra::sendAll(fd, tmp, (size_t)len + 4, stallMs);
    } else {
        char h[4];
        tessra::putBE32(h, (uint32_t)len);
        r = tessra::sendAll(fd, h, 4, stallMs);
        if (r == 0) r = tessra::sendAll(fd, buf, (size_t)len, stallMs);
    }
    if (r == 0) return OK;
    // A half-sent frame would put the stream out of step: shut the link.
    ::shutdown(fd, SHUT_RDWR);
    closedByPeer = 1;
    return r == -2 ? CONNECTION_CLOSED : FAILED;
}

// Reads what the socket has (waiting up to waitMs for the first byte when
// waitMs > 0). 1 got data, 0 nothing, -1 end-of-stream, -2 error.
int TESSRAnet_tcpReflectorClient_c::fillBuffer(int waitMs) {
    if (fd < 0) return -2;
    if (closedByPeer) return -1;
    if (waitMs != 0) {
        int w = TESSRAnet_socketbase_c::waitReadable(fd, waitMs);
        if (w == 0) return 0;
        if (w < 0) return -2;
    }
    if (inpos > 0 && inpos == inbuf.size()) {
        inbuf.clear();
        inpos = 0;
    } else if (inpos > (1u << 20) && inpos * 2 > inbuf.size()) {
        inbuf.erase(0, inpos);
        inpos = 0;
    }
    int got = 0;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            inbuf.append(chunk, (size_t)n);
            got = 1;
            if ((size_t)n < sizeof chunk) break;
            // Do not swallow unbounded input in one go.
            if (inbuf.size() - inpos > (size_t)maxMessage + 4) break;
            continue;
        }
        if (n == 0) {
            closedByPeer = 1;
            return got ? 1 : -1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        closedByPeer = 1;
        return got ? 1 : -2;
    }
    return got;
}

int TESSRAnet_tcpReflectorClient_c::takeMessage(char** buf, int* len) {
    size_t avail = inbuf.size() - inpos;
    if (avail < 4) return NON_BLOCKING_HAS_NO_DATA;
    uint32_t L = tessra::getBE32(inbuf.data() + inpos);
    if (L > (uint32_t)maxMessage) {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        closedByPeer = 1;
        inbuf.clear();
        inpos = 0;
        return PROTOCOL_ERROR;
    }
    if (avail < 4 + (size_t)L) return NON_BLOCKING_HAS_NO_DATA;
    char* m = new (std::nothrow) char[(size_t)L + 1];
    if (!m) return MEM_ALLOC_ERR;
    if (L) std::memcpy(m, inbuf.data() + inpos + 4, L);
    m[L] = 0;
    inpos += 4 + (size_t)L;
    *buf = m;
    *len = (int)L;
    return OK;
}

int TESSRAnet_tcpReflectorClient_c::hasBufferedMessage() const {
    size_t avail = inbuf.size() - inpos;
    if (avail < 4) return 0;
    uint32_t L = tessra::getBE32(inbuf.data() + inpos);
    return L <= (uint32_t)maxMessage && avail >= 4 + (size_t)L;
}

int TESSRAnet_tcpReflectorClient_c::hasPartialMessage() const {
    size_t avail = inbuf.size() - inpos;
    return avail > 0 && !hasBufferedMessage();
}

int TESSRAnet_tcpReflectorClient_c::read(char** buf, int* len, int mode, int timeoutMs) {
    if (!buf || !len) return FAILED;
    *buf = nullptr;
    *len = 0;
    if (fd < 0) return FAILED;
    long long deadline = timeoutMs >= 0 ? tessra::nowMs() + timeoutMs : 0;
    for (;;) {
        int r = takeMessage(buf, len);
        if (r != NON_BLOCKING_HAS_NO_DATA) return r;
        if (closedByPeer) return CONNECTION_CLOSED;
        int wait = 0;
        if (mode != NON_BLOCKING) {
            if (timeoutMs < 0) {
                wait = -1;
            } else {
                long long left = deadline - tessra::nowMs();
                if (left <= 0) return TIMED_OUT;
                wait = (int)left;
            }
        }
        int f = fillBuffer(wait);
        if (f == 1) continue;
        if (f == -1) {
            r = takeMessage(buf, len);
            return r == NON_BLOCKING_HAS_NO_DATA ? CONNECTION_CLOSED : r;
        }
        if (f == -2) return FAILED;
        if (mode == NON_BLOCKING) return NON_BLOCKING_HAS_NO_DATA;
    }
}
