#ifndef TESSRANET_SOCKETBASE_C_H
#define TESSRANET_SOCKETBASE_C_H

// Socket helpers shared by the toolkit's network classes.
class TESSRAnet_socketbase_c {
public:
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;

    // Connect time-out of every outgoing TCP connection of the library (D6).
    static constexpr int CONNECT_TIMEOUT_MS = 5000;

    // Copies the local host name into buf (at most len - 1 characters, always
    // NUL-terminated when len > 0). Honours TESSRAtest_setLocalHostName.
    // Returns OK, or FAILED (buf then holds "" when len > 0).
    static int getHostName(char* buf, int len);

    // Seconds since the epoch with fraction, from CLOCK_REALTIME: one clock for
    // every process of a host, so times can be compared across processes.
    static double getTimeInSecs();

    // Low-level helpers (also used by tests and tools).
    // Opens a TCP connection to host:port with the connect time-out, applying
    // the connect remap (TESSRAtest_hooks.h). A host that does not resolve but
    // is the local host name (real or overridden) falls back to 127.0.0.1; so
    // does a local host name that resolves to another address (127.0.1.1 on
    // many Debian hosts) where the connect fails.
    // The socket is close-on-exec, TCP_NODELAY, and left in blocking mode.
    // Returns the descriptor, or -1.
    static int connectTcp(const char* host, int port, int timeoutMs = CONNECT_TIMEOUT_MS);

    // Opens a listening TCP socket (SO_REUSEADDR, close-on-exec, non-blocking) on
    // bindAddress (null = all interfaces) and port, after the listen remap.
    // Returns the descriptor, or -1. *boundPort (if given) gets the real port.
    static int listenTcp(int port, const char* bindAddress, int* boundPort);

    // Waits up to timeoutMs for fd to become readable (1), or not (0), or an
    // error (-1). timeoutMs < 0 waits without limit. Retries on EINTR.
    static int waitReadable(int fd, int timeoutMs);
};

#endif
