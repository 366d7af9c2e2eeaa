/*
 * Reads exact byte counts from a TCP stream and writes whole buffers to it. A read reports OK only
 * when all n bytes are in the caller's buffer; bytes taken from the socket by a read that could
 * not finish wait in pending. Pending thus comes before whatever the socket still holds, and a
 * read starts from it. Connecting again and destruction both go through close, which drops those
 * bytes with the descriptor.
 */
#include "TESSRAnet_tcpClient_c.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TESSRAnet_socketbase_c.h"
#include "tessra_internal.h"

namespace {
const int WRITE_STALL_MS = 30000;
const int PEEK_LIMIT = 64 * 1024;  // partial non-blocking reads above this are buffered
}  // namespace

TESSRAnet_tcpClient_c::TESSRAnet_tcpClient_c() : fd(-1) {}
// Takes over connectedFd: the destructor closes it.
TESSRAnet_tcpClient_c::TESSRAnet_tcpClient_c(int connectedFd) : fd(connectedFd) {}
TESSRAnet_tcpClient_c::~TESSRAnet_tcpClient_c() { close(); }

void TESSRAnet_tcpClient_c::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    pending.clear();
}

int TESSRAnet_tcpClient_c::connectToServer(const char* host, int port) {
    close();
    fd = TESSRAnet_socketbase_c::connectTcp(host, port);
    return fd >= 0 ? OK : FAILED;
}

int TESSRAnet_tcpClient_c::bytesAvailable() {
    if (fd < 0) return (int)pending.size();
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) n = 0;
    return (int)pending.size() + n;
}

int TESSRAnet_tcpClient_c::read(char* buf, int n, int mode) { return read(buf, n, mode, -1); }

int TESSRAnet_tcpClient_c::read(char* buf, int n, int mode, int timeoutMs) {
    if (n <= 0) return OK;
    if (!buf) return FAILED;
    size_t need = (size_t)n;
    if (pending.size() >= need) {
        std::memcpy(buf, pending.data(), need);
        pending.erase(0, need);
        return OK;
    }
    if (fd < 0) return FAILED;
    size_t have = pending.size();
    if (mode == NON_BLOCKING) {
        // Peeking leaves a short answer in the socket. With n = 100 and 30 bytes pending, 70 are
        // wanted; if 50 have come, nothing is consumed and the caller can ask again.
        size_t want = need - have;
        std::string peek(want, '\0');
        ssize_t r;
        do {
            r = ::recv(fd, &peek[0], want, MSG_PEEK | MSG_DONTWAIT);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return CONNECTION_CLOSED;
        if (r < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? NON_BLOCKING_HAS_NO_DATA : FAILED;
        if ((size_t)r < want) {
            // The receive buffer may never hold this much at once, so peeking alone might never
            // succeed. For n = 100000 with 40000 there, those move to pending, and the next call
            // wants 60000, few enough to peek for.
            if (want > (size_t)PEEK_LIMIT) {
                // Too big to wait for by peeking: keep the bytes inside.
                ssize_t got = ::recv(fd, &peek[0], (size_t)r, MSG_DONTWAIT);
                if (got > 0) pending.append(peek.data(), (size_t)got);
            }
            return NON_BLOCKING_HAS_NO_DATA;
        }
        // All there: take them for real.
        std::memcpy(buf, pending.data(), have);
        size_t done = 0;
        while (done < want) {
            ssize_t g = ::recv(fd, buf + have + done, want - done, MSG_DONTWAIT);
            if (g > 0) {
                done += (size_t)g;
                continue;
            }
            if (g < 0 && errno == EINTR) continue;
            // Cannot happen after a successful peek; keep what we took.
            pending.append(buf + have, done);
            return FAILED;
        }
        // Cleared only now: the failure exit above appends behind the first have bytes, which must
        // still be in pending to keep stream order.
        pending.clear();
        return OK;
    }
    // BLOCKING
    std::memcpy(buf, pending.data(), have);
    // From here buf holds the old pending bytes too, so each failing exit puts back all of buf up
    // to done, not just the new part.
    size_t done = have;
    pending.clear();
    // One deadline covers the whole read, however many pieces it arrives in; -1 waits without
    // limit.
    const long long deadline = timeoutMs < 0 ? -1 : tessra::nowMs() + timeoutMs;
    while (done < need) {
        if (deadline >= 0) {
            const long long left = deadline - tessra::nowMs();
            if (left <= 0 || TESSRAnet_socketbase_c::waitReadable(fd, (int)left) == 0) {
                pending.assign(buf, done);  // keep what arrived
                return TIMED_OUT;
            }
        }
        ssize_t g = ::recv(fd, buf + done, need - done, 0);
        if (g > 0) {
            done += (size_t)g;
            continue;
        }
        if (g < 0 && errno == EINTR) continue;
        pending.assign(buf, done);  // keep what arrived
        return g == 0 ? CONNECTION_CLOSED : FAILED;
    }
    return OK;
}

int TESSRAnet_tcpClient_c::write(const char* buf, int n, int mode) {
    if (n <= 0) return OK;
    if (fd < 0 || !buf) return FAILED;
    size_t done = 0;
    // Only the first send may decline. Once it takes a part, say 600 of 1000 bytes, sendAll sends
    // the other 400, so NON_BLOCKING_HAS_NO_DATA means nothing went out and the whole buffer can
    // be offered again.
    if (mode == NON_BLOCKING) {
        ssize_t s;
        do {
            s = ::send(fd, buf, (size_t)n, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (s < 0 && errno == EINTR);
        if (s < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return NON_BLOCKING_HAS_NO_DATA;
            return (errno == EPIPE || errno == ECONNRESET) ? CONNECTION_CLOSED : FAILED;
        }
        done = (size_t)s;
    }
    int r = tessra::sendAll(fd, buf + done, (size_t)n - done, WRITE_STALL_MS);
    if (r == 0) return OK;
    return r == -2 ? CONNECTION_CLOSED : FAILED;
}
