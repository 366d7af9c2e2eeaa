#ifndef TESSRANET_TCPSERVER_C_H
#define TESSRANET_TCPSERVER_C_H

#include "TESSRAnet_tcpClient_c.h"

// A listening TCP socket that hands out TESSRAnet_tcpClient_c connections.
class TESSRAnet_tcpServer_c {
public:
    TESSRAnet_tcpServer_c();
    ~TESSRAnet_tcpServer_c();  // closes the listener (not the clients handed out)
    TESSRAnet_tcpServer_c(const TESSRAnet_tcpServer_c&) = delete;
    TESSRAnet_tcpServer_c& operator=(const TESSRAnet_tcpServer_c&) = delete;

    // Listens on port (after the listen remap of TESSRAtest_hooks.h; port 0 =
    // any free port) on bindAddress (null = all interfaces), SO_REUSEADDR,
    // close-on-exec. Returns 1 on success and 0 if it cannot listen (e.g. the
    // port is taken by another listener). Calling it again closes the earlier
    // listener first.
    int init(int port, const char* bindAddress = nullptr);

    // Waits up to `seconds` seconds for a new connection and returns it as a
    // new client (the caller deletes it), or null when none arrived in time.
    // seconds <= 0 still waits 50 ms, so a polling loop never spins.
    // checkForNewConnections(1) = wait up to 1 s.
    TESSRAnet_tcpClient_c* checkForNewConnections(int seconds);

    // With 1, connections from peers that are not on this host (loopback or
    // one of this host's addresses) are closed at once and not handed out (D12).
    void setLocalPeersOnly(int on) { localOnly = on; }

    // The port really bound (useful after port 0 or a remap), or 0.
    int getPort() const { return port; }
    int getSockFd() const { return fd; }
    void close();

private:
    int fd;
    int port;
    int localOnly;
};

#endif
