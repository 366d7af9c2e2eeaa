/*
 * Listens on one TCP port and hands each accepted connection to the caller as a new client object,
 * which the caller then owns. A call to checkForNewConnections yields at most one, and localOnly
 * limits them to peers on the same machine.
 */
#include "TESSRAnet_tcpServer_c.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TESSRAnet_socketbase_c.h"
#include "tessra_internal.h"

TESSRAnet_tcpServer_c::TESSRAnet_tcpServer_c() : fd(-1), port(0), localOnly(0) {}
TESSRAnet_tcpServer_c::~TESSRAnet_tcpServer_c() { close(); }

void TESSRAnet_tcpServer_c::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    port = 0;
}

int TESSRAnet_tcpServer_c::init(int p, const char* bindAddress) {
    close();
    fd = TESSRAnet_socketbase_c::listenTcp(p, bindAddress, &port);
    if (fd < 0) {
        port = 0;
        return 0;
    }
    return 1;
}

// Local means a loopback peer (first byte 127) or one whose address equals the address it reached,
// as when a process dials its own machine's network address. A failed lookup counts as not local.
static bool peerIsLocal(int cfd) {
    struct sockaddr_in peer, self;
    socklen_t pl = sizeof peer, sl = sizeof self;
    if (getpeername(cfd, (struct sockaddr*)&peer, &pl) != 0) return false;
    if (getsockname(cfd, (struct sockaddr*)&self, &sl) != 0) return false;
    if ((ntohl(peer.sin_addr.s_addr) >> 24) == 127) return true;
    return peer.sin_addr.s_addr == self.sin_addr.s_addr;
}

TESSRAnet_tcpClient_c* TESSRAnet_tcpServer_c::checkForNewConnections(int seconds) {
    if (fd < 0) return nullptr;
    // Zero or less still waits 50 ms; 2 waits 2000.
    int waitMs = seconds <= 0 ? 50 : seconds * 1000;
    if (TESSRAnet_socketbase_c::waitReadable(fd, waitMs) != 1) return nullptr;
    for (;;) {
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (localOnly && !peerIsLocal(c)) {
            ::close(c);
            // A refused peer ends the call, so null does not prove that the wait ran out.
            return nullptr;
        }
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // SOCK_NONBLOCK only so that accept never blocks; hand it out blocking.
        tessra::setNonBlocking(c, false);
        return new TESSRAnet_tcpClient_c(c);
    }
}
