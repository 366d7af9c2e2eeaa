/*
 * Wraps IPv4 TCP sockets: resolving names, connecting and listening, waiting for input, and
 * sending whole buffers within time limits. Waits are measured on the monotonic clock, so setting
 * the system time does not stretch or cut them. connectTcp and listenTcp first pass their target
 * through the test hooks, then check the port and open the socket. connectTcp returns a blocking
 * descriptor and listenTcp a non-blocking one; both give -1 on failure, having closed what they
 * opened.
 */
#include "TESSRAnet_socketbase_c.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "TESSRAtest_hooks.h"
#include "tessra_internal.h"

bool TESSRAtest_getLocalHostNameOverride(std::string* out);
void TESSRAtest_recordBound(int requestedPort, int boundPort);

namespace {
bool isLocalHostName(const char* host);
// Connections the kernel completes before the server takes them: a burst
// that overflows it has its connects wait a second for a SYN resent.
const int LISTEN_BACKLOG = 4096;
}

namespace tessra {

// Suited to measuring intervals, not to telling the date; getTimeInSecs gives wall-clock time.
long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Returns 0 when all is sent, -2 when the peer is gone and -1 on a stall or other error. stallMs
// limits each wait for buffer space, not the whole transfer, so a slow reader that keeps taking
// bytes can make it last much longer.
int sendAll(int fd, const char* buf, size_t len, int stallMs) {
    size_t done = 0;
    while (done < len) {
        // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE that could end
        // the process. MSG_DONTWAIT keeps send from blocking even on a blocking descriptor,
        // leaving the waiting to poll and its limit.
        ssize_t n = ::send(fd, buf + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            int r = ::poll(&p, 1, stallMs);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return -1;  // stalled or error
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
                // If the socket is also writable, the loop goes back to send, whose errno then
                // tells what went wrong.
                if (!(p.revents & POLLOUT)) return -2;
            }
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) return -2;
        return -1;
    }
    return 0;
}

// A negative len is still written as the length but adds no body, so callers must pass 0 or more.
void appendFrame(std::string& out, const char* body, int len) {
    char h[4];
    putBE32(h, (uint32_t)len);
    out.append(h, 4);
    if (len > 0) out.append(body, (size_t)len);
}

int setNonBlocking(int fd, bool on) {
    int fl = fcntl(fd, F_GETFL, 0);
    if (fl < 0) return -1;
    // Changes the one flag and keeps the others, which is why they are read first.
    fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl);
}

// Stores the address in network byte order. A dotted address is taken as it is, without asking the
// resolver; on failure addr is not written.
int resolveIPv4(const char* host, uint32_t* addr) {
    if (!host || !*host) return -1;
    struct in_addr a;
    if (inet_pton(AF_INET, host, &a) == 1) {
        *addr = a.s_addr;
        return 0;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
        *addr = ((struct sockaddr_in*)res->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(res);
        return 0;
    }
    // The local host name (real or overridden) falls back to loopback.
    if (isLocalHostName(host)) {
        *addr = htonl(INADDR_LOOPBACK);
        return 0;
    }
    return -1;
}

}  // namespace tessra

int TESSRAnet_socketbase_c::getHostName(char* buf, int len) {
    if (!buf || len <= 0) return FAILED;
    std::string over;
    if (TESSRAtest_getLocalHostNameOverride(&over)) {
        // strncpy adds no 0 when it cuts a name short, so the last byte is set by hand: len 4
        // turns "tessra" into "tes".
        std::strncpy(buf, over.c_str(), (size_t)len - 1);
        buf[len - 1] = 0;
        return OK;
    }
    char name[256];
    if (gethostname(name, sizeof name) != 0) {
        buf[0] = 0;
        return FAILED;
    }
    name[sizeof name - 1] = 0;
    std::strncpy(buf, name, (size_t)len - 1);
    buf[len - 1] = 0;
    return OK;
}

double TESSRAnet_socketbase_c::getTimeInSecs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

namespace {

// Accepts the overridden name as well as the real one, because getHostName returns the override
// when there is one.
bool isLocalHostName(const char* host) {
    char local[256];
    TESSRAnet_socketbase_c::getHostName(local, sizeof local);
    char real[256] = {0};
    gethostname(real, sizeof real - 1);
    return std::strcmp(host, local) == 0 || std::strcmp(host, real) == 0 || std::strcmp(host, "localhost") == 0;
}

// Connects to addr:port within timeoutMs. The descriptor or -1.
int connectAddr(uint32_t addr, int port, int timeoutMs) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = addr;
    int r = ::connect(fd, (struct sockaddr*)&sa, sizeof sa);
    // A non-blocking connect normally reports EINPROGRESS and goes on in the background; any other
    // error is final.
    if (r != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    if (r != 0) {
        long long deadline = tessra::nowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            struct pollfd p = {fd, POLLOUT, 0};
            // Worked out again on every pass, so interrupted polls do not extend the limit. A
            // negative timeoutMs counts as 0.
            long long left = deadline - tessra::nowMs();
            if (left < 0) left = 0;
            int pr = ::poll(&p, 1, (int)left);
            if (pr < 0 && errno == EINTR) continue;
            if (pr <= 0) {
                ::close(fd);
                return -1;
            }
            break;
        }
        // Writable means the attempt has ended, not that it succeeded; SO_ERROR holds the outcome,
        // such as a refused connection.
        int err = 0;
        socklen_t el = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    tessra::setNonBlocking(fd, false);
    int one = 1;
    // Sends small messages at once instead of holding them back to be merged with later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

int TESSRAnet_socketbase_c::connectTcp(const char* host, int port, int timeoutMs) {
    if (!host) return -1;
    char h[256];
    std::strncpy(h, host, sizeof h - 1);
    h[sizeof h - 1] = 0;
    // Works on a copy because the hook may rewrite both host and port; the port range is therefore
    // checked afterwards.
    TESSRAtest_applyConnectMap(h, sizeof h, &port);
    if (port <= 0 || port > 65535) return -1;
    uint32_t addr;
    if (tessra::resolveIPv4(h, &addr) != 0) return -1;
    long long start = tessra::nowMs();
    int fd = connectAddr(addr, port, timeoutMs);
    // The local host name may resolve to another address (127.0.1.1 on many
    // Debian hosts) than a loopback-bound server listens on: try 127.0.0.1.
    if (fd < 0 && addr != htonl(INADDR_LOOPBACK) && isLocalHostName(h)) {
        // The second attempt gets what the first left over: with timeoutMs 1000 and a refusal
        // after 10 ms, 990 remain.
        long long left = timeoutMs - (tessra::nowMs() - start);
        if (left > 0) fd = connectAddr(htonl(INADDR_LOOPBACK), port, (int)left);
    }
    return fd;
}

int TESSRAnet_socketbase_c::listenTcp(int port, const char* bindAddress, int* boundPort) {
    // Kept from before the mapping, so that the hook below is told both the port asked for and the
    // one bound.
    int requested = port;
    port = TESSRAtest_applyListenMap(port);
    if (port < 0 || port > 65535) return -1;
    uint32_t addr = htonl(INADDR_ANY);
    if (bindAddress && *bindAddress && tessra::resolveIPv4(bindAddress, &addr) != 0) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = addr;
    if (::bind(fd, (struct sockaddr*)&sa, sizeof sa) != 0 || ::listen(fd, LISTEN_BACKLOG) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t sl = sizeof sa;
    // With port 0 the kernel chooses the port, so it has to be read back from the socket.
    getsockname(fd, (struct sockaddr*)&sa, &sl);
    int real = ntohs(sa.sin_port);
    // Accepting never blocks: pollers wait with waitReadable first.
    tessra::setNonBlocking(fd, true);
    TESSRAtest_recordBound(requested, real);
    if (boundPort) *boundPort = real;
    return fd;
}

// Returns 1 when ready, 0 on timeout and -1 on error; a negative timeoutMs waits without limit. A
// hangup or socket error also counts as 1, and shows itself in the caller's next read or accept.
int TESSRAnet_socketbase_c::waitReadable(int fd, int timeoutMs) {
    if (fd < 0) return -1;
    long long deadline = timeoutMs < 0 ? 0 : tessra::nowMs() + timeoutMs;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int wait = -1;
        if (timeoutMs >= 0) {
            long long left = deadline - tessra::nowMs();
            wait = left < 0 ? 0 : (int)left;
        }
        int r = ::poll(&p, 1, wait);
        // An interrupted wait resumes with the time left until the deadline, not with the full
        // timeout.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        return r > 0 ? 1 : 0;
    }
}
