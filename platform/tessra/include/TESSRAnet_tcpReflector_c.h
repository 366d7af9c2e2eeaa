#ifndef TESSRANET_TCPREFLECTOR_C_H
#define TESSRANET_TCPREFLECTOR_C_H

#include "TESSRAnet_tcpReflectorClient_c.h"

// The server side of the message link: a listener with a fixed table of
// client slots. Single-threaded; the owner polls.
class TESSRAnet_tcpReflector_c {
public:
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;
    static constexpr int MEM_ALLOC_ERR = -3;
    // acceptClient(): the connection found no free slot and was closed.
    static constexpr int NO_FREE_SLOT = -4;
    static constexpr int DEFAULT_MAX_CLIENTS = 64;

    TESSRAnet_tcpReflector_c();
    virtual ~TESSRAnet_tcpReflector_c();  // closes the listener and every client
    TESSRAnet_tcpReflector_c(const TESSRAnet_tcpReflector_c&) = delete;
    TESSRAnet_tcpReflector_c& operator=(const TESSRAnet_tcpReflector_c&) = delete;

    // Listens on port on all interfaces (listen remap applies; SO_REUSEADDR,
    // close-on-exec) with maxClients slots. perfHost/perfPort name a
    // performance daemon of the original toolkit and are ignored. Calling it
    // again closes the earlier listener and clients. OK, FAILED (cannot
    // listen) or MEM_ALLOC_ERR.
    int init(int port, int maxClients = DEFAULT_MAX_CLIENTS, const char* perfHost = nullptr,
             int perfPort = 0);

    // Accepts every waiting connection into free slots (waiting up to 50 ms
    // for the first, so a polling loop never spins). A connection that finds
    // no free slot is closed. Returns the number accepted (>= 0) or FAILED.
    int checkForNewClients();

    // Accepts one waiting connection, without waiting: the slot it took;
    // NO_FREE_SLOT when it found none (it is closed then; so is one whose
    // client object cannot be made); FAILED when no connection is waiting.
    // For an owner that decides on each connection before the next.
    int acceptClient();
    // Takes a connection the owner accepted itself into a free slot: the
    // slot; NO_FREE_SLOT as for acceptClient (the connection is closed then).
    int adoptClient(int fd);

    // Closes and deletes the client in slot (the slot becomes null). OK, or
    // FAILED for a bad or empty slot.
    int removeClient(int slot);

    // Sends buf (len bytes) as one message to every client. A client that
    // cannot take it (gone, or no progress for 2 s) is closed, so its next
    // read reports CONNECTION_CLOSED and the owner removes it. Returns the
    // number of clients reached, or FAILED for a bad argument.
    int sendToAll(const char* buf, int len);

    // Number of occupied slots.
    int getNumClients() const;
    // The port really bound, or 0.
    int getPort() const { return port; }
    int getSockFd() const { return listenFd; }

    // Client slots: maxNumClients pointers, null = free slot. Owned by the
    // reflector (removeClient / the destructor delete them).
    TESSRAnet_tcpReflectorClient_c** clients;
    int maxNumClients;

protected:
    int listenFd;
    int port;
};

#endif
