/*
 * Holds a table of message connections behind one listening socket and sends a message to all that
 * are connected. Accepted sockets pass from checkForNewClients through acceptClient to
 * adoptClient, which puts each in the lowest free slot. The table owns the client objects, and a
 * slot number stays valid until removeClient or another init.
 */
#include "TESSRAnet_tcpReflector_c.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "TESSRAnet_socketbase_c.h"
#include "tessra_internal.h"

namespace {
const int SEND_STALL_MS = 2000;
const int ACCEPT_WAIT_MS = 50;
}  // namespace

TESSRAnet_tcpReflector_c::TESSRAnet_tcpReflector_c()
    : clients(nullptr), maxNumClients(0), listenFd(-1), port(0) {}

TESSRAnet_tcpReflector_c::~TESSRAnet_tcpReflector_c() {
    for (int i = 0; i < maxNumClients; ++i) delete clients[i];
    delete[] clients;
    if (listenFd >= 0) ::close(listenFd);
}

int TESSRAnet_tcpReflector_c::init(int p, int maxClients, const char*, int) {
    // A second init starts over: old clients and the old listener go before anything new is made.
    for (int i = 0; i < maxNumClients; ++i) delete clients[i];
    delete[] clients;
    clients = nullptr;
    maxNumClients = 0;
    if (listenFd >= 0) ::close(listenFd);
    listenFd = -1;
    port = 0;
    if (maxClients <= 0) maxClients = DEFAULT_MAX_CLIENTS;
    // The trailing () sets each slot to null, which is what marks it free.
    clients = new (std::nothrow) TESSRAnet_tcpReflectorClient_c*[(size_t)maxClients]();
    if (!clients) return MEM_ALLOC_ERR;
    maxNumClients = maxClients;
    listenFd = TESSRAnet_socketbase_c::listenTcp(p, nullptr, &port);
    if (listenFd < 0) {
        port = 0;
        return FAILED;
    }
    return OK;
}

// Waits briefly for a first connection, then accepts until acceptClient fails. NO_FREE_SLOT does
// not end the loop, as that connection was taken and closed: with two free slots and three callers
// queued, two are kept and counted and the third is closed.
int TESSRAnet_tcpReflector_c::checkForNewClients() {
    if (listenFd < 0) return FAILED;
    if (TESSRAnet_socketbase_c::waitReadable(listenFd, ACCEPT_WAIT_MS) != 1) return 0;
    int accepted = 0;
    for (;;) {
        const int slot = acceptClient();
        if (slot >= 0)
            ++accepted;
        else if (slot != NO_FREE_SLOT)
            return accepted;
    }
}

int TESSRAnet_tcpReflector_c::acceptClient() {
    if (listenFd < 0) return FAILED;
    int c;
    do {
        c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (c < 0 && errno == EINTR);
    if (c < 0) return FAILED;
    return adoptClient(c);
}

// Owns c from here on: it ends up in a slot or is closed, also when the client object cannot be
// allocated.
int TESSRAnet_tcpReflector_c::adoptClient(int c) {
    tessra::setNonBlocking(c, false);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (int i = 0; i < maxNumClients; ++i) {
        if (clients[i]) continue;
        clients[i] = new (std::nothrow) TESSRAnet_tcpReflectorClient_c(c);
        if (clients[i]) return i;
        break;
    }
    ::close(c);
    return NO_FREE_SLOT;
}

int TESSRAnet_tcpReflector_c::removeClient(int slot) {
    if (slot < 0 || slot >= maxNumClients || !clients[slot]) return FAILED;
    delete clients[slot];
    clients[slot] = nullptr;
    return OK;
}

// Bad arguments are refused before any link is touched, since a failed send shuts its link.
// Clients are served one after another, so a stalled one delays those behind it, and one that
// fails keeps its slot until removeClient.
int TESSRAnet_tcpReflector_c::sendToAll(const char* buf, int len) {
    if (len < 0 || (!buf && len > 0) || len > TESSRAnet_tcpReflectorClient_c::MAX_MESSAGE_SIZE)
        return FAILED;
    int reached = 0;
    for (int i = 0; i < maxNumClients; ++i) {
        if (!clients[i] || !clients[i]->isConnected()) continue;
        if (clients[i]->writeMessage(buf, len, SEND_STALL_MS) == TESSRAnet_tcpReflectorClient_c::OK)
            ++reached;
    }
    return reached;
}

// Counts taken slots, including those whose link has already closed.
int TESSRAnet_tcpReflector_c::getNumClients() const {
    int n = 0;
    for (int i = 0; i < maxNumClients; ++i)
        if (clients[i]) ++n;
    return n;
}
