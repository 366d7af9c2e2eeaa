/*
 * Sends and receives IPv4 datagrams through one bound socket. init must succeed before either
 * direction works, and send also needs setSendAddress. The destination and the non-blocking choice
 * live in the object, so they can be set before init and outlast a repeated one.
 */
#include "TESSRAnet_udp_c.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TESSRAtest_hooks.h"
#include "tessra_internal.h"

// setSendAddress copies this struct into the raw bytes of address, and send passes them back as a
// socket address.
static_assert(sizeof(struct sockaddr_in) <= 16, "sockaddr_in fits");

TESSRAnet_udp_c::TESSRAnet_udp_c()
    : fd(-1), nonBlocking(0), instrumented(0), haveAddress(0), packetsSent(0), packetsReceived(0) {
    std::memset(address, 0, sizeof address);
}

TESSRAnet_udp_c::~TESSRAnet_udp_c() {
    if (fd >= 0) ::close(fd);
}

int TESSRAnet_udp_c::init(int port) {
    if (fd >= 0) ::close(fd);
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return FAILED;
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    // A port outside 1 to 65535, such as 0 or 70000, becomes 0, which lets the system choose one;
    // getLocalPort then tells which.
    sa.sin_port = htons((uint16_t)(port > 0 && port < 65536 ? port : 0));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, (struct sockaddr*)&sa, sizeof sa) != 0) {
        ::close(fd);
        fd = -1;
        return FAILED;
    }
    if (nonBlocking) tessra::setNonBlocking(fd, true);
    return OK;
}

int TESSRAnet_udp_c::setSendAddress(const char* host, int port) {
    if (!host) return FAILED;
    char h[256];
    std::strncpy(h, host, sizeof h - 1);
    h[sizeof h - 1] = 0;
    // The hook gets writable host and port, so the port range is checked only after it has run.
    TESSRAtest_applyConnectMap(h, sizeof h, &port);
    uint32_t a;
    if (port <= 0 || port > 65535 || tessra::resolveIPv4(h, &a) != 0) return FAILED;
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    // Stored without htonl: resolveIPv4 has to deliver network byte order.
    sa.sin_addr.s_addr = a;
    std::memcpy(address, &sa, sizeof sa);
    haveAddress = 1;
    return OK;
}

void TESSRAnet_udp_c::enableInstrumentation() { instrumented = 1; }

int TESSRAnet_udp_c::makeNonBlocking() {
    // Set even without a socket: init applies it later, and receive also uses it to choose
    // MSG_DONTWAIT.
    nonBlocking = 1;
    if (fd >= 0 && tessra::setNonBlocking(fd, true) != 0) return FAILED;
    return OK;
}

// A len of 0 sends an empty datagram. A full send buffer on a non-blocking socket is reported as
// FAILED, not as NON_BLOCKING_HAS_NO_DATA.
int TESSRAnet_udp_c::send(const char* buf, int len) {
    if (fd < 0 || !haveAddress || len < 0 || (!buf && len > 0)) return FAILED;
    ssize_t n = ::sendto(fd, buf, (size_t)len, MSG_NOSIGNAL, (const struct sockaddr*)address,
                         sizeof(struct sockaddr_in));
    if (n != len) return FAILED;
    if (instrumented) ++packetsSent;
    return OK;
}

// Returns the size of one datagram; 0 is an empty datagram, not an end of stream. What does not
// fit is lost: 1500 bytes read with len 512 return 512, and the next call gets the next datagram.
int TESSRAnet_udp_c::receive(char* buf, int len) {
    if (fd < 0 || !buf || len < 0) return FAILED;
    for (;;) {
        ssize_t n = ::recv(fd, buf, (size_t)len, nonBlocking ? MSG_DONTWAIT : 0);
        if (n >= 0) {
            if (instrumented) ++packetsReceived;
            return (int)n;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return NON_BLOCKING_HAS_NO_DATA;
        return FAILED;
    }
}

int TESSRAnet_udp_c::getLocalPort() const {
    if (fd < 0) return 0;
    struct sockaddr_in sa;
    socklen_t sl = sizeof sa;
    if (getsockname(fd, (struct sockaddr*)&sa, &sl) != 0) return 0;
    return ntohs(sa.sin_port);
}
