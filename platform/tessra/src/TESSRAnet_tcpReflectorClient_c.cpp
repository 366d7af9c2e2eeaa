#include "TESSRAnet_tcpReflectorClient_c.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "TESSRAnet_socketbase_c.h"
#include "tessra_internal.h"

namespace {
const int WRITE_STALL_MS = 30000;
// Bytes one read of the socket asks for: many small messages at once.
const size_t READ_CHUNK = 64u << 10;
// An emptied buffer larger than this is given back, so that one large
// message does not keep its size reserved for the life of the link.
const size_t KEEP_CAPACITY = 256u << 10;
}  // namespace

TESSRAnet_tcpReflectorClient_c::TESSRAnet_tcpReflectorClient_c() : TESSRAnet_tcpReflectorClient_c(-1) {}
TESSRAnet_tcpReflectorClient_c::TESSRAnet_tcpReflectorClient_c(int connectedFd)
    : fd(connectedFd),
      closedByPeer(0),
      maxMessage(MAX_MESSAGE_SIZE),
      socketDrained(false),
      inCap(0),
      inBegin(0),
      inEnd(0) {}

void TESSRAnet_tcpReflectorClient_c::setMaxMessageSize(int bytes) {
    maxMessage = (bytes >= 0 && bytes < MAX_MESSAGE_SIZE) ? bytes : MAX_MESSAGE_SIZE;
}
TESSRAnet_tcpReflectorClient_c::~TESSRAnet_tcpReflectorClient_c() { close(); }

void TESSRAnet_tcpReflectorClient_c::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    closedByPeer = 0;
    socketDrained = false;
    in.reset();
    inCap = inBegin = inEnd = 0;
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

// Makes room for one READ_CHUNK after the buffered bytes: forgets handed-out
// bytes, moves the rest to the front once they are the smaller part, and
// grows with what has arrived, never to a length announced up front. False
// when no memory is left.
bool TESSRAnet_tcpReflectorClient_c::makeRoom() {
    if (inBegin == inEnd) {
        inBegin = inEnd = 0;
        if (inCap > KEEP_CAPACITY) {
            in.reset();
            inCap = 0;
        }
    }
    if (inCap - inEnd >= READ_CHUNK) return true;
    size_t live = buffered();
    if (inBegin >= live && inCap - live >= READ_CHUNK) {
        std::memmove(in.get(), in.get() + inBegin, live);
        inBegin = 0;
        inEnd = live;
        return true;
    }
    size_t cap = std::max(inCap * 2, live + READ_CHUNK);
    std::unique_ptr<char[]> bigger(new (std::nothrow) char[cap]);
    if (!bigger) return false;
    if (live) std::memcpy(bigger.get(), in.get() + inBegin, live);
    in = std::move(bigger);
    inCap = cap;
    inBegin = 0;
    inEnd = live;
    return true;
}

// Reads what the socket has straight into the buffer (waiting up to waitMs
// for the first byte when waitMs != 0). 1 got data, 0 nothing, -1
// end-of-stream, -2 error, -3 no memory for the buffer.
int TESSRAnet_tcpReflectorClient_c::fillBuffer(int waitMs) {
    if (fd < 0) return -2;
    if (closedByPeer) return -1;
    if (waitMs != 0) {
        int w = TESSRAnet_socketbase_c::waitReadable(fd, waitMs);
        if (w == 0) return 0;
        if (w < 0) return -2;
    }
    int got = 0;
    socketDrained = false;
    for (;;) {
        if (!makeRoom()) return got ? 1 : -3;
        size_t room = inCap - inEnd;
        ssize_t n = ::recv(fd, in.get() + inEnd, room, MSG_DONTWAIT);
        if (n > 0) {
            inEnd += (size_t)n;
            got = 1;
            // A short read emptied the socket: asking again would only
            // hear that it is empty.
            if ((size_t)n < room) {
                socketDrained = true;
                break;
            }
            // Do not swallow unbounded input in one go.
            if (buffered() > (size_t)maxMessage + 4) break;
            continue;
        }
        if (n == 0) {
            closedByPeer = 1;
            return got ? 1 : -1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            socketDrained = true;
            break;
        }
        closedByPeer = 1;
        return got ? 1 : -2;
    }
    return got;
}

// The whole message at the front of the buffer, left in place.
int TESSRAnet_tcpReflectorClient_c::findMessage(const char** msg, int* len) {
    size_t avail = buffered();
    if (avail < 4) return NON_BLOCKING_HAS_NO_DATA;
    uint32_t L = tessra::getBE32(in.get() + inBegin);
    if (L > (uint32_t)maxMessage) {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        closedByPeer = 1;
        inBegin = inEnd = 0;
        return PROTOCOL_ERROR;
    }
    if (avail < 4 + (size_t)L) return NON_BLOCKING_HAS_NO_DATA;
    *msg = in.get() + inBegin + 4;
    *len = (int)L;
    return OK;
}

void TESSRAnet_tcpReflectorClient_c::consumeMessage() {
    const char* m;
    int L;
    if (findMessage(&m, &L) == OK) inBegin += 4 + (size_t)L;
}

int TESSRAnet_tcpReflectorClient_c::hasBufferedMessage() const {
    size_t avail = buffered();
    if (avail < 4) return 0;
    uint32_t L = tessra::getBE32(in.get() + inBegin);
    return L <= (uint32_t)maxMessage && avail >= 4 + (size_t)L;
}

int TESSRAnet_tcpReflectorClient_c::hasPartialMessage() const {
    return buffered() > 0 && !hasBufferedMessage();
}

int TESSRAnet_tcpReflectorClient_c::hasUnreadInput() const {
    if (fd < 0 || closedByPeer || !socketDrained) return 1;
    if (buffered() < 4) return 0;
    uint32_t L = tessra::getBE32(in.get() + inBegin);
    return L > (uint32_t)maxMessage || buffered() >= 4 + (size_t)L;
}

int TESSRAnet_tcpReflectorClient_c::read(char** buf, int* len, int mode, int timeoutMs) {
    if (!buf || !len) return FAILED;
    *buf = nullptr;
    *len = 0;
    const char* m = nullptr;
    int L = 0;
    int r = nextMessage(&m, &L, mode, timeoutMs);
    if (r != OK) return r;
    char* copy = new (std::nothrow) char[(size_t)L + 1];
    if (!copy) return MEM_ALLOC_ERR;
    if (L) std::memcpy(copy, m, (size_t)L);
    copy[L] = 0;
    consumeMessage();
    *buf = copy;
    *len = L;
    return OK;
}

int TESSRAnet_tcpReflectorClient_c::peekMessage(const char** msg, int* len) {
    if (!msg || !len) return FAILED;
    *msg = nullptr;
    *len = 0;
    return nextMessage(msg, len, NON_BLOCKING, -1);
}

int TESSRAnet_tcpReflectorClient_c::nextMessage(const char** msg, int* len, int mode, int timeoutMs) {
    if (fd < 0) return FAILED;
    long long deadline = timeoutMs >= 0 ? tessra::nowMs() + timeoutMs : 0;
    for (;;) {
        int r = findMessage(msg, len);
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
            r = findMessage(msg, len);
            return r == NON_BLOCKING_HAS_NO_DATA ? CONNECTION_CLOSED : r;
        }
        if (f == -2) return FAILED;
        if (f == -3) return MEM_ALLOC_ERR;
        if (mode == NON_BLOCKING) return NON_BLOCKING_HAS_NO_DATA;
    }
}
